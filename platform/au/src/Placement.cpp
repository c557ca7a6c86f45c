/*
 * Window placement as plain geometry. It picks the part of the desktop a new window opens in, then
 * sizes and centres the window there once the frame is taken off. It also turns the desktop's
 * window factor or text resolution into a drawing scale, and reads that resolution from X resource
 * text. Nothing here calls a window system, so each result depends only on the arguments.
 */
#include "Placement.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace au::placement
{

Rect Rect::intersection (const Rect& o) const
{
    const int left = std::max (x, o.x), top = std::max (y, o.y);
    const int right = std::min (x + width, o.x + o.width), bottom = std::min (y + height, o.y + o.height);
    // Edges that only touch count as no overlap: 0..10 against 10..20 gives right == left == 10,
    // so the result is the empty default rect.
    if (right <= left || bottom <= top)
        return {};
    return { left, top, right - left, bottom - top };
}

Rect areaForNewWindow (const std::vector<Monitor>& monitors, std::optional<std::pair<int, int>> pointer,
                       const Rect& usable, const Rect& screen)
{
    // Areas are compared as long products so that two large monitors' pixel counts are not
    // multiplied in int.
    const Monitor* chosen = nullptr;
    // Monitors may overlap (one made over the whole screen beside those made over its parts):
    // the smallest under the pointer.
    if (pointer)
        for (auto& m : monitors)
            if (m.area.contains (pointer->first, pointer->second)
                && (chosen == nullptr || (long) m.area.width * m.area.height < (long) chosen->area.width * chosen->area.height))
                chosen = &m;
    // With no pointer, or a pointer over no monitor, the primary monitor is taken, else the first
    // listed.
    if (chosen == nullptr)
        for (auto& m : monitors)
            if (m.primary)
            {
                chosen = &m;
                break;
            }
    if (chosen == nullptr && ! monitors.empty())
        chosen = &monitors.front();

    // With no monitors at all, an empty usable area falls back to the whole screen.
    if (chosen == nullptr)
        return usable.isEmpty() ? screen : usable;
    // A monitor that the usable area misses entirely is used whole, panels included.
    const auto part = chosen->area.intersection (usable);
    return part.isEmpty() ? chosen->area : part;
}

Rect placeInArea (const Rect& area, const Frame& frame, int wantedWidth, int wantedHeight, const Limits& limits)
{
    // Example: area 1920x1080, frame 2,2,30,2 gives room 1916x1048; a wanted 800x600 within limits
    // 400x300 to 2000x2000 stays 800x600, at x 2+558=560 and y 30+224=254.
    const int roomX = area.width - frame.left - frame.right, roomY = area.height - frame.top - frame.bottom;
    const auto fit = [] (int wanted, int smallest, int largest, int room)
    {
        // Never below the editor's smallest size, even when the room is smaller still.
        const int most = std::max (smallest, std::min (largest, room));
        return std::clamp (wanted, smallest, most);
    };
    // A maxWidth or maxHeight of 0 means no limits on that axis, and the wanted size passes
    // unchanged even when it exceeds the room.
    const int width = limits.maxWidth > 0 ? fit (wantedWidth, limits.minWidth, limits.maxWidth, roomX) : wantedWidth;
    const int height = limits.maxHeight > 0 ? fit (wantedHeight, limits.minHeight, limits.maxHeight, roomY) : wantedHeight;

    // Centred in the room; never above or left of the area, where the title bar would be lost.
    return { area.x + frame.left + std::max (0, (roomX - width) / 2),
             area.y + frame.top + std::max (0, (roomY - height) / 2),
             width, height };
}

double desktopScale (int windowScalingFactor, double dotsPerInch)
{
    double scale = 1.0;
    // A factor of 0 or less, or a non-finite or non-positive dpi, is ignored; either value can
    // only raise the scale above 1.
    if (windowScalingFactor > 0)
        scale = std::max (scale, (double) windowScalingFactor);
    if (std::isfinite (dotsPerInch) && dotsPerInch > 0.0)
        scale = std::max (scale, dotsPerInch / 96.0);
    // Example: factor 1 and 110 dpi give 110/96 ≈ 1.146; times 4 that is ≈ 4.58, which rounds to
    // 5, so the scale is 1.25.
    return std::clamp (std::round (scale * 4.0) / 4.0, 1.0, 4.0);
}

std::optional<double> xftDotsPerInch (std::string_view resources)
{
    constexpr std::string_view name = "Xft.dpi:";
    // Lines are scanned in order, and the first one that starts with the exact name after leading
    // spaces or tabs decides the result.
    for (size_t start = 0; start < resources.size();)
    {
        auto next = resources.find ('\n', start);
        if (next == std::string_view::npos)
            next = resources.size();
        auto line = resources.substr (start, next - start);
        start = next + 1;
        while (! line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix (1);
        if (line.substr (0, name.size()) != name)
            continue;

        auto value = line.substr (name.size());
        while (! value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix (1);
        double dpi = 0.0;
        const auto parsed = std::from_chars (value.data(), value.data() + value.size(), dpi);
        // A matching line without a number returns none rather than trying later lines; text after
        // the number is ignored, so "Xft.dpi: 96 x" yields 96.
        if (parsed.ec != std::errc() || ! std::isfinite (dpi) || dpi <= 0.0)
            return std::nullopt;
        return dpi;
    }
    return std::nullopt;
}

} // namespace au::placement
