#include "host/TemporaryFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace host
{

namespace
{
    std::string randomSuffix()
    {
        static std::atomic<unsigned> counter { 0 };
        static const unsigned seed = std::random_device{}();
        std::mt19937 generator (seed ^ (unsigned) getpid() ^ (counter++ * 2654435761u));
        const char* const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += letters[generator() % 62];
        return suffix;
    }
}

TemporaryFile::TemporaryFile (std::string finalPath)
    : destination (std::move (finalPath))
{
    const auto slash = destination.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string() : destination.substr (0, slash + 1);
    const auto name = slash == std::string::npos ? destination : destination.substr (slash + 1);

    // Hidden, and named after the file it becomes so that a left-over one can be recognised.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = folder + "." + name + "." + randomSuffix() + ".partial";
        // O_EXCL: a name that exists already, file or link, is never opened.
        descriptor = open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
        {
            temporaryPath = std::move (candidate);
            exists = true;
            return;
        }
        lastError = errno;
        if (lastError != EEXIST)
            return;
    }
}

TemporaryFile::~TemporaryFile()
{
    discard();
}

int TemporaryFile::releaseDescriptor() noexcept
{
    const int d = descriptor;
    descriptor = -1;
    return d;
}

bool TemporaryFile::putInPlace()
{
    if (descriptor >= 0 && close (releaseDescriptor()) != 0)
    {
        lastError = errno;
        discard();
        return false;
    }
    if (! exists || std::rename (temporaryPath.c_str(), destination.c_str()) != 0)
    {
        lastError = exists ? errno : lastError;
        discard();
        return false;
    }
    exists = false;
    return true;
}

void TemporaryFile::discard() noexcept
{
    if (descriptor >= 0)
        close (releaseDescriptor());
    if (exists)
        unlink (temporaryPath.c_str());
    exists = false;
}

} // namespace host
