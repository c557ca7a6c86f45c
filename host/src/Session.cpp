/*
 * Opens the recordings (from paths, with names chosen across all of them, or from memory), loads
 * the component and builds one instance and one document track per recording, all at one sample
 * rate. Each instance is bound to its track and then initialized with the session's channel count
 * and block size. Rendering reads each track's recording block by block into that track's instance
 * and hands each block of output to a sink. With onAudioThread, the blocks are rendered on a
 * thread of their own while the calling thread dispatches the component's messages. Instances are
 * always torn down before the document.
 */
#include "host/Session.h"
#include "host/TrackNames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace host
{

namespace
{
    std::vector<std::shared_ptr<const AudioSource>> openAll (const std::vector<std::string>& paths)
    {
        // Names are chosen for all paths together, so each is told apart from the others;
        // trackNames throws when two would still be shown alike.
        const auto names = trackNames (paths);
        std::vector<std::shared_ptr<const AudioSource>> recordings;
        for (size_t i = 0; i < paths.size(); ++i)
            recordings.push_back (openAudioFileSource (paths[i], names[i]));
        return recordings;
    }

    std::vector<std::shared_ptr<const AudioSource>> inMemory (std::vector<AudioFile> files)
    {
        std::vector<std::shared_ptr<const AudioSource>> recordings;
        for (auto& file : files)
            recordings.push_back (makeMemorySource (std::move (file)));
        return recordings;
    }
}

Session::Session (const std::string& path, const std::vector<std::string>& audioFiles, SessionOptions options)
    : Session (path, openAll (audioFiles), std::move (options))
{
}

Session::Session (const std::string& path, std::vector<AudioFile> recordings, SessionOptions options)
    : Session (path, inMemory (std::move (recordings)), std::move (options))
{
}

Session::Session (const std::string& path, std::vector<std::shared_ptr<const AudioSource>> recordings, SessionOptions options)
    : settings (std::move (options)), componentPath (path)
{
    // Checked before the component is loaded, so bad input costs no loading.
    if (recordings.empty())
        throw Error ("There are no recordings to put in the session.");
    if (settings.blockSize == 0 || settings.channels == 0)
        throw Error ("The session needs a block size and a channel count above zero.");
    for (auto& recording : recordings)
        if (recording == nullptr)
            throw Error ("A recording of the session is missing.");

    // Rates within half a hertz of the first count as equal: 44100 and 44100.3 pass, 44100 and
    // 48000 throw.
    rate = recordings.front()->sampleRate();
    for (auto& recording : recordings)
        if (std::abs (recording->sampleRate() - rate) > 0.5)
            throw Error ("The recordings have different sample rates (\"" + recordings.front()->name() + "\" "
                         + std::to_string ((int) rate) + " Hz, \"" + recording->name() + "\" "
                         + std::to_string ((int) recording->sampleRate()) + " Hz).");

    loaded = std::make_unique<Component> (componentPath);
    try
    {
        build (std::move (recordings));
    }
    catch (...)
    {
        // Same order as the destructor: instances go before the document, and both before the
        // exception leaves.
        instances.clear();
        doc.reset();
        throw;
    }
}

void Session::build (std::vector<std::shared_ptr<const AudioSource>> recordings)
{
    for (size_t i = 0; i < recordings.size(); ++i)
        instances.push_back (std::make_unique<Instance> (*loaded));

    // The document is made through the first instance's factory, which is why the instances exist
    // first.
    doc = std::make_unique<Document> (instances.front()->araFactory(), settings.documentName);
    {
        // All tracks are added within one edit cycle, which closes at the end of this block,
        // before sample access is enabled.
        Document::EditCycle cycle (*doc);
        for (auto& recording : recordings)
            doc->addTrack (std::move (recording));
    }
    doc->setSampleAccess (true);

    // Bound before initialize, as ARA asks; then each instance gets its own track's region.
    for (size_t i = 0; i < instances.size(); ++i)
    {
        bindings.push_back (doc->bind (*instances[i], settings.knownRoles, settings.assignedRoles));
        doc->addRegionToRenderers (bindings.back(), i);
    }

    // Input and output take the session's channel count, whatever the recordings hold; render maps
    // recording channels onto it.
    const au::StreamFormat format { rate, settings.channels };
    for (auto& instance : instances)
    {
        instance->setStreamFormat (au::Scope::input, format);
        instance->setStreamFormat (au::Scope::output, format);
        instance->setMaximumFramesPerSlice (settings.blockSize);
        instance->initialize();
    }
}

Session::~Session()
{
    instances.clear();
    doc.reset();
}

void Session::pumpMessages (uint32_t milliseconds)
{
    loaded->dispatchMessages (milliseconds);
}

std::vector<std::vector<std::vector<float>>> Session::render (int64_t start, int64_t length, bool playing, bool onAudioThread)
{
    if (length < 0)
        throw Error ("Cannot render a negative length.");

    // Indexed as [track][channel][frame], with every buffer zero-filled to length frames before
    // the sink fills it.
    std::vector<std::vector<std::vector<float>>> result (instances.size(),
        std::vector<std::vector<float>> (settings.channels, std::vector<float> ((size_t) length)));
    render (start, length, playing, onAudioThread, [&] (size_t track, int64_t offset, const float* const* rendered, uint32_t frames)
    {
        for (size_t c = 0; c < result[track].size(); ++c)
            std::copy (rendered[c], rendered[c] + frames, result[track][c].data() + offset);
    });
    return result;
}

void Session::render (int64_t start, int64_t length, bool playing, bool onAudioThread, const BlockSink& sink)
{
    if (length < 0)
        throw Error ("Cannot render a negative length.");

    const auto channels = settings.channels;

    // The track's own recording is what the workstation feeds the instance, read block by block
    // (a recording read on demand is never held whole).
    std::vector<std::unique_ptr<AudioSource::Reader>> readers;
    // Made here on the calling thread, before any render thread starts.
    for (size_t t = 0; t < instances.size(); ++t)
        readers.push_back (doc->track (t).audio->makeReader());

    auto renderAll = [&]
    {
        const auto block = (size_t) settings.blockSize;
        std::vector<float> input (block * channels);
        std::vector<float> recorded;
        std::vector<float*> recordedChannels, readInto;
        std::vector<const float*> inputs (channels);
        std::vector<float> output (block * channels);
        std::vector<float*> outputs (channels);

        for (int64_t done = 0; done < length;)
        {
            // The last block is shorter: a block size of 512 and a length of 1300 give 512, 512
            // and 276 frames.
            const auto frames = (uint32_t) std::min<int64_t> (settings.blockSize, length - done);
            const au::RenderContext context { playing, start + done };

            for (size_t t = 0; t < instances.size(); ++t)
            {
                const auto& audio = *doc->track (t).audio;
                const auto recordedCount = (size_t) audio.channelCount();
                // Cleared for each track, so frames the read below does not reach stay silent.
                recorded.assign (block * recordedCount, 0.0f);
                recordedChannels.resize (recordedCount);
                for (size_t c = 0; c < recordedCount; ++c)
                    recordedChannels[c] = recorded.data() + c * block;

                // Only the part of the block inside the recording is read; the rest stays silent.
                const auto from = std::max<int64_t> (start + done, 0);
                const auto to = std::min<int64_t> (start + done + frames, audio.frameCount());
                if (to > from)
                {
                    const auto offset = (size_t) (from - (start + done));
                    readInto.resize (recordedCount);
                    for (size_t c = 0; c < recordedCount; ++c)
                        readInto[c] = recordedChannels[c] + offset;
                    if (! readers[t]->read (from, to - from, readInto.data()))
                        throw Error ("The recording \"" + audio.name() + "\" could not be read at sample "
                                     + std::to_string (from) + ".");
                }

                for (uint32_t c = 0; c < channels; ++c)
                {
                    // Input channels beyond the recording's repeat its last channel, so a mono
                    // recording feeds every input; extra recording channels are unused.
                    const float* source = recordedChannels[std::min<size_t> (c, recordedCount - 1)];
                    float* in = input.data() + (size_t) c * block;
                    std::copy (source, source + frames, in);
                    inputs[c] = in;
                    outputs[c] = output.data() + (size_t) c * block;
                }
                instances[t]->render (context, frames, inputs.data(), channels, outputs.data(), channels);
                // The output pointers refer to buffers that the next track overwrites, so the sink
                // must copy what it keeps.
                sink (t, done, outputs.data(), frames);
            }
            done += frames;
        }
    };

    if (! onAudioThread)
    {
        renderAll();
        return;
    }

    // finished tells the loop below when to stop; failure is written by the render thread and read
    // only after the join.
    std::atomic<bool> finished { false };
    std::exception_ptr failure;
    std::thread audioThread ([&]
    {
        try
        {
            renderAll();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        finished = true;
    });

    try
    {
        // Messages keep being dispatched here, two milliseconds at a time, while the other thread
        // renders.
        while (! finished)
            loaded->dispatchMessages (2);
    }
    catch (...)
    {
        // Joined before rethrowing: the thread uses this frame's locals, and destroying a joinable
        // std::thread terminates the program.
        audioThread.join();
        throw;
    }
    audioThread.join();

    // An exception from rendering is thrown again here, on the caller's thread.
    if (failure)
        std::rethrow_exception (failure);
}

} // namespace host
