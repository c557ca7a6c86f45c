/*
 * Renders tracks from their cached audio over spans of the timeline. withPlanApplied writes plan
 * entries into the pieces themselves, while renderAligned takes an entry separately and applies
 * its delay, flip and all-pass as it reads. Both filtered paths mix pre-roll samples before the
 * span, run the all-pass from zero state over the whole buffer and then drop the pre-roll, so the
 * span matches a filter started that many samples earlier. Every piece is clipped to the piece,
 * the span and the cache's usable length before any sample is read.
 */
#include "engine/TrackRender.h"

#include "engine/AllPassFilter.h"

#include <algorithm>

namespace align
{

namespace
{
    // Samples every channel really holds; a malformed cache never reads past a vector's end.
    int64_t usableSamples (const AudioCache& cache)
    {
        // Starts from the declared count and lowers it to the shortest channel: numSamples 100
        // with channels of 100 and 80 gives 80.
        int64_t n = cache.numSamples;

        for (const auto& channel : cache.channels)
            n = std::min (n, static_cast<int64_t> (channel.size()));

        return n;
    }

    // Adds the mono mix of every piece into buffer, which covers timeline samples [spanStart, spanStart + count).
    // Each sample is the channel sum (in channel order) times gain / channel count; overlapping pieces add up.
    void mixPieces (const Track& track, int64_t spanStart, int64_t count, float* buffer)
    {
        const int64_t spanEnd = spanStart + count;

        for (const auto& piece : track.pieces)
        {
            if (piece.audio == nullptr || piece.audio->channels.empty())
                continue;

            const auto& cache = *piece.audio;
            const auto numChannels = cache.channels.size();
            // Dividing by the channel count makes the mix an average: a stereo piece at gain 1
            // weighs each channel 0.5.
            const float g = piece.gain / static_cast<float> (numChannels);

            // Timeline samples inside the piece, the span and the cache at once.
            const int64_t lo = std::max ({ piece.position, spanStart, -piece.offset });
            // The cache index is t + offset, so lo keeps it at or above 0 and hi keeps it below
            // the usable length. Example: position 10, length 50, offset 5, 40 usable, span [0,
            // 100): lo 10, hi 35, reading cache samples 15 to 39. When lo >= hi nothing is added.
            const int64_t hi = std::min ({ piece.position + piece.length, spanEnd, usableSamples (cache) - piece.offset });

            for (int64_t t = lo; t < hi; ++t)
            {
                const auto index = static_cast<size_t> (t + piece.offset);
                float sum = 0.0f;

                for (size_t c = 0; c < numChannels; ++c)
                    sum += cache.channels[c][index];

                buffer[t - spanStart] += sum * g;
            }
        }
    }
} // namespace

std::vector<Track> withPlanApplied (std::vector<Track> tracks, const std::vector<PlanEntry>& plan)
{
    if (plan.empty() || tracks.empty())
        return tracks;

    for (auto& track : tracks)
        for (const auto& entry : plan)
            if (entry.key == track.key)
                for (auto& piece : track.pieces)
                {
                    // Position and offset move in opposite directions, so t + offset still names
                    // the same cache sample. Several matching entries add their delays, and each
                    // flipping entry toggles the sign again.
                    piece.position += entry.delay;
                    piece.offset -= entry.delay;

                    if (entry.flip)
                        piece.gain = -piece.gain;
                }

    // A separate pass, so only the last matching entry's all-pass remains.
    for (auto& track : tracks)
        for (const auto& entry : plan)
            if (entry.key == track.key)
                track.allPass = entry.allPass;

    return tracks;
}

void fillRange (const Track& track, int64_t start, int32_t count, float* output)
{
    if (count <= 0)
        return;

    if (hasFilter (track.allPass))
    {
        const int32_t pre = preRoll (track.allPass);
        // Zeroed because mixPieces adds; index 0 is timeline sample start - pre.
        std::vector<float> buffer (static_cast<size_t> (count) + static_cast<size_t> (pre), 0.0f);
        mixPieces (track, start - pre, static_cast<int64_t> (buffer.size()), buffer.data());
        runAllPass (allPassCoefficients (track.allPass), buffer.data(), static_cast<int64_t> (buffer.size()));
        std::copy (buffer.begin() + pre, buffer.end(), output);
        return;
    }

    // mixPieces adds into output, so it must be cleared first.
    std::fill (output, output + count, 0.0f);
    mixPieces (track, start, count, output);
}

void renderAligned (const Track& track, const PlanEntry* entry, int64_t start, int32_t count,
                    std::vector<std::vector<float>>& output)
{
    if (entry != nullptr && hasFilter (entry->allPass))
    {
        // Keeps the delay and flip but drops the all-pass, and renders pre extra samples before
        // start.
        PlanEntry unfiltered = *entry;
        unfiltered.allPass = AllPass {};

        const int32_t pre = preRoll (entry->allPass);
        renderAligned (track, &unfiltered, start - pre, count + pre, output);

        const auto coefficients = allPassCoefficients (entry->allPass);

        for (auto& channel : output)
        {
            runAllPass (coefficients, channel.data(), static_cast<int64_t> (channel.size()));
            // The min covers channels shorter than pre, such as when count + pre is not positive.
            channel.erase (channel.begin(), channel.begin() + std::min<std::ptrdiff_t> (pre, static_cast<std::ptrdiff_t> (channel.size())));
        }

        return;
    }

    size_t numChannels = 1;

    for (const auto& piece : track.pieces)
        if (piece.audio != nullptr)
            numChannels = std::max (numChannels, piece.audio->channels.size());

    // A negative count gives empty channels rather than a huge size.
    const auto length = static_cast<size_t> (std::max<int32_t> (0, count));
    output.resize (numChannels);

    for (auto& channel : output)
        channel.assign (length, 0.0f);

    const int64_t shift = entry != nullptr ? entry->delay : 0;
    const float sign = entry != nullptr && entry->flip ? -1.0f : 1.0f;
    const int64_t end = start + static_cast<int64_t> (length);

    for (const auto& piece : track.pieces)
    {
        if (piece.audio == nullptr || piece.audio->channels.empty())
            continue;

        const auto& cache = *piece.audio;
        const size_t lastSource = cache.channels.size() - 1;

        // Timeline samples inside the shifted piece, the span and the cache at once.
        const int64_t lo = std::max ({ piece.position + shift, start, shift - piece.offset });
        const int64_t hi = std::min ({ piece.position + shift + piece.length, end, shift - piece.offset + usableSamples (cache) });

        for (size_t j = 0; j < numChannels; ++j)
        {
            // A piece with fewer channels repeats its last one: a mono piece fills every output
            // channel.
            const auto& source = cache.channels[std::min (j, lastSource)];
            auto& target = output[j];

            for (int64_t t = lo; t < hi; ++t)
                target[static_cast<size_t> (t - start)] += (source[static_cast<size_t> (piece.offset + t - shift)] * piece.gain) * sign;
        }
    }
}

juce::String fileSafe (const juce::String& name)
{
    // Strips the listed characters, then surrounding whitespace.
    auto cleaned = name.removeCharacters ("\\/:*?\"<>|").trim();
    return cleaned.isEmpty() ? juce::String ("track") : cleaned;
}

} // namespace align
