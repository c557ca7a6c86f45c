// Why a mic is not measured, as far as the display tells it.

#include "DisplayRecord.h"
#include "NotMeasured.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace host::cli;

namespace
{
const std::string tooShort = "The part measured is too short to measure.";
const std::string noWindow = "The part measured is shorter than one analysis window (0.19 s).";
const std::string notMatched = "No analysis window of the part measured had a tenth of its energy from this mic (every "
                               "mic but the reference counted), or the reference was silent in every window that had one.";

// One sentence, whole: a capital first, a full stop last and none before it, and no clause left
// open at the end (a last word that wants an object after it).
bool wholeSentence (const std::string& text)
{
    if (text.size() < 2 || ! std::isupper ((unsigned char) text.front()) || text.back() != '.')
        return false;
    const auto body = text.substr (0, text.size() - 1);
    if (body.find (". ") != std::string::npos)
        return false;
    const auto lastSpace = body.find_last_of (' ');
    const auto lastWord = lastSpace == std::string::npos ? body : body.substr (lastSpace + 1);
    for (const char* dangling : { "had", "has", "that", "the", "a", "of", "in", "and", "or", "with", "from", "to" })
        if (lastWord == dangling)
            return false;
    return true;
}

struct Row
{
    std::string name;
    bool reference = false, measured = false;
};

DisplayState displayOf (const std::vector<Row>& rows, double selectionStart = 0.0, double selectionEnd = 0.0)
{
    std::vector<host::json::Value> records;
    for (auto& r : rows)
        records.push_back ({ { "name", r.name }, { "isReference", r.reference }, { "measured", r.measured } });
    return testsupport::displayWith (records, { { "hasSelection", selectionEnd > selectionStart },
                                                { "selectionStart", selectionStart }, { "selectionEnd", selectionEnd } });
}
}

TEST (NotMeasured, TheReasonIsGivenWhereTheDisplayTellsIt)
{
    struct Case { DisplayState display; std::string mic, reason; };
    const Case cases[] = {
        // Measured mics, and rows of no measurement at all (no reference among them), get none.
        { displayOf ({ { "Overhead", true, true }, { "Kick", false, true } }), "Kick", "" },
        { displayOf ({ { "Overhead", true, true }, { "Kick", false, true } }), "Overhead", "" },
        { displayOf ({ { "Overhead" }, { "Kick" } }), "Kick", "" },
        // A measurement that returned nothing leaves the reference unmeasured too.
        { displayOf ({ { "Overhead", true, false }, { "Kick" } }), "Kick", tooShort },
        { displayOf ({ { "Overhead", true, false }, { "Kick" } }), "Overhead", tooShort },
        // A selection shorter than one window, or a mic that could not be matched.
        { displayOf ({ { "Overhead", true, true }, { "Kick" } }, 2.0, 2.15), "Kick", noWindow },
        { displayOf ({ { "Overhead", true, true }, { "Kick" } }, 2.0, 2.25), "Kick", notMatched },
        { displayOf ({ { "Overhead", true, true }, { "Kick" }, { "Tom", false, true } }), "Kick", notMatched },
    };
    for (const auto& c : cases)
    {
        const auto* mic = c.display.find (c.mic);
        ASSERT_NE (mic, nullptr);
        const auto reason = notMeasuredReason (c.display, *mic);
        EXPECT_EQ (reason, c.reason) << c.mic;
        if (! reason.empty())
            EXPECT_TRUE (wholeSentence (reason)) << reason;
    }
}

TEST (NotMeasured, WholeSentencesAreToldFromCutOnes)
{
    EXPECT_TRUE (wholeSentence (notMatched));
    for (const char* cut : { "the part measured is too short to measure.", "The part measured is too short to measure",
                             "No window had it, or the reference was silent in every window that had.",
                             "It was short. It was silent." })
        EXPECT_FALSE (wholeSentence (cut)) << cut;
}
