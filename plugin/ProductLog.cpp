#include "plugin/ProductLog.h"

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
    file.getParentDirectory().createDirectory();

    // No rotation: the log is a recent-history aid, so past the cap it simply starts again.
    if (file.getFullPathName().isNotEmpty() && file.getSize() > maxLogBytes)
        file.deleteFile();

    const auto line = timeText(juce::Time::getCurrentTime()) + "  " + message + "\n";

    juce::FileOutputStream out(file, 16384);
    if (out.openedOk())
        out.writeText(line, false, false, "\r\n");
}
} // namespace dididere
