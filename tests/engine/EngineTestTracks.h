#pragma once

// Small builders for tracks held in memory, shared by the engine's suites.

#include "engine/TrackRender.h"

#include <cmath>
#include <memory>
#include <vector>

namespace enginetest
{

// A cache whose channel c holds f(c, i) at index i.
template <typename Fn>
std::shared_ptr<const align::AudioCache> makeCache (int channels, int64_t numSamples, Fn f)
{
    auto cache = std::make_shared<align::AudioCache>();
    cache->numSamples = numSamples;
    cache->channels.resize (static_cast<size_t> (channels));

    for (int c = 0; c < channels; ++c)
    {
        auto& ch = cache->channels[static_cast<size_t> (c)];
        ch.resize (static_cast<size_t> (numSamples));

        for (int64_t i = 0; i < numSamples; ++i)
            ch[static_cast<size_t> (i)] = f (c, i);
    }

    return cache;
}

// Distinct, exactly representable values per channel and index.
inline std::shared_ptr<const align::AudioCache> rampCache (int channels, int64_t numSamples)
{
    return makeCache (channels, numSamples, [] (int c, int64_t i) { return static_cast<float> (i % 1000) * 0.001f + static_cast<float> (c); });
}

// Deterministic noise with a click every 4800 samples.
inline std::shared_ptr<const align::AudioCache> noiseCache (int channels, int64_t numSamples, uint32_t seed = 1)
{
    return makeCache (channels, numSamples, [seed] (int c, int64_t i)
    {
        uint32_t x = static_cast<uint32_t> (i) * 2654435761u + seed * 40503u + static_cast<uint32_t> (c) * 97u;
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        const float noise = static_cast<float> (x & 0xffff) / 65536.0f - 0.5f;
        return (i % 4800 == 0 ? 0.9f : 0.0f) + 0.05f * noise;
    });
}

inline align::Piece makePiece (std::shared_ptr<const align::AudioCache> audio, int64_t position, int64_t length,
                               int64_t offset = 0, float gain = 1.0f)
{
    align::Piece p;
    p.position = position;
    p.length = length;
    p.offset = offset;
    p.gain = gain;
    p.audio = std::move (audio);
    return p;
}

inline align::Track makeTrack (const std::string& key, std::vector<align::Piece> pieces)
{
    align::Track t;
    t.key = key;
    t.displayName = juce::String (key);
    t.pieces = std::move (pieces);
    return t;
}

// The mono mix of a track over [start, start + count); the buffer starts as garbage.
inline std::vector<float> mono (const align::Track& track, int64_t start, int32_t count)
{
    std::vector<float> out (static_cast<size_t> (count), 12345.0f);
    align::fillRange (track, start, count, out.data());
    return out;
}

} // namespace enginetest
