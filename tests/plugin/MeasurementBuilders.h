#pragma once

#include "plugin/AlignModel.h"

#include <initializer_list>
#include <string>

// Small builders for measurement rows, so each test states only what it is about.
namespace testrows
{
struct RowSpec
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

inline ruduriru::Measurement::Row row (const RowSpec& spec)
{
    ruduriru::Measurement::Row r;
    r.regionSequence = nullptr;
    r.name = spec.name;
    r.label = juce::String::fromUTF8 (spec.name.c_str());
    r.isReference = spec.reference;
    r.result.measured = spec.measured;
    r.result.lag = spec.lag;
    r.result.confidence = spec.confidence;
    r.result.polarity = spec.polarity;
    r.result.played = spec.played;
    r.result.differentSound = spec.differentSound;
    r.result.allPass = spec.allPass;
    // The chosen fit is always the first alternative.
    r.result.candidates.push_back ({ spec.lag, 1.0f, spec.polarity, spec.allPass, 0.9f });
    return r;
}

inline ruduriru::Measurement::Row withAlternative (ruduriru::Measurement::Row r, double lag, int polarity,
                                                   align::AllPass ap = {})
{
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

inline align::AllPass allPass (double frequency, double q) { return { frequency, q, 48000.0 }; }
} // namespace testrows
