/*
 * Reads the plug-in's memory limits from its reply and, once a recording is refused, builds the
 * sentence that names which limit was met. memoryLimitsFromJson gives limits only when all three
 * are positive whole numbers. memoryLimitSentence first looks for recordings that alone pass
 * samplesPerRead, and otherwise weighs all recordings together against bytesInProcess. Both paths
 * pass their figures through needAndLimit, which rounds the limit down and keeps the need from
 * printing as the same figure.
 */
#include "MemoryLimit.h"

#include "Json.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace host::cli
{

namespace
{
    enum class Rounding { nearest, down };

    std::string fixed (double value, int decimals, Rounding rounding)
    {
        const double scale = std::pow (10.0, decimals);
        // The slack keeps a limit that is whole in the unit from dropping a step below itself.
        const double scaled = rounding == Rounding::down ? std::floor (value * scale + 1.0e-6) : std::round (value * scale);
        char text[64];
        std::snprintf (text, sizeof text, "%.*f", decimals, scaled / scale);
        return text;
    }

    // A limit is rounded down (it is "at most"); a need past it to the nearest step, but never to
    // the limit's own figure, which would read as if it fitted.
    std::pair<std::string, std::string> needAndLimit (double need, double limit, int decimals, const char* unit)
    {
        auto limitText = fixed (limit, decimals, Rounding::down);
        auto needText = fixed (need, decimals, Rounding::nearest);
        // With two decimals, a need of 2.004 GB against a limit of 2.0 GB gives "2.00" for both,
        // so the need becomes the limit plus one step, rounded down: "2.01".
        if (need > limit && needText == limitText)
            needText = fixed (limit + std::pow (10.0, -decimals), decimals, Rounding::down);
        return { needText + unit, limitText + unit };
    }

    double minutesOf (double channelSamples, double sampleRate) { return channelSamples / sampleRate / 60.0; }

    std::string kilohertz (double sampleRate)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%g kHz", sampleRate / 1000.0);
        return text;
    }

    std::string channels (int count) { return std::to_string (count) + (count == 1 ? " channel" : " channels"); }
}

std::optional<MemoryLimits> memoryLimitsFromJson (const std::string& reply)
{
    try
    {
        // A reply that is not JSON falls through to the empty result, as a reply missing a limit
        // does.
        const auto value = json::parse (reply);
        const auto whole = [&] (const char* key) -> int64_t
        {
            const auto* v = json::member (value, key);
            // An absent member, or one that is not a whole number, counts as 0, which the
            // positivity check below then refuses.
            return v != nullptr && v->is_number_integer() ? v->get<int64_t>() : 0;
        };
        const MemoryLimits limits { whole ("samplesPerRead"), whole ("bytesInProcess"), whole ("bytesPerSample") };
        if (limits.samplesPerRead > 0 && limits.bytesInProcess > 0 && limits.bytesPerSample > 0)
            return limits;
    }
    catch (const json::ParseError&)
    {
    }
    return std::nullopt;
}

std::string memoryLimitSentence (const std::vector<RecordingSize>& recordings, const MemoryLimits& limits)
{
    if (recordings.empty())
        return {};

    // One recording alone past what one read may hold is refused whatever else is kept: name it
    // (the largest of those), with the longest it may be.
    const RecordingSize* alone = nullptr;
    int pastAlone = 0;
    // Samples are counted as channels times frames, the same measure as samplesPerRead.
    const auto samples = [] (const RecordingSize& r) { return (int64_t) r.channels * r.frames; };
    for (const auto& r : recordings)
        if (samples (r) > limits.samplesPerRead)
        {
            ++pastAlone;
            if (alone == nullptr || samples (r) > samples (*alone))
                alone = &r;
        }
    if (alone != nullptr)
    {
        // The longest length is the read's samples shared among this recording's channels. For
        // example, 100,000,000 samples over 2 channels at 48 kHz is 50,000,000 frames, about 17.36
        // minutes, shown as "17.3 minutes".
        const auto [length, longest] = needAndLimit (minutesOf ((double) alone->frames, alone->sampleRate),
                                                     minutesOf ((double) limits.samplesPerRead / alone->channels, alone->sampleRate),
                                                     1, " minutes");
        std::string text = alone->name + " alone is more than the plug-in keeps of one recording: "
                         + channels (alone->channels) + " of " + length + " at " + kilohertz (alone->sampleRate) + ", where "
                         + channels (alone->channels) + " may last at most " + longest;
        // pastAlone includes the recording already named, so one less is reported as "more".
        if (pastAlone > 1)
            text += "; " + std::to_string (pastAlone - 1) + (pastAlone == 2 ? " more recording is" : " more recordings are")
                  + " too. Measure shorter recordings.";
        else
            text += ". Measure a shorter recording.";
        return text;
    }

    // Otherwise what ran out is the room for all of them together.
    double channelSamples = 0.0;
    bool oneRate = true;
    for (const auto& r : recordings)
    {
        channelSamples += (double) samples (r);
        // Every rate is compared with the first recording's, so a single differing rate turns off
        // the minutes.
        oneRate = oneRate && r.sampleRate == recordings.front().sampleRate;
    }
    const double rate = recordings.front().sampleRate;
    const double keptSamples = (double) limits.bytesInProcess / (double) limits.bytesPerSample;
    // Gigabytes here are 10^9 bytes, both for the need and for what is kept.
    const auto [need, kept] = needAndLimit (channelSamples * (double) limits.bytesPerSample / 1.0e9,
                                            (double) limits.bytesInProcess / 1.0e9, 2, " GB");
    const auto [needMinutes, keptMinutes] = needAndLimit (minutesOf (channelSamples, rate), minutesOf (keptSamples, rate), 1, " minutes");
    // Minutes are given only when all recordings share one positive rate, since channel-samples at
    // mixed rates add up to no single duration.
    const bool inMinutes = oneRate && rate > 0.0;
    const auto count = recordings.size();
    return (count == 1 ? std::string ("This recording needs ") : "Together these " + std::to_string (count) + " recordings need ")
         + need + " of memory" + (inMinutes ? " (as much as " + needMinutes + " of one channel at " + kilohertz (rate) + ")" : "")
         + ", and the plug-in keeps at most " + kept + " at once" + (inMinutes ? " (" + keptMinutes + ")" : "")
         + ". Measure fewer or shorter recordings in one run.";
}

} // namespace host::cli
