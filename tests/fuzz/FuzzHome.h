#pragma once

// HOME in a fresh folder for the fuzz run, so the settings files and the log land there and never
// in the real home of whoever fuzzes. The folder goes when the process ends.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

inline juce::File fuzzHome()
{
    // A plain array: the exit handler runs after the static objects are gone.
    static char path[] = "/tmp/orlith-fuzz-home-XXXXXX";
    static const bool made = []
    {
        if (::mkdtemp (path) == nullptr)
            std::abort();
        ::setenv ("HOME", path, 1);
        std::atexit ([]
        {
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        });
        return true;
    }();
    (void) made;
    return juce::File (path);
}
