#pragma once

// One run at a time on a session: a run that stores a session holds it from before it measures
// until it ends, so that two runs never start from one state and store over each other.

#include <string>

namespace host::cli
{

class SessionLock
{
public:
    /** Holds the session at path (an advisory lock on a hidden ".NAME.lock" beside it, there
        while it is held); throws Error with one sentence when another run holds it or the lock
        cannot be made. Its folder must exist. */
    explicit SessionLock (const std::string& path);
    /** Removes the lock file and lets the lock go (the process's end lets it go too, whatever
        ends it; after kill -9 the empty lock file stays and is used again). */
    ~SessionLock();
    SessionLock (const SessionLock&) = delete;
    SessionLock& operator= (const SessionLock&) = delete;

    /** The lock file of the session at path. */
    static std::string lockPathOf (const std::string& path);

private:
    std::string lockPath;
    int descriptor = -1;
};

} // namespace host::cli
