#pragma once

// The length of an audio file. Streaming encoders leave it out of the header (a FLAC whose
// STREAMINFO says 0 samples) and an Ogg cut short has no last page to give it: libsndfile then
// says SF_COUNT_MAX frames, and only reading the file to its end tells.

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace host
{

/** Whether libsndfile could not learn the file's length from its header. */
inline bool lengthUnknown (const SF_INFO& info) noexcept { return info.frames == SF_COUNT_MAX; }

/** The bound on counting, in samples of every channel: a few seconds of decoding, and more than
    the plug-in ever reads of a recording (its limit is 235,929,600), so nothing it could use is
    refused. A small file can hold hours of silence: without the bound it could take hours. */
constexpr int64_t countableSamples = int64_t (1) << 28;

/** The frames of a file whose header does not say, read from where file stands (its start, just
    opened) to its end; the file is left there. Throws host::Error, one sentence naming path, past
    countableSamples or when the file fails to read before its end (naming the sample). */
int64_t countFrames (SNDFILE* file, const SF_INFO& info, const std::string& path);

} // namespace host
