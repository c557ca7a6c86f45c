#include "engine/TrackRender.h"

#include <gtest/gtest.h>

namespace
{

struct FileSafeCase
{
    const char* name;
    const char* expected;
};

class FileSafe : public ::testing::TestWithParam<FileSafeCase> {};

TEST_P (FileSafe, RemovesForbiddenCharactersAndTrims)
{
    EXPECT_EQ (align::fileSafe (juce::String::fromUTF8 (GetParam().name)), juce::String::fromUTF8 (GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P (Names, FileSafe, ::testing::Values (
    FileSafeCase { "Kick: In/Out?", "Kick InOut" },
    FileSafeCase { " <> < ", "track" },
    FileSafeCase { "", "track" },
    FileSafeCase { "\\/:*?\"<>|", "track" },
    FileSafeCase { "  Snare \"Top\" *2*  ", "Snare Top 2" },
    FileSafeCase { "\tRoom L|R\n", "Room LR" },
    FileSafeCase { "Tom 1 – Rack", "Tom 1 – Rack" }));

} // namespace
