// Where an editor's window opens, by the rules alone: which part of the desktop, at what size and
// corner, on desktops of every shape.

#include "Placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace au::placement
{
    std::ostream& operator<< (std::ostream& s, const Rect& r)
    {
        return s << r.width << "x" << r.height << " at " << r.x << "," << r.y;
    }
}

namespace
{

using namespace au::placement;

TEST (Placement, TheWindowFitsItsAreaFrameAndAllWithinTheEditorsLimits)
{
    const Limits editor { 200, 100, 1000, 800 };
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
    for (const auto& c : cases)
        EXPECT_EQ (placeInArea (c.area, c.frame, c.wantedWidth, c.wantedHeight, c.limits), c.expected) << c.what;
}

TEST (Placement, ANewWindowOpensOnOneMonitorWithinItsPartOfTheUsableArea)
{
    // 3200x1080 split into a 1920x1080 monitor and a 1280x1024 one to its right.
    const Rect screen { 0, 0, 3200, 1080 };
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
    };
    for (const auto& c : cases)
        EXPECT_EQ (areaForNewWindow (c.monitors, c.pointer, c.usable, screen), c.expected) << c.what;
}

} // namespace
