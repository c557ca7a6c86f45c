// Where an editor's window opens, by the rules alone: which part of the desktop, at what size and
// corner, on desktops of every shape.

#include "Placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace au::placement
{
    // Declared inside the library's namespace so argument-dependent lookup finds it and gtest
    // prints a failed Rect as its size and corner instead of raw bytes.
    std::ostream& operator<< (std::ostream& s, const Rect& r)
    {
        return s << r.width << "x" << r.height << " at " << r.x << "," << r.y;
    }
}

namespace
{

using namespace au::placement;

// Each case's area is x, y, width, height; the frame's first two numbers come off the width, the
// third off the top and the fourth off the bottom. Example: area 600x400 at 100,50 with frame
// 2,2,25,2 leaves 596x373 at 102,75 for a too-large editor.
TEST (Placement, TheWindowFitsItsAreaFrameAndAllWithinTheEditorsLimits)
{
    // Smallest 200x100, largest 1000x800.
    const Limits editor { 200, 100, 1000, 800 };
    // Smallest 900x520, largest 2400x1600: on an 800x600 area with a 22-pixel title bar only 577
    // rows remain, so the height falls below its smallest and the window goes to the area's top
    // left.
    const Limits orlith { 900, 520, 2400, 1600 };
    struct Case
    {
        const char* what;
        Rect area;
        Frame frame;
        int wantedWidth, wantedHeight;
        Limits limits;
        Rect expected;
    };
    // A side that fits is centred, a side that cannot take the smallest size goes to the area's
    // edge: in "one side too small" the width gives 350 = (1000 - 300) / 2 while the height,
    // clamped up to 100 over a 90-high area, stays at 0.
    const Case cases[] = {
        { "fits: centred as it is", { 100, 50, 600, 400 }, {}, 300, 200, editor, { 250, 150, 300, 200 } },
        { "too large: the whole area", { 100, 50, 600, 400 }, {}, 900, 700, editor, { 100, 50, 600, 400 } },
        { "too large with a frame: the frame fits too", { 100, 50, 600, 400 }, { 2, 2, 25, 2 }, 900, 700, editor,
          { 102, 75, 596, 373 } },
        { "area smaller than the smallest editor: its top left", { 100, 50, 150, 80 }, {}, 300, 200, editor,
          { 100, 50, 200, 100 } },
        { "the same with a frame: the title bar at the area's top", { 100, 50, 150, 80 }, { 1, 1, 20, 1 }, 300, 200, editor,
          { 101, 70, 200, 100 } },
        { "one side too small", { 0, 0, 1000, 90 }, {}, 300, 200, editor, { 350, 0, 300, 100 } },
        { "wanted beyond the largest", { 0, 0, 3000, 2000 }, {}, 5000, 5000, editor, { 1000, 600, 1000, 800 } },
        { "wanted below the smallest", { 0, 0, 1000, 800 }, {}, 50, 20, editor, { 400, 350, 200, 100 } },
        { "a kept 1800x1000 on 1366x768 less a 26-pixel panel, framed", { 0, 0, 1366, 742 }, { 4, 4, 24, 4 }, 1800, 1000,
          orlith, { 4, 24, 1358, 714 } },
        { "the default size at 800x600: the smallest, at the top left", { 0, 0, 800, 600 }, { 1, 1, 22, 1 }, 920, 766,
          orlith, { 1, 22, 900, 577 } },
        { "a kept 2400x1600 on the right-hand monitor", { 1920, 0, 1280, 1024 }, { 1, 1, 22, 1 }, 2400, 1600, orlith,
          { 1921, 22, 1278, 1001 } },
    };
    // The case's text labels any failure, so one loop reports each case by name.
    for (const auto& c : cases)
        EXPECT_EQ (placeInArea (c.area, c.frame, c.wantedWidth, c.wantedHeight, c.limits), c.expected) << c.what;
}

TEST (Placement, ANewWindowOpensOnOneMonitorWithinItsPartOfTheUsableArea)
{
    // 3200x1080 split into a 1920x1080 monitor and a 1280x1024 one to its right.
    const Rect screen { 0, 0, 3200, 1080 };
    // A monitor is its area and whether it is the primary one.
    const Monitor left { { 0, 0, 1920, 1080 }, false }, right { { 1920, 0, 1280, 1024 }, false };
    const Monitor primaryRight { right.area, true };
    using Pointer = std::optional<std::pair<int, int>>;
    struct Case
    {
        const char* what;
        std::vector<Monitor> monitors;
        Pointer pointer;
        Rect usable, expected;
    };
    // The pointer picks the smallest monitor holding it; without a pointer, or with one on no
    // monitor, the primary wins, and with no primary the first. The usable area is cut to the
    // chosen monitor unless that leaves nothing, in which case the whole monitor is returned.
    const Case cases[] = {
        { "the pointer's monitor", { left, right }, Pointer ({ 2500, 500 }), screen, right.area },
        { "the pointer's monitor, on the left", { left, primaryRight }, Pointer ({ 10, 1070 }), screen, left.area },
        { "one monitor over the whole screen beside them: the smallest", { { screen, true }, left, right }, Pointer ({ 2500, 500 }),
          screen, right.area },
        { "no pointer: the primary", { left, primaryRight }, std::nullopt, screen, right.area },
        { "the pointer on no monitor: the primary", { left, primaryRight }, Pointer ({ 2500, 1050 }), screen, right.area },
        { "no primary: the first", { left, right }, std::nullopt, screen, left.area },
        { "a panel along the bottom of the whole desktop", { left, right }, Pointer ({ 100, 100 }), { 0, 0, 3200, 1050 },
          { 0, 0, 1920, 1050 } },
        { "the same panel, the right-hand monitor ends above it", { left, right }, Pointer ({ 2000, 100 }), { 0, 0, 3200, 1050 },
          right.area },
        { "a panel along the left", { left, right }, Pointer ({ 100, 100 }), { 60, 0, 3140, 1080 }, { 60, 0, 1860, 1080 } },
        { "a usable area that leaves none of the monitor: all of it", { left, right }, Pointer ({ 2000, 100 }),
          { 0, 0, 1900, 1080 }, right.area },
        { "no monitors known: the usable area", {}, Pointer ({ 5, 5 }), { 0, 30, 3200, 1050 }, { 0, 30, 3200, 1050 } },
        { "nothing known: the screen", {}, std::nullopt, {}, screen },
        { "the pointer on the first column of a larger monitor to the right: that one",
          { { { 0, 0, 1280, 1024 }, true }, { { 1280, 0, 1920, 1080 }, false } }, Pointer ({ 1280, 500 }), screen,
          { 1280, 0, 1920, 1080 } },
    };
    // The last case puts the pointer at x 1280 on monitors meeting there, and the one starting at
    // 1280 must win, so a monitor's right edge counts as outside it.
    for (const auto& c : cases)
        EXPECT_EQ (areaForNewWindow (c.monitors, c.pointer, c.usable, screen), c.expected) << c.what;
}

// Dots per inch count as a scale of dpi / 96 rounded to the nearest quarter; the larger of that
// and the window scale is kept, bounded to 1 through 4. Example: 120 / 96 = 1.25, while 101 / 96
// is about 1.05 and rounds to 1.0.
TEST (Placement, TheDesktopsScaleIsItsWindowScaleOrItsTextScaleWhicheverIsLarger)
{
    // Zero for either input stands for "not given".
    struct Case { const char* what; int windowScalingFactor; double dotsPerInch; double expected; };
    const Case cases[] = {
        { "nothing said", 0, 0.0, 1.0 },
        { "96 dots per inch", 0, 96.0, 1.0 },
        { "192 dots per inch (Xft.dpi: 192)", 0, 192.0, 2.0 },
        { "window scale 2 and 192 dots per inch (Xfce at 2): not 4", 2, 192.0, 2.0 },
        { "window scale 2, text at 96 dots per inch", 2, 96.0, 2.0 },
        { "window scale 1, text at 144 dots per inch", 1, 144.0, 1.5 },
        { "120 dots per inch: a quarter step", 0, 120.0, 1.25 },
        { "101 dots per inch, as a monitor's size gives: the nearest quarter", 0, 101.0, 1.0 },
        { "72 dots per inch: never below 1", 0, 72.0, 1.0 },
        { "a window scale of 0 or less counts for nothing", -3, 0.0, 1.0 },
        { "an absurd number of dots per inch: at most 4", 0, 1.0e6, 4.0 },
        { "an absurd window scale: at most 4", 100, 0.0, 4.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (desktopScale (c.windowScalingFactor, c.dotsPerInch), c.expected) << c.what;
}

// Only a line whose name is exactly Xft.dpi, blanks aside, counts; names that merely end in it are
// refused, as is any value that is not a positive number.
TEST (Placement, TheTextsDotsPerInchAreReadFromTheXResources)
{
    // An empty optional is expected whenever no usable value is found, so a caller can fall back
    // to its window scale alone.
    struct Case { const char* what; std::string resources; std::optional<double> expected; };
    const Case cases[] = {
        { "as Xfce writes them", "\nXft.hintstyle:\thintnone\nXft.rgba:\tnone\nXft.dpi:\t192\nXcursor.size:\t0\n", 192.0 },
        { "as xrdb writes them, the last line without its end", "Xft.antialias:\t1\nXft.dpi:\t144.5", 144.5 },
        { "blanks around", "  Xft.dpi:   120  \n", 120.0 },
        { "none given", "Xft.rgba:\trgb\n", std::nullopt },
        { "another resource of that end", "XTerm*Xft.dpi:\t300\nSomething.Xft.dpi:\t300\n", std::nullopt },
        { "not a number", "Xft.dpi:\tlarge\n", std::nullopt },
        { "zero", "Xft.dpi:\t0\n", std::nullopt },
        { "negative", "Xft.dpi:\t-96\n", std::nullopt },
        { "nothing at all", "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (xftDotsPerInch (c.resources), c.expected) << c.what;
}

} // namespace
