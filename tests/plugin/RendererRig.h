#pragma once

// A small workstation around the real MB Orlith component, for the playback renderer's tests and
// benchmark: instances of any channel count, one ARA document with one track per recording, every
// instance bound and given its tracks' regions, and rendering of one instance in blocks on an audio
// thread while this thread (the message thread) pumps the plug-in's messages. No JUCE here.

#include "host/Document.h"

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rendertest
{

using Channels = std::vector<std::vector<float>>;

// Decaying noise bursts at irregular times: every sample distinct enough that a shift shows.
inline host::AudioFile burstKit (const std::string& name, int channels, double seconds, uint32_t seed, double rate = 48000.0)
{
    host::AudioFile file;
    file.name = name;
    file.sampleRate = rate;
    const auto frames = (size_t) std::llround (seconds * rate);
    uint32_t state = seed;
    auto next = [&state] { state = state * 1664525u + 1013904223u; return (float) ((state >> 8) & 0xffff) / 32768.0f - 1.0f; };
    std::vector<float> mono (frames, 0.0f);
    for (size_t start = 2000; start < frames; start += 9000 + (size_t) ((next() + 1.0f) * 4000.0f))
    {
        const float level = 0.3f + 0.2f * next();
        for (size_t i = 0; i < 3000 && start + i < frames; ++i)
            mono[start + i] = level * next() * std::exp (-(float) i / 600.0f);
    }
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> channel (mono);
        for (auto& s : channel)
            s *= 1.0f - 0.25f * (float) c;     // channels differ, so a wrong channel shows
        file.channels.push_back (std::move (channel));
    }
    return file;
}

// A copy heard `delay` samples later, scaled.
inline host::AudioFile delayedCopy (const host::AudioFile& source, const std::string& name, int delay, float gain)
{
    auto file = source;
    file.name = name;
    for (auto& channel : file.channels)
    {
        std::vector<float> shifted (channel.size(), 0.0f);
        for (size_t i = (size_t) delay; i < channel.size(); ++i)
            shifted[i] = gain * channel[i - (size_t) delay];
        channel = std::move (shifted);
    }
    return file;
}

