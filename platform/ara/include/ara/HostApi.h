#pragma once

// The host-facing side of our ARA stand-in: plain C++17 records and C-callable function tables,
// no JUCE. A host includes only this header (and au/Component.h); everything crosses the shared
// library boundary as plain data and function pointers.
//
// Conventions:
// - A host object is known to the plug-in by the host's own reference (the ...HostRef types);
//   a plug-in object is known to the host by the plug-in's reference (the ...Ref types). The plug-in
//   checks every reference it is given and ignores calls with one it does not know.
// - Times are seconds (double), sample positions and counts 64-bit.
// - Strings are UTF-8, zero-terminated; a null name means "the host gave none".
// - Every document-controller call reaches the plug-in synchronously, on the thread the host calls
//   from. The host makes them from one thread at a time.

#include <cstdint>

namespace ara
{

/** Four-character code, first character in the most significant byte: fourCC ("Ara!"). */
constexpr uint32_t fourCC (const char (&code)[5]) noexcept
{
    return (uint32_t (uint8_t (code[0])) << 24) | (uint32_t (uint8_t (code[1])) << 16)
         | (uint32_t (uint8_t (code[2])) << 8) | uint32_t (uint8_t (code[3]));
}

/** The first field of the Audio Unit records 'AraF' and 'AraE'; either is refused without it. */
constexpr uint32_t araMagic = fourCC ("Ara!");

//==============================================================================
// References

struct AudioSourceHostTag;        using AudioSourceHostRef        = AudioSourceHostTag*;
struct AudioModificationHostTag;  using AudioModificationHostRef  = AudioModificationHostTag*;
struct RegionSequenceHostTag;     using RegionSequenceHostRef     = RegionSequenceHostTag*;
struct PlaybackRegionHostTag;     using PlaybackRegionHostRef     = PlaybackRegionHostTag*;
struct AudioReaderHostTag;        using AudioReaderHostRef        = AudioReaderHostTag*;
struct ArchiveReaderHostTag;      using ArchiveReaderHostRef      = ArchiveReaderHostTag*;
struct ArchiveWriterHostTag;      using ArchiveWriterHostRef      = ArchiveWriterHostTag*;

struct DocumentControllerTag;     using DocumentControllerRef     = DocumentControllerTag*;
struct AudioSourceTag;            using AudioSourceRef            = AudioSourceTag*;
struct AudioModificationTag;      using AudioModificationRef      = AudioModificationTag*;
struct RegionSequenceTag;         using RegionSequenceRef         = RegionSequenceTag*;
struct PlaybackRegionTag;         using PlaybackRegionRef         = PlaybackRegionTag*;
struct PlaybackRendererTag;       using PlaybackRendererRef       = PlaybackRendererTag*;
struct EditorRendererTag;         using EditorRendererRef         = EditorRendererTag*;
struct EditorViewTag;             using EditorViewRef             = EditorViewTag*;

//==============================================================================
// Properties of the document's objects, as the host describes them

struct DocumentProperties
{
    const char* name = nullptr;
};

struct AudioSourceProperties
{
    const char* name = nullptr;
    const char* persistentId = nullptr;
    int64_t sampleCount = 0;
    double sampleRate = 0.0;
    int32_t channelCount = 0;
};

struct AudioModificationProperties
{
    const char* name = nullptr;
    const char* persistentId = nullptr;
};

struct RegionSequenceProperties
{
    const char* name = nullptr;
    int32_t orderIndex = 0;       // the host's track order
};

struct PlaybackRegionProperties
{
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    RegionSequenceRef regionSequence = nullptr;   // the plug-in's reference; null: none
    const char* name = nullptr;
};

/** Scope flags of an audio-source content update; a clear bit means "may have changed". */
enum ContentUpdateFlags : uint32_t
{
    contentSamplesUnchanged = 1u << 0
};

//==============================================================================
// The host's interfaces, called by the plug-in

/** Reading an audio source's samples. Only while the source's sample access is enabled; the plug-in
    destroys its readers before access is disabled or the source is destroyed. A reader is used by
    one thread at a time. */
struct AudioAccessInterface
{
    /** Returns null when the host cannot read the source. */
    AudioReaderHostRef (*createAudioReader) (void* hostContext, AudioSourceHostRef source);

    /** Reads samplesPerChannel samples from samplePosition (inside the source) into one float buffer
        per channel of the source. Returns false when the host refuses; the buffers then hold nothing
        the plug-in may use. */
    bool (*readAudioSamples) (void* hostContext, AudioReaderHostRef reader,
                              int64_t samplePosition, int64_t samplesPerChannel, float* const* buffers);

    void (*destroyAudioReader) (void* hostContext, AudioReaderHostRef reader);
};

/** The document archive: bytes at positions. Either side may refuse with false. */
struct ArchivingInterface
{
    int64_t (*getArchiveSize) (void* hostContext, ArchiveReaderHostRef archive);
    bool (*readBytesFromArchive) (void* hostContext, ArchiveReaderHostRef archive,
                                  int64_t position, int64_t length, uint8_t* buffer);
    bool (*writeBytesToArchive) (void* hostContext, ArchiveWriterHostRef archive,
                                 int64_t position, int64_t length, const uint8_t* buffer);
};

struct HostInterfaces
{
    const AudioAccessInterface* audioAccess = nullptr;
    void* audioAccessContext = nullptr;
    const ArchivingInterface* archiving = nullptr;
    void* archivingContext = nullptr;
};

//==============================================================================
// The document controller, called by the host

/** Objects are created, updated and destroyed inside edit cycles; children are destroyed before
    their parents (regions before modifications before sources; regions before their sequence). */
struct DocumentControllerInterface
{
    /** Destroys the controller and whatever of its document the host left. Every instance bound to
        it must have been closed before. */
    void (*destroyDocumentController) (DocumentControllerRef);

