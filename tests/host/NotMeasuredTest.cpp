// Why a mic is not measured, as far as the display tells it.

#include "DisplayRecord.h"
#include "NotMeasured.h"

#include <gtest/gtest.h>

using namespace host::cli;

namespace
{
const std::string tooShort = "the part measured is too short to measure";
const std::string noWindow = "the part measured is shorter than one analysis window (0.19 s)";
const std::string notMatched = "no analysis window of the part measured had a tenth of its energy from this mic (every "
                               "mic but the reference counted), or the reference was silent in every window that had";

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
        EXPECT_EQ (notMeasuredReason (c.display, *mic), c.reason) << c.mic;
    }
}
