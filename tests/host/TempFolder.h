#pragma once

// A folder of a unit test's own under /tmp, for the host's file functions.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <stdlib.h>

/** A fresh folder, removed with everything in it at the end. */
struct TempFolder
{
    /** purpose: a word in the folder's name, so that one left behind tells which test made it. */
    explicit TempFolder (const std::string& purpose)
    {
        std::string name = "/tmp/orlith-host-" + purpose + "-XXXXXX";
        if (mkdtemp (name.data()) == nullptr)
            throw std::runtime_error ("no temporary folder");
        path = name;
    }

    ~TempFolder()
    {
        [[maybe_unused]] const int ignored = std::system (("rm -rf '" + path + "'").c_str());
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    std::string operator/ (const std::string& name) const { return path + "/" + name; }

    std::string path;
};