// The name of the calling thread (JUCE names its thread pool's threads).
inline std::string threadName()
{
    char name[32] = {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return name;
}

// True on the document controller's worker threads, which fill the audio caches.
inline bool onControllerPool()
{
    const auto name = threadName();
    return name == "Pool" || name == "orlith";
}

//== What the renderer must play ============================================

inline constexpr double pi = 3.141592653589793;

// Sets or (with null) removes an environment variable, such as the plug-in's test plan variables.
inline void setVariable (const char* name, const char* value)
{
    if (value != nullptr)
        ::setenv (name, value, 1);
    else
        ::unsetenv (name);
}

// One source channel heard `delay` samples later with the given sign, over [start, start + length).
inline std::vector<float> shifted (const std::vector<float>& source, int64_t regionStart, int64_t start, int64_t length,
                            int64_t delay, float sign = 1.0f)
{
    std::vector<float> out ((size_t) length, 0.0f);
    for (int64_t i = 0; i < length; ++i)
    {
        const auto s = start + i - delay - regionStart;
        if (s >= 0 && s < (int64_t) source.size())
            out[(size_t) i] = sign * source[(size_t) s];
    }
    return out;
}

// Each block's segment filtered from zero state after ceil(10 Q / (pi max(f, 10)) rate) samples of
// pre-roll (1024..48000), read as silence outside the recording; then the sign. With one block over
// the whole span: what the renderer plays through an all-pass from a render's first block on, as it
// continues the filter from block to block.
inline std::vector<float> filteredBlocks (const std::vector<float>& source, int64_t start, int64_t length, int64_t delay,
                                   float sign, double f, double q, double rate, int block)
{
    const double w0 = 2.0 * pi * f / rate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double b0 = (1.0 - alpha) / (1.0 + alpha), b1 = -2.0 * std::cos (w0) / (1.0 + alpha), b2 = 1.0;
    const double a1 = b1, a2 = b0;
    const auto preRoll = (int64_t) std::min (48000.0, std::max (1024.0, std::ceil (10.0 * q / (pi * std::max (f, 10.0)) * rate)));

    std::vector<float> out ((size_t) length, 0.0f);
    const auto regionEnd = (int64_t) source.size();
    for (int64_t p = start; p < start + length; p += block)
    {
        const auto n = std::min<int64_t> (block, start + length - p);
        const auto a = std::max (delay, p), b = std::min (regionEnd + delay, p + n);
        if (a >= b)
            continue;
        double s1 = 0.0, s2 = 0.0;
        for (int64_t t = a - delay - preRoll; t < b - delay; ++t)
        {
            const double x = t >= 0 && t < regionEnd ? source[(size_t) t] : 0.0f;
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            if (t >= a - delay)
                out[(size_t) (t + delay - start)] = sign * (float) y;
        }
    }
    return out;
}

inline float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = a.size() == b.size() ? 0.0f : 1.0e9f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

//==============================================================================
class Rig
{
public:
    struct Read
    {
        size_t track;
        int64_t position, count;
    };

    // instanceChannels: one instance per entry with that many input and output channels; instance i
    // gets track i's region when there is one. refuseCacheReads keeps every audio cache empty.
    Rig (const std::string& componentPath, std::vector<host::AudioFile> tracks, std::vector<uint32_t> instanceChannels,
         uint32_t blockSize = 128, bool refuseCacheReads = false)
        : component (componentPath), block (blockSize), refuseCaches (refuseCacheReads)
    {
        for (size_t i = 0; i < instanceChannels.size(); ++i)
            instances.push_back (std::make_unique<host::Instance> (component));
        channels = instanceChannels;
        rate = tracks.front().sampleRate;

        doc = std::make_unique<host::Document> (instances.front()->araFactory(), "Drums");
        doc->setReadRefusal ([this] (size_t track, int64_t position, int64_t count)
        {
            const bool pool = onControllerPool();
            const std::lock_guard<std::mutex> lock (readsMutex);
            if (! pool)
                rendererReads.push_back ({ track, position, count });
            return (pool && (refuseCaches || refusedCacheTracks.count (track) != 0));
        });
        {
            const host::Document::EditCycle cycle (*doc);
            for (auto& t : tracks)
                doc->addTrack (std::move (t));
        }
        doc->setSampleAccess (true);

        for (size_t i = 0; i < instances.size(); ++i)
        {
            bindings.push_back (doc->bind (*instances[i]));
            if (i < doc->trackCount())
                doc->addRegionToRenderers (bindings.back(), i);
        }
        for (size_t i = 0; i < instances.size(); ++i)
        {
            const au::StreamFormat format { rate, channels[i] };
            instances[i]->setStreamFormat (au::Scope::input, format);
            instances[i]->setStreamFormat (au::Scope::output, format);
            instances[i]->setMaximumFramesPerSlice (block);
            instances[i]->initialize();
        }
    }

    ~Rig()
    {
        instances.clear();
        doc.reset();
    }

    host::Document& document() { return *doc; }
    host::Instance& instance (size_t i) { return *instances.at (i); }
    const ara::PlugInExtensionInstance& binding (size_t i) const { return bindings.at (i); }
    uint32_t blockSize() const { return block; }

    // Keeps the controller from reading this track into memory (its reads on the pool fail).
    void refuseCacheOf (size_t track)
    {
        const std::lock_guard<std::mutex> lock (readsMutex);
        refusedCacheTracks.insert (track);
    }

    // Adds a track inside its own edit cycle, with sample access; returns its index.
    size_t addTrack (host::AudioFile file, double startInPlaybackTime = 0.0)
    {
        size_t index = 0;
        {
            const host::Document::EditCycle cycle (*doc);
            index = doc->addTrack (std::move (file), startInPlaybackTime);
        }
        doc->setSampleAccess (index, true);
        return index;
    }

    // Host reads made by anything but the controller's workers (the renderers' readers).
    std::vector<Read> readsByRenderers()
    {
        const std::lock_guard<std::mutex> lock (readsMutex);
        return rendererReads;
    }

    void pump (uint32_t milliseconds) { component.dispatchMessages (milliseconds); }

    // The constant input every instance is fed: the renderer must replace it.
    static constexpr float inputLevel = 0.125f;

    // Renders [start, start + length) of one instance in blocks on an audio thread while this
    // thread pumps messages (stopped: length samples at start). Returns one vector per output channel.
    Channels render (size_t index, int64_t start, int64_t length, bool playing)
    {
        auto& in = *instances.at (index);
        const auto channelCount = channels.at (index);
        Channels out (channelCount, std::vector<float> ((size_t) length));
        std::atomic<bool> finished { false };
        std::thread audio ([&]
        {
            std::vector<float> input ((size_t) block, inputLevel);
            std::vector<const float*> inputs (channelCount, input.data());
            std::vector<float*> outputs (channelCount);
            for (int64_t done = 0; done < length;)
            {
                const auto frames = (uint32_t) std::min<int64_t> (block, length - done);
                for (uint32_t c = 0; c < channelCount; ++c)
                    outputs[c] = out[c].data() + done;
                // A stopped transport stays where it is, block after block.
                const au::RenderContext context { playing, playing ? start + done : start };
                in.render (context, frames, inputs.data(), channelCount, outputs.data(), channelCount);
                done += frames;
            }
            finished = true;
        });
        while (! finished)
            component.dispatchMessages (1);
        audio.join();
        return out;
    }

    // Renders the span again and again, pumping messages between, until accept() takes the result
    // or the time runs out; returns the last result.
    Channels renderUntil (size_t index, int64_t start, int64_t length, const std::function<bool (const Channels&)>& accept,
                          int timeoutMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            auto result = render (index, start, length, true);
            if (accept (result) || std::chrono::steady_clock::now() > end)
                return result;
            pump (20);
        }
    }

    double sampleRate() const { return rate; }

private:
    host::Component component;
    std::vector<std::unique_ptr<host::Instance>> instances;
    std::unique_ptr<host::Document> doc;
    std::vector<ara::PlugInExtensionInstance> bindings;
    std::vector<uint32_t> channels;
    double rate = 48000.0;
    uint32_t block;
    bool refuseCaches;

    std::mutex readsMutex;
    std::vector<Read> rendererReads;
    std::set<size_t> refusedCacheTracks;
};

} // namespace rendertest
