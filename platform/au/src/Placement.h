#pragma once

// Where an editor's window opens and at what size: plain rules on rectangles in the screen's
// pixels, apart from any window system, so that a table of desktops can check them.

#include <optional>
#include <string_view>
#include <vector>

namespace au::placement
{
    struct Rect
    {
        int x = 0, y = 0, width = 0, height = 0;

        bool isEmpty() const { return width <= 0 || height <= 0; }
        bool contains (int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
        bool contains (const Rect& o) const
        {
            return o.x >= x && o.y >= y && o.x + o.width <= x + width && o.y + o.height <= y + height;
        }
        Rect intersection (const Rect& o) const;
        bool operator== (const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };

    struct Monitor
    {
        Rect area;
        bool primary = false;
    };

    /** What the window manager adds around the window: its borders and title bar. */
    struct Frame
    {
        int left = 0, right = 0, top = 0, bottom = 0;
        bool operator== (const Frame& o) const { return left == o.left && right == o.right && top == o.top && bottom == o.bottom; }
        bool operator!= (const Frame& o) const { return ! operator== (o); }
    };

    /** The editor's smallest and largest size. */
    struct Limits
    {
        int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    };

    /** The part of the desktop a new window opens in: the monitor under the pointer (the smallest
        when several overlap there), else the
        primary one, else the first; of it, the part the usable area (the desktop less its panels)
        covers, or all of it when the usable area leaves none of it. Without monitors, the usable
        area, or the screen when there is none. */
    Rect areaForNewWindow (const std::vector<Monitor>& monitors, std::optional<std::pair<int, int>> pointer,
                           const Rect& usable, const Rect& screen);

    /** The window's own rectangle (its frame outside it) for an editor that wants the given size:
        the largest size within the editor's limits and the wanted size that leaves the frame in the
        area, centred there. On an area too small for the editor's smallest size the window keeps
        that size and its frame's top left lies at the area's top left, so that its title bar and
        close button show. */
    Rect placeInArea (const Rect& area, const Frame& frame, int wantedWidth, int wantedHeight, const Limits& limits);

    /** How much larger than its own units the editor is drawn on a desktop whose window scale is
        windowScalingFactor (a whole number; 0 when the desktop gives none) and whose text is set at
        dotsPerInch (0 when it gives none): the larger of the two, the dots per inch counted
        against 96, to the nearest quarter, from 1 to 4. */
    double desktopScale (int windowScalingFactor, double dotsPerInch);

    /** The dots per inch that X resources give text (the line "Xft.dpi: N" of RESOURCE_MANAGER, as
        xrdb and the desktops' settings daemons write it); none when they give none or no usable number. */
    std::optional<double> xftDotsPerInch (std::string_view resources);
}
