/*
 * Builds a one-line notice of the mic settings that choosing a new reference would drop. Mic names
 * are gathered per setting from the display state, each group is turned into readable text, and
 * the groups are joined with "; ". A closing clause names the previous reference when there was
 * one and it differs from the new one.
 */
#include "ReleasedSettings.h"

#include <vector>

namespace host::cli
{

namespace
{
    // Joins names as "a", "a and b" or "a, b and c". An empty list gives empty text.
    std::string listed (const std::vector<std::string>& names)
    {
        std::string text;
        for (size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        return text;
    }
}

std::string releasedSettingsLine (const DisplayState& before, const std::string& reference)
{
    std::vector<std::string> aligned, flipped, trimmed, chosen;
    for (auto& m : before.mics)
    {
        // A mic counts as aligned if it is applied or still holds an applied delay.
        if (m.applied || m.hasAppliedDelay)
            aligned.push_back (m.name);
        if (m.flipped)
            flipped.push_back (m.name);
        if (m.trim != 0)
            trimmed.push_back (m.name);
        if (m.choice != 0)
            chosen.push_back (m.name);
    }

    std::string lost;
    const auto add = [&] (const std::vector<std::string>& names, const char* what)
    {
        if (! names.empty())
            lost += (lost.empty() ? "" : "; ") + std::string (what) + listed (names);
    };
    add (aligned, "the alignment (the kept delay) of ");
    add (flipped, "the flip of ");
    add (trimmed, "the trim of ");
    add (chosen, "the chosen fit of ");
    // An empty line means nothing would be lost, so the caller prints nothing.
    if (lost.empty())
        return {};

    const auto previous = before.referenceName();
    // The "again" remark is added only when the previous reference is known and differs from the
    // new one.
    return "Choosing " + reference + " as the reference released what the session set for the mics: " + lost
         + (previous.empty() || previous == reference ? std::string (".")
                                                      : " (choosing " + previous + " again does not bring them back).");
}

} // namespace host::cli
