#include "plugin/ProductLog.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dididere
{
juce::File logFile()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile("Library/Logs/Orlith/orlith.log");
}

namespace
{
juce::String timeText(const juce::Time& now)
{
    return juce::String(now.getHours()) + ":" + juce::String(now.getMinutes()).paddedLeft('0', 2) + ":"
           + juce::String(now.getSeconds()).paddedLeft('0', 2);
}
} // namespace

void write(const juce::String& message)
{
    // One lock for every instance and controller in the process, held over the size test, the
    // deletion and the append so that lines never interleave. Recursive so that a caller that
    // already logs under it cannot deadlock.
    static juce::CriticalSection lock;
    const juce::ScopedLock held(lock);

    const auto file = logFile();

    // No rotation: the log is a recent-history aid, so past the cap it simply starts again.
    if (file.getFullPathName().isNotEmpty() && file.getSize() > maxLogBytes)
        file.deleteFile();

    const auto line = timeText(juce::Time::getCurrentTime()) + "  " + message + "\n";
    juce::MemoryOutputStream bytes(16384);
    bytes.writeText(line, false, false, "\r\n");

    // The lock serialises this process only: every process on the machine appends to the same
    // file, so the whole line goes in one write at the end of the file as it is then (O_APPEND),
    // never at an end another process has moved past meanwhile.
    // Processes that start together in a new home race to make the log's folders, and
    // createDirectory gives up when another process makes one of them first: the next try goes
    // past it, so no process loses its first line.
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt)
    {
        file.getParentDirectory().createDirectory();
        fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && errno != ENOENT)
            break;
    }
    if (fd < 0)
        return;
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t done = 0;
    while (done < bytes.getDataSize())
    {
        const auto n = ::write(fd, data + done, bytes.getDataSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    ::close(fd);
}
} // namespace dididere
