#include "host/Session.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace host
{

namespace
{
    std::vector<AudioFile> readAll (const std::vector<std::string>& paths)
    {
        std::vector<AudioFile> recordings;
        for (auto& path : paths)
            recordings.push_back (readAudioFile (path));
        return recordings;
    }
}

Session::Session (const std::string& path, const std::vector<std::string>& audioFiles, SessionOptions options)
    : Session (path, readAll (audioFiles), std::move (options))
{
}

Session::Session (const std::string& path, std::vector<AudioFile> recordings, SessionOptions options)
    : settings (std::move (options)), componentPath (path)
{
    if (recordings.empty())
        throw Error ("There are no recordings to put in the session.");
    if (settings.blockSize == 0 || settings.channels == 0)
        throw Error ("The session needs a block size and a channel count above zero.");

    rate = recordings.front().sampleRate;
    for (auto& recording : recordings)
        if (std::abs (recording.sampleRate - rate) > 0.5)
            throw Error ("The recordings have different sample rates (\"" + recordings.front().name + "\" "
                         + std::to_string ((int) rate) + " Hz, \"" + recording.name + "\" "
                         + std::to_string ((int) recording.sampleRate) + " Hz).");

    loaded = std::make_unique<Component> (componentPath);
    try
    {
        build (std::move (recordings));
    }
    catch (...)
    {
        instances.clear();
        doc.reset();
        throw;
    }
}

void Session::build (std::vector<AudioFile> recordings)
{
    for (size_t i = 0; i < recordings.size(); ++i)
        instances.push_back (std::make_unique<Instance> (*loaded));

    doc = std::make_unique<Document> (instances.front()->araFactory(), settings.documentName);
    {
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

    const auto channels = settings.channels;
    std::vector<std::vector<std::vector<float>>> result (instances.size(),
        std::vector<std::vector<float>> (channels, std::vector<float> ((size_t) length)));

    auto renderAll = [&]
    {
        std::vector<float> input ((size_t) settings.blockSize * channels);
        std::vector<const float*> inputs (channels);
        std::vector<float*> outputs (channels);

        for (int64_t done = 0; done < length;)
        {
            const auto frames = (uint32_t) std::min<int64_t> (settings.blockSize, length - done);
            const au::RenderContext context { playing, start + done };

            for (size_t t = 0; t < instances.size(); ++t)
            {
                // The track's own recording is what the workstation feeds the instance.
                const auto& audio = *doc->track (t).audio;
                for (uint32_t c = 0; c < channels; ++c)
                {
                    const auto& source = audio.channels[std::min<size_t> (c, audio.channels.size() - 1)];
                    float* in = input.data() + (size_t) c * settings.blockSize;
                    for (uint32_t i = 0; i < frames; ++i)
                    {
                        const auto at = start + done + i;
                        in[i] = at >= 0 && at < (int64_t) source.size() ? source[(size_t) at] : 0.0f;
                    }
                    inputs[c] = in;
                    outputs[c] = result[t][c].data() + done;
                }
                instances[t]->render (context, frames, inputs.data(), channels, outputs.data(), channels);
            }
            done += frames;
        }
    };

    if (! onAudioThread)
    {
        renderAll();
        return result;
    }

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
        while (! finished)
            loaded->dispatchMessages (2);
    }
    catch (...)
    {
        audioThread.join();
        throw;
    }
    audioThread.join();

    if (failure)
        std::rethrow_exception (failure);
    return result;
}

} // namespace host
