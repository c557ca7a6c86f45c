/*
 * Helpers shared by the platform tests: the recorder component's path, kernel thread ids and
 * thread counts, ramp recordings, parsing of the recorder's event log, command calls on instances,
 * and a Workstation bundling a component, its instances and an ARA document. Each event-log line
 * has the form "<thread id> <event>", and eventNames and eventThreads split it at the first space.
 * A Workstation's document is built from its first instance's ARA factory, so makeDocument opens
 * an instance when none is open.
 */
#pragma once

#include "host/Session.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <dirent.h>
#include <sstream>

namespace platformtest
{

// The path comes from the ORLITH_RECORDER_COMPONENT macro, which must be defined wherever this
// header is compiled.
inline const char* recorderPath() { return ORLITH_RECORDER_COMPONENT; }

// Makes the same gettid call as the recorder plug-in, so ids in its event log can be compared with
// ids taken here.
inline long threadId() { return (long) syscall (SYS_gettid); }

// Counts the entries of /proc/self/task, one per thread of this process, skipping "." and "..".
// Returns 0 if the directory cannot be opened.
inline int threadCount()
{
    int count = 0;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir (dir);
    }
    return count;
}

/** A recording whose every sample is distinct, so a read of the wrong samples shows. */
inline host::AudioFile ramp (const std::string& name, int channels, int64_t frames, double rate = 48000.0, float offset = 0.0f)
{
    host::AudioFile file;
    file.name = name;
    file.sampleRate = rate;
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> samples ((size_t) frames);
        for (int64_t i = 0; i < frames; ++i)
            samples[(size_t) i] = offset + (float) c * 0.5f + (float) i * 0.001f;
        file.channels.push_back (std::move (samples));
    }
    return file;
}

inline std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in (text);
    // A trailing newline does not add an empty last line, and empty text gives no lines.
    for (std::string line; std::getline (in, line);)
        result.push_back (line);
    return result;
}

/** The recorded events without their thread ids. */
inline std::vector<std::string> eventNames (const std::string& text)
{
    std::vector<std::string> result;
    for (auto& line : lines (text))
        result.push_back (line.substr (line.find (' ') + 1));
    return result;
}

/** The thread ids of the recorded events. */
inline std::vector<long> eventThreads (const std::string& text)
{
    std::vector<long> result;
    // std::stol throws if a line does not begin with a number.
    for (auto& line : lines (text))
        result.push_back (std::stol (line.substr (0, line.find (' '))));
    return result;
}

inline std::string ask (host::Instance& instance, const std::string& operation, const std::vector<std::string>& arguments = {})
{
    auto result = instance.command (operation, arguments);
    // A failed command fails the test but still returns its reply, so the error text is there for
    // the caller to check.
    EXPECT_TRUE (result.ok) << operation << ": " << result.reply;
    return result.reply;
}

/** A component with its ARA document of the given recordings; instances opened on demand. */
struct Workstation
{
    host::Component component { recorderPath() };
    std::vector<std::unique_ptr<host::Instance>> instances;
    std::unique_ptr<host::Document> document;

    host::Instance& open()
    {
        instances.push_back (std::make_unique<host::Instance> (component));
        return *instances.back();
    }

    host::Document& makeDocument (std::vector<host::AudioFile> recordings)
    {
        if (instances.empty())
            open();
        // The document is created from the first instance's ARA factory and replaces any earlier
        // document.
        document = std::make_unique<host::Document> (instances.front()->araFactory(), "Test document");
        {
            // Every track is added inside one edit cycle, which closes at the end of this block,
            // before the document is returned.
            host::Document::EditCycle cycle (*document);
            for (auto& recording : recordings)
                document->addTrack (std::move (recording));
        }
        return *document;
    }

    ~Workstation()
    {
        // Instances are released before the document, the reverse of what member destruction alone
        // would do, since the document, declared last, would go first. The component is destroyed
        // last.
        instances.clear();
        document.reset();
    }
};

} // namespace platformtest
