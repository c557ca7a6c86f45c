#pragma once

// A FLAC as streaming encoders leave it: 0 in the 36-bit sample count of its STREAMINFO, which
// libsndfile then reports as endless.

#include <algorithm>
#include <fstream>
#include <string>

namespace fixtures
{

/** Zeroes the sample count of the FLAC at path; false when it is not a FLAC or cannot be written. */
inline bool forgetFlacLength (const std::string& path)
{
    std::fstream file (path, std::ios::in | std::ios::out | std::ios::binary);
    char bytes[26] {};
    if (! file.read (bytes, sizeof bytes) || std::string (bytes, 4) != "fLaC")
        return false;
    bytes[21] = (char) (bytes[21] & 0xf0);      // the count's top 4 bits
    std::fill (bytes + 22, bytes + 26, 0);
    file.seekp (0);
    return (bool) file.write (bytes, sizeof bytes);
}

} // namespace fixtures
