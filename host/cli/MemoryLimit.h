#pragma once

// What ran out when the plug-in refuses to keep a recording in memory. Its status text is the same
// for its two limits: one read may hold so many samples (channels x length), and the audio held by
// all reads of the process together so many bytes. Every recording is read whole here, so the
// recordings' channels and lengths tell which one was met.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::cli
{

/** The plug-in's limits, as its "memoryLimits" command tells them. */
struct MemoryLimits
{
    int64_t samplesPerRead = 0;     // channels x length of one recording
    int64_t bytesInProcess = 0;     // all recordings together
    int64_t bytesPerSample = 0;
};

/** Reads the reply of "memoryLimits"; nothing when it is not one (a component that has no such
    command, or a reply without every limit). */
std::optional<MemoryLimits> memoryLimitsFromJson (const std::string& reply);

struct RecordingSize
{
    std::string name;
    int channels = 0;
    int64_t frames = 0;
    double sampleRate = 0.0;
};

/** One or two sentences for the person after the plug-in's own: which recording alone is more than
    one read may hold, or else how much the recordings need together against what the plug-in keeps
    at once; each with what works (a shorter recording, fewer or shorter recordings in one run). */
std::string memoryLimitSentence (const std::vector<RecordingSize>& recordings, const MemoryLimits& limits);

} // namespace host::cli
