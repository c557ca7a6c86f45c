// orlith-host's largest resident size while it aligns and while it bounces the same long
// recordings: the plug-in holds every recording in memory either way; what the host adds on top
// is what this shows.

#include "DemoRecording.h"

#include "host/AudioFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Peak resident size in MB of one run of orlith-host, or -1 when it failed.
long peakMegabytes (const std::vector<std::string>& arguments)
{
    std::vector<std::string> storage { ORLITH_HOST_PROGRAM };
    storage.insert (storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const pid_t child = fork();
    if (child == 0)
    {
        std::freopen ("/dev/null", "w", stdout);
        execv (argv[0], argv.data());
        _exit (127);
    }
    int status = 0;
    struct rusage usage {};
    wait4 (child, &status, 0, &usage);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1;
    return usage.ru_maxrss / 1024;
}
}

int main (int argc, char** argv)
{
    double minutes = 30.0;
    int mics = 5;
    std::string folder = "orlith-memory-bench";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--minutes") == 0)     minutes = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--mics") == 0)   mics = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--folder") == 0) folder = argv[i + 1];
    }

    // The 6-second demo kit, repeated to the length asked for, one mono file per mic.
    const auto demo = host::demo::makeDrumRecording (48000.0, 6.0);
    std::filesystem::create_directories (folder + "/recordings");
    const auto frames = (int64_t) (minutes * 60.0 * demo.sampleRate);
    std::vector<std::string> files;
    for (int m = 0; m < mics; ++m)
    {
        const auto& track = demo.tracks[(size_t) m % demo.tracks.size()];
        files.push_back (folder + "/recordings/" + std::to_string (m + 1) + " " + track.name + ".wav");
        host::TemporaryFile file (files.back());
        host::AudioFileWriter writer (file, 1, demo.sampleRate);
        const float* samples = track.channels[0].data();
        const auto length = (int64_t) track.channels[0].size();
        for (int64_t done = 0; done < frames; done += length)
            writer.write (&samples, std::min (length, frames - done));
        writer.finish();
        if (! file.putInPlace())
            throw std::runtime_error ("cannot write " + files.back());
    }

    auto command = [&] (const char* name, const std::string& out)
    {
        std::vector<std::string> arguments { name, "-q", "--out", folder + "/" + out };
        arguments.insert (arguments.end(), files.begin(), files.end());
        return arguments;
    };
    const auto align = peakMegabytes (command ("align", "aligned"));
    const auto bounce = peakMegabytes (command ("bounce", "bounced"));
    const double recordingsMb = (double) mics * (double) frames * sizeof (float) / (1024.0 * 1024.0);
    std::printf ("%d mono mics x %g min at 48 kHz (%.0f MB of samples): peak memory align %ld MB, bounce %ld MB\n",
                 mics, minutes, recordingsMb, align, bounce);
    std::filesystem::remove_all (folder);
    return align < 0 || bounce < 0 ? 1 : 0;
}
