/*
 * Builds measurement rows and whole measurements for tests from a few stated facts, leaving every
 * other field at its default. row() copies the facts into a row and its result, and makes the
 * chosen fit the first candidate. withAlternative() takes a row by value and returns it with one
 * more candidate appended after the existing ones. measurement() gathers the rows, in the order
 * given, under one sample rate.
 */
#pragma once

#include "plugin/AlignModel.h"

#include <initializer_list>
#include <string>

// Small builders for measurement rows, so each test states only what it is about.
namespace testrows
{
// Unless a test says otherwise, a row is measured and played, is not the reference, has positive
// polarity, has confidence 50 and has no all-pass filter.
struct RowFacts
{
    std::string name;
    double lag = 0.0;
    float confidence = 50.0f;
    int polarity = 1;
    bool reference = false;
    bool measured = true;
    bool played = true;
    bool differentSound = false;
    align::AllPass allPass {};
};

inline ruduriru::Measurement::Row row (const RowFacts& facts)
{
    // The row is tied to no region sequence, so only its name and label identify it.
    ruduriru::Measurement::Row r;
    r.regionSequence = nullptr;
    r.name = facts.name;
    r.label = juce::String::fromUTF8 (facts.name.c_str());
    r.isReference = facts.reference;
    r.result.measured = facts.measured;
    r.result.lag = facts.lag;
    r.result.confidence = facts.confidence;
    r.result.polarity = facts.polarity;
    r.result.played = facts.played;
    r.result.differentSound = facts.differentSound;
    r.result.allPass = facts.allPass;
    // The chosen fit is always the first alternative.
    r.result.candidates.push_back ({ facts.lag, 1.0f, facts.polarity, facts.allPass, 0.9f });
    return r;
}

inline ruduriru::Measurement::Row withAlternative (ruduriru::Measurement::Row r, double lag, int polarity,
                                                   align::AllPass ap = {})
{
    // Alternatives are appended after the chosen fit and carry the fixed values 0.8 and 0.7, where
    // the chosen fit from row() carries 1.0 and 0.9.
    r.result.candidates.push_back ({ lag, 0.8f, polarity, ap, 0.7f });
    return r;
}

inline ruduriru::Measurement measurement (std::initializer_list<ruduriru::Measurement::Row> rows,
                                          double rate = 48000.0)
{
    ruduriru::Measurement m;
    m.sampleRate = rate;
    m.rows.assign (rows.begin(), rows.end());
    return m;
}

// The filter's rate is fixed at 48000, the same as measurement()'s default rate.
inline align::AllPass allPass (double frequency, double q) { return { frequency, q, 48000.0 }; }
} // namespace testrows