    void (*beginEditing) (DocumentControllerRef);
    void (*endEditing) (DocumentControllerRef);
    void (*updateDocumentProperties) (DocumentControllerRef, const DocumentProperties*);

    AudioSourceRef (*createAudioSource) (DocumentControllerRef, AudioSourceHostRef, const AudioSourceProperties*);
    void (*updateAudioSourceProperties) (DocumentControllerRef, AudioSourceRef, const AudioSourceProperties*);
    /** flags: ContentUpdateFlags */
    void (*updateAudioSourceContent) (DocumentControllerRef, AudioSourceRef, uint32_t flags);
    void (*enableAudioSourceSamplesAccess) (DocumentControllerRef, AudioSourceRef, bool enable);
    void (*destroyAudioSource) (DocumentControllerRef, AudioSourceRef);

    AudioModificationRef (*createAudioModification) (DocumentControllerRef, AudioSourceRef,
                                                     AudioModificationHostRef, const AudioModificationProperties*);
    void (*updateAudioModificationProperties) (DocumentControllerRef, AudioModificationRef, const AudioModificationProperties*);
    void (*destroyAudioModification) (DocumentControllerRef, AudioModificationRef);

    RegionSequenceRef (*createRegionSequence) (DocumentControllerRef, RegionSequenceHostRef, const RegionSequenceProperties*);
    void (*updateRegionSequenceProperties) (DocumentControllerRef, RegionSequenceRef, const RegionSequenceProperties*);
    void (*destroyRegionSequence) (DocumentControllerRef, RegionSequenceRef);

    PlaybackRegionRef (*createPlaybackRegion) (DocumentControllerRef, AudioModificationRef,
                                               PlaybackRegionHostRef, const PlaybackRegionProperties*);
    void (*updatePlaybackRegionProperties) (DocumentControllerRef, PlaybackRegionRef, const PlaybackRegionProperties*);
    void (*destroyPlaybackRegion) (DocumentControllerRef, PlaybackRegionRef);

    /** The whole document's state; true when every write succeeded. */
    bool (*storeObjectsToArchive) (DocumentControllerRef, ArchiveWriterHostRef);
    /** Call inside an edit cycle; false when the archive could not be read. */
    bool (*restoreObjectsFromArchive) (DocumentControllerRef, ArchiveReaderHostRef);
};

struct DocumentControllerInstance
{
    const DocumentControllerInterface* functions = nullptr;
    DocumentControllerRef ref = nullptr;                      // null: the plug-in refused
};

//==============================================================================
// Binding a plug-in instance to a document controller, and its roles

enum PlugInRole : uint32_t
{
    playbackRendererRole = 1u << 0,
    editorRendererRole   = 1u << 1,
    editorViewRole       = 1u << 2
};

/** The host adds and removes the regions a renderer plays; the plug-in waits for a render call in
    progress on that instance to finish. */
struct PlaybackRendererInterface
{
    void (*addPlaybackRegion) (PlaybackRendererRef, PlaybackRegionRef);
    void (*removePlaybackRegion) (PlaybackRendererRef, PlaybackRegionRef);
};

struct EditorRendererInterface
{
    void (*addPlaybackRegion) (EditorRendererRef, PlaybackRegionRef);
    void (*removePlaybackRegion) (EditorRendererRef, PlaybackRegionRef);
};

/** What a binding made: a role object exists for every role the host assigned or does not know. */
struct PlugInExtensionInstance
{
    const PlaybackRendererInterface* playbackRendererFunctions = nullptr;
    PlaybackRendererRef playbackRenderer = nullptr;
    const EditorRendererInterface* editorRendererFunctions = nullptr;
    EditorRendererRef editorRenderer = nullptr;
    EditorViewRef editorView = nullptr;
};

//==============================================================================
// The factory

struct Factory
{
    uint32_t lowestApiGeneration = 0;
    uint32_t highestApiGeneration = 0;
    const char* factoryId = nullptr;
    const char* plugInName = nullptr;
    const char* manufacturerName = nullptr;
    const char* informationUrl = nullptr;
    const char* version = nullptr;
    const char* documentArchiveId = nullptr;
    int32_t compatibleDocumentArchiveIdCount = 0;
    const char* const* compatibleDocumentArchiveIds = nullptr;
    int32_t analyzableContentTypeCount = 0;
    const int32_t* analyzableContentTypes = nullptr;
    uint32_t supportedPlaybackTransformationFlags = 0;
    bool supportsStoringAudioFileChunks = false;

    /** Makes a document controller for a new document. The host's interfaces must outlive it. */
    DocumentControllerInstance (*createDocumentController) (const Factory* factory,
                                                            const HostInterfaces* host,
                                                            const DocumentProperties* properties) = nullptr;

    const void* plugInEntry = nullptr;   // the plug-in's own; hosts leave it alone
};

//==============================================================================
// The records of the Audio Unit properties 'AraF' and 'AraE' (read with the request filled in)

/** 'AraF': the host sets magic; the plug-in fills factory (one record per process). */
struct FactoryRequest
{
    uint32_t magic = 0;
    const Factory* factory = nullptr;
};

/** 'AraE': the host sets magic, documentController (as the factory returned it), knownRoles and
    assignedRoles (PlugInRole bits); the plug-in fills extension. Refused when the instance is
    bound already, is initialized, or the controller is unknown. */
struct BindingRequest
{
    uint32_t magic = 0;
    DocumentControllerRef documentController = nullptr;
    uint32_t knownRoles = 0;
    uint32_t assignedRoles = 0;
    PlugInExtensionInstance extension;
};

} // namespace ara
