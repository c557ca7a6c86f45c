#pragma once

// The document's model objects as the plug-in sees them. They are created and destroyed only by the
// host's calls (through the document controller's doCreate... hooks and the framework), updated only
// by the host's calls, and read by the plug-in. A subclass (made in a doCreate... hook) may add
// members; it must not delete the object itself.
//
// The lists keep the host's order of creation. The getters are plain reads: the graph changes only
// on the thread of the host's document-controller calls, normally inside an edit cycle; the sample-
// access flag alone may be read from any thread.

#include "ara/HostApi.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ara
{

class DocumentController;
class DocumentControllerSpecialisation;
class Document;
class AudioSource;
class AudioModification;
class RegionSequence;
class PlaybackRegion;

namespace detail
{
    class SourceReaders;
}

//==============================================================================
class Document
{
public:
    explicit Document (DocumentController* controller);
    virtual ~Document();

    DocumentController* getDocumentController() const noexcept { return controller; }

    const juce::String& getName() const noexcept { return name; }
    bool hasName() const noexcept { return named; }

    const std::vector<AudioSource*>& getAudioSources() const noexcept { return audioSources; }
    const std::vector<RegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }

private:
    friend class DocumentController;

    DocumentController* controller;
    juce::String name;
    bool named = false;
    std::vector<AudioSource*> audioSources;
    std::vector<RegionSequence*> regionSequences;

    JUCE_DECLARE_NON_COPYABLE (Document)
};

//==============================================================================
class AudioSource
{
public:
    AudioSource (Document* document, AudioSourceHostRef hostRef);
    virtual ~AudioSource();

    Document* getDocument() const noexcept { return document; }
    DocumentController* getDocumentController() const noexcept { return document->getDocumentController(); }
    AudioSourceHostRef getHostRef() const noexcept { return hostRef; }

    /** Empty when the host gave no name (hasName tells the two apart). */
    const juce::String& getName() const noexcept { return name; }
    bool hasName() const noexcept { return named; }
    const juce::String& getPersistentId() const noexcept { return persistentId; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getChannelCount() const noexcept { return channelCount; }
    juce::int64 getSampleCount() const noexcept { return sampleCount; }

    /** Whether the host lets the plug-in read the samples now; safe from any thread. */
    bool isSampleAccessEnabled() const noexcept { return sampleAccessEnabled.load (std::memory_order_acquire); }

    const std::vector<AudioModification*>& getAudioModifications() const noexcept { return audioModifications; }

private:
    friend class DocumentController;
    friend class AudioSourceReader;

    Document* document;
    AudioSourceHostRef hostRef;
    juce::String name, persistentId;
    bool named = false;
    double sampleRate = 0.0;
    int channelCount = 0;
    juce::int64 sampleCount = 0;
    std::atomic<bool> sampleAccessEnabled { false };
    std::vector<AudioModification*> audioModifications;
    std::shared_ptr<detail::SourceReaders> readers;   // the readers of this source, outliving it

    JUCE_DECLARE_NON_COPYABLE (AudioSource)
};

//==============================================================================
class AudioModification
{
public:
    AudioModification (AudioSource* audioSource, AudioModificationHostRef hostRef);
    virtual ~AudioModification();

    AudioSource* getAudioSource() const noexcept { return audioSource; }
    Document* getDocument() const noexcept { return audioSource->getDocument(); }
    AudioModificationHostRef getHostRef() const noexcept { return hostRef; }

    const juce::String& getName() const noexcept { return name; }
    bool hasName() const noexcept { return named; }
    const juce::String& getPersistentId() const noexcept { return persistentId; }

    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

private:
    friend class DocumentController;

    AudioSource* audioSource;
    AudioModificationHostRef hostRef;
    juce::String name, persistentId;
    bool named = false;
    std::vector<PlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (AudioModification)
};

//==============================================================================
/** One track of the host, holding the playback regions placed on it. */
class RegionSequence
{
public:
    RegionSequence (Document* document, RegionSequenceHostRef hostRef);
    virtual ~RegionSequence();

    Document* getDocument() const noexcept { return document; }
    RegionSequenceHostRef getHostRef() const noexcept { return hostRef; }

    const juce::String& getName() const noexcept { return name; }
    bool hasName() const noexcept { return named; }
    /** The host's order of its tracks. */
    int getOrderIndex() const noexcept { return orderIndex; }

    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

private:
    friend class DocumentController;

    Document* document;
    RegionSequenceHostRef hostRef;
    juce::String name;
    bool named = false;
    int orderIndex = 0;
    std::vector<PlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (RegionSequence)
};

//==============================================================================
/** A stretch of an audio modification placed on the timeline. Times in seconds. */
class PlaybackRegion
{
public:
    PlaybackRegion (AudioModification* audioModification, PlaybackRegionHostRef hostRef);
    virtual ~PlaybackRegion();

    AudioModification* getAudioModification() const noexcept { return audioModification; }
    AudioSource* getAudioSource() const noexcept { return audioModification->getAudioSource(); }
    Document* getDocument() const noexcept { return audioModification->getDocument(); }
    PlaybackRegionHostRef getHostRef() const noexcept { return hostRef; }

    /** Null when the host placed the region on no sequence. */
    RegionSequence* getRegionSequence() const noexcept { return regionSequence; }

    const juce::String& getName() const noexcept { return name; }
    bool hasName() const noexcept { return named; }

    double getStartInModificationTime() const noexcept    { return startInModificationTime; }
    double getDurationInModificationTime() const noexcept { return durationInModificationTime; }
    double getEndInModificationTime() const noexcept      { return startInModificationTime + durationInModificationTime; }
    double getStartInPlaybackTime() const noexcept        { return startInPlaybackTime; }
    double getDurationInPlaybackTime() const noexcept     { return durationInPlaybackTime; }
    double getEndInPlaybackTime() const noexcept          { return startInPlaybackTime + durationInPlaybackTime; }

private:
    friend class DocumentController;

    AudioModification* audioModification;
    PlaybackRegionHostRef hostRef;
    RegionSequence* regionSequence = nullptr;
    juce::String name;
    bool named = false;
    double startInModificationTime = 0.0, durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0, durationInPlaybackTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE (PlaybackRegion)
};

//==============================================================================
/** What an audio-source content update may have changed. */
class ContentUpdateScopes
{
public:
    explicit ContentUpdateScopes (uint32_t hostFlags = 0) noexcept : flags (hostFlags) {}

    static ContentUpdateScopes everythingIsAffected() noexcept { return ContentUpdateScopes (0); }
    static ContentUpdateScopes samplesAreUnchanged() noexcept  { return ContentUpdateScopes (contentSamplesUnchanged); }

    /** False when the host says the samples remain unchanged. */
    bool affectSamples() const noexcept { return (flags & contentSamplesUnchanged) == 0; }

    uint32_t getFlags() const noexcept { return flags; }

private:
    uint32_t flags;
};

} // namespace ara
