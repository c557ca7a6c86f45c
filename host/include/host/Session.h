#pragma once

// The workstation's whole scenario: one instance per recording, one ARA document built from the
// recordings, every instance bound and given its track's region, messages pumped on the main thread
// and the tracks rendered in blocks on an audio thread.

#include "host/Document.h"

#include <functional>
#include <optional>

namespace host
{

struct SessionOptions
{
    std::string documentName = "Session";
    uint32_t blockSize = 512;
    uint32_t channels = 2;                 // every instance's input and output
    uint32_t knownRoles = allRoles;
    uint32_t assignedRoles = allRoles;
};

class Session
{
public:
    /** Loads the component and builds the session; throws host::Error with the reason when it cannot.
        Recordings must share one sample rate. Audio files are read on demand, not held in memory. */
    Session (const std::string& componentPath, const std::vector<std::string>& audioFiles, SessionOptions options = {});
    Session (const std::string& componentPath, std::vector<std::shared_ptr<const AudioSource>> recordings,
             SessionOptions options = {});
    Session (const std::string& componentPath, std::vector<AudioFile> recordings, SessionOptions options = {});
    /** Closes every instance, then destroys the document controller. */
    ~Session();

    Component& component() noexcept { return *loaded; }
    Document& document() noexcept { return *doc; }
    Instance& instance (size_t track) { return *instances.at (track); }
    const ara::PlugInExtensionInstance& binding (size_t track) const { return bindings.at (track); }
    size_t trackCount() const noexcept { return instances.size(); }
    double sampleRate() const noexcept { return rate; }
    const SessionOptions& options() const noexcept { return settings; }

    /** Runs the plug-in's message loop on this (the main) thread for about the time given. */
    void pumpMessages (uint32_t milliseconds);

    /** Renders samples [start, start + length) of every track in blocks, with the transport playing
        or stopped; each track's own recording is its instance's input. The blocks are rendered on an
        audio thread while this thread pumps messages, or on this thread when onAudioThread is false.
        Returns per track one vector per output channel. */
    std::vector<std::vector<std::vector<float>>> render (int64_t start, int64_t length, bool playing,
                                                         bool onAudioThread = true);

    /** Takes one rendered block of one track as it is made: per output channel frames samples,
        the first at offset from the render's start. Called on the rendering thread; what it
        throws ends the render and is thrown by render. */
    using BlockSink = std::function<void (size_t track, int64_t offset, const float* const* channels, uint32_t frames)>;
    /** The same render, handed on block by block instead of kept. */
    void render (int64_t start, int64_t length, bool playing, bool onAudioThread, const BlockSink& sink);

private:
    void build (std::vector<std::shared_ptr<const AudioSource>> recordings);

    SessionOptions settings;
    std::string componentPath;
    double rate = 0.0;
    std::unique_ptr<Component> loaded;
    std::unique_ptr<Document> doc;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<ara::PlugInExtensionInstance> bindings;
};

} // namespace host
