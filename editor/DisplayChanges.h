/*
 * Compares two display copies through std::tie tuples of their drawn fields. fieldsOf gathers a
 * row's fields and sameRow compares two rows by them. sameDisplay combines the top-level fields,
 * the strip view and every row, in order. A field left out of these lists can change without the
 * copies counting as different.
 */
#pragma once

// Whether two display copies would be drawn alike: the editor repaints only what a new copy changes.

#include "plugin/AlignDisplay.h"

#include <algorithm>
#include <tuple>

namespace displaychanges
{
    // std::tie yields a tuple of references, so building it copies nothing, and the tuple must not
    // outlive the row it refers to.
    inline auto fieldsOf (const AlignRow& r)
    {
        return std::tie (r.name, r.label, r.isReference, r.measured, r.lag, r.confidence, r.polarity, r.applied,
                         r.flipped, r.trim, r.choiceCount, r.choice, r.hasAllPass, r.allPassOn, r.allPassFrequency,
                         r.allPassQ, r.coherence, r.stale, r.differentSound, r.played, r.hasAppliedDelay,
                         r.appliedDelay, r.checkStatus, r.checkLag, r.checkPolarity);
    }

    inline bool sameRow (const AlignRow& a, const AlignRow& b) { return fieldsOf (a) == fieldsOf (b); }

    // What the selection strip draws: the envelope (immutable, so its pointer tells), its span and the selection.
    inline bool sameStripView (const AlignDisplay& a, const AlignDisplay& b)
    {
        return std::tie (a.referenceEnvelope, a.spanStart, a.spanEnd, a.hasSelection, a.selectionStart, a.selectionEnd)
            == std::tie (b.referenceEnvelope, b.spanStart, b.spanEnd, b.hasSelection, b.selectionStart, b.selectionEnd);
    }

    // The four-iterator std::equal returns false when the row counts differ, so adding or removing
    // a row always counts as a change.
    inline bool sameDisplay (const AlignDisplay& a, const AlignDisplay& b)
    {
        // The && chain short-circuits, so the strip view and the rows are compared only when every
        // top-level field already matches.
        return std::tie (a.measureState, a.trackCount, a.readyCount, a.sampleRate, a.toLatest, a.problemText,
                         a.anyApplied, a.progress, a.progressText, a.staleCount, a.changeKey, a.exporting,
                         a.exportMessage, a.exportFailed, a.planHeard, a.matchedCount, a.unmatchedCount,
                         a.checkingCount)
                == std::tie (b.measureState, b.trackCount, b.readyCount, b.sampleRate, b.toLatest, b.problemText,
                             b.anyApplied, b.progress, b.progressText, b.staleCount, b.changeKey, b.exporting,
                             b.exportMessage, b.exportFailed, b.planHeard, b.matchedCount, b.unmatchedCount,
                             b.checkingCount)
            && sameStripView (a, b)
            && std::equal (a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end(), sameRow);
    }
}
