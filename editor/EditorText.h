#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace editortext
{
    // The minus sign U+2212, written in front of negative values the editor shows.
    inline const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

    // |v| with a fixed number of decimals, the last digit rounded to nearest with halves to the
    // even neighbour (0.005 at two decimals reads 0.00, 0.015 reads 0.02). No sign is written.
    inline juce::String fixed (double v, int decimals)
    {
        double scale = 1.0;
        for (int i = 0; i < decimals; ++i)
            scale *= 10.0;

        const double units = std::nearbyint (std::abs (v) * scale);   // default rounding: halves to even
        const double whole = std::floor (units / scale);
        const auto fraction = (juce::int64) (units - whole * scale);

        auto text = juce::String ((juce::int64) whole);
        if (decimals > 0)
            text << "." << juce::String (fraction).paddedLeft ('0', decimals);
        return text;
    }
}
