// The line that says what choosing another reference released of a session's settings.

#include "DisplayRecord.h"
#include "ReleasedSettings.h"

#include <gtest/gtest.h>

using namespace host::cli;

namespace
{
// One mic's record as the test builds it; fields follow aggregate order, so { "Tom", false, false,
// false, false, -3 } sets only the trim, to -3.
struct Row
{
    std::string name;
    // pinned is written as hasAppliedDelay, with appliedDelay 40 when set and 0 otherwise.
    bool reference = false, applied = false, pinned = false, flipped = false;
    int trim = 0, choice = 0;
};

// Turns the rows into the display state the function reads; each record offers three choices
// (choiceCount 3), so choice 1 or 2 picks a non-default fit.
DisplayState displayOf (const std::vector<Row>& rows)
{
    std::vector<host::json::Value> records;
    for (auto& r : rows)
        records.push_back ({ { "name", r.name }, { "isReference", r.reference }, { "applied", r.applied },
                             { "flipped", r.flipped }, { "trim", r.trim }, { "hasAppliedDelay", r.pinned },
                             { "appliedDelay", r.pinned ? 40 : 0 }, { "choice", r.choice }, { "choiceCount", 3 } });
    return testsupport::displayWith (records);
}
}

TEST (ReleasedSettings, NamesEveryKindOfSettingThatWasReleased)
{
    struct Case { std::vector<Row> rows; std::string line; };
    const std::string start = "Choosing Snare Top as the reference released what the session set for the mics: ";
    // Expected only when some row is the measured reference; the last case has none, so its line
    // ends with a plain full stop.
    const std::string back = " (choosing Overhead again does not bring them back).";
    const Case cases[] = {
        // Nothing set: nothing to say.
        { { { "Overhead", true }, { "Kick In" }, { "Snare Top" } }, "" },
        { { { "Overhead", true, true, true }, { "Kick In", false, true, true, false, 0, 2 }, { "Snare Bottom", false, true, true, true },
            { "Snare Top" }, { "Tom", false, true, true, false, 7 } },
          start + "the alignment (the kept delay) of Overhead, Kick In, Snare Bottom and Tom; the flip of Snare Bottom; "
                  "the trim of Tom; the chosen fit of Kick In" + back },
        // Each kind alone, a kept delay without the Align switch among them.
        { { { "Overhead", true }, { "Kick In", false, false, true } }, start + "the alignment (the kept delay) of Kick In" + back },
        { { { "Overhead", true }, { "Tom", false, false, false, true } }, start + "the flip of Tom" + back },
        { { { "Overhead", true }, { "Tom", false, false, false, false, -3 } }, start + "the trim of Tom" + back },
        { { { "Overhead", true }, { "Tom", false, false, false, false, 0, 1 } }, start + "the chosen fit of Tom" + back },
        // Without a measured reference there is none to go back to.
        { { { "Kick In" }, { "Tom", false, true, true } }, start + "the alignment (the kept delay) of Tom." },
    };
    for (const auto& c : cases)
    {
        // In the second case the expected line groups kinds in the order alignment, flip, trim,
        // chosen fit, and lists the mics of each kind in row order.
        const auto before = displayOf (c.rows);
        EXPECT_EQ (releasedSettingsLine (before, "Snare Top"), c.line);
    }
}
