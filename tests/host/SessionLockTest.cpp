// The session's lock: one run at a time, even when one run ends just as the next takes the lock.

#include "SessionLock.h"
#include "TempFolder.h"

#include "host/Component.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>

using host::cli::SessionLock;

// The lock's calls to flock come here (the test is linked with --wrap=flock), so that a test can
// make something happen between a run's opening of the lock file and its locking of it.
extern "C" int __real_flock (int descriptor, int operation);

namespace
{
std::function<void()> justBeforeTheNextFlock;
}

extern "C" int __wrap_flock (int descriptor, int operation)
{
    if (auto step = std::exchange (justBeforeTheNextFlock, nullptr))
        step();
    return __real_flock (descriptor, operation);
}

// The first run ends (it removes its lock file and lets it go) after the second has opened that
// file and before it locks it: the second's lock holds a removed file, so it takes the lock on the
// file the name stands for now, and a third run is refused.
TEST (SessionLock, ARunThatLockedARemovedFileTakesTheLockAgain)
{
    TempFolder dir ("session-lock");
    const auto session = dir.path + "/kit.orls";
    auto first = std::make_unique<SessionLock> (session);
    justBeforeTheNextFlock = [&first] { first.reset(); };
    const SessionLock second (session);
    ASSERT_EQ (first, nullptr);

    try
    {
        const SessionLock third (session);
        ADD_FAILURE() << "a third run holds the session beside the second";
    }
    catch (const host::Error& e)
    {
        EXPECT_EQ (std::string (e.what()), "The session " + session + " is in use by another run of orlith-host: nothing "
                                                                       "was done; run this again when that run has ended.");
    }
}
