#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>
#include <string>

int main (int argc, char** argv)
{
    // The plug-in writes its log and settings under HOME: a fresh folder for this process.
    char pattern[] = "/tmp/orlith-renderer-tests-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home != nullptr)
        ::setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    if (home != nullptr)
        std::system ((std::string ("rm -rf '") + home + "'").c_str());
    return result;
}
