// The line that says which of a session's names are none of the run's microphones.

#include "DisplayRecord.h"
#include "SessionNames.h"

#include <gtest/gtest.h>

using namespace host::cli;

TEST (SessionNames, NamesWhatIsNoMicrophoneOfTheRun)
{
    const auto kit = testsupport::displayWith ({ { { "name", "Overhead" }, { "isReference", true } }, { { "name", "Kick In" } },
                                                 { { "name", "Tom\u00e9" } } });
    struct Case { std::set<std::string> names; std::string line; };
    const std::string start = "The session kit.orls ";
    const Case cases[] = {
        { {}, "" },
        { { "Overhead", "Kick In", "Tom\u00e9" }, "" },
        { { "Kick In" }, "" },
        { { "Kick In", "Floor" }, start + "keeps settings for Floor, which is none of these microphones: they are not applied." },
        // A name that is not UTF-8 is written out, so it is not read as the microphone it resembles.
        { { "Overhead", "Floor", "Tom\xe9", "a\nb" }, start + "keeps settings for Floor, Tom\\xe9 and a\\x0ab, which are none of "
                                                              "these microphones: they are not applied." },
        { { "Floor", "Tom\xe9" }, start + "was made for other recordings (it names none of these microphones): only its mode "
                                          "and selection apply." },
    };
    for (auto& c : cases)
        EXPECT_EQ (sessionNamesLine ("kit.orls", c.names, kit), c.line) << c.line;
}
