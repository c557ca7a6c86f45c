#pragma once

// The display model and the waveform excerpts built from plain copies of the document controller's
// state. The controller gathers the copies under its locks and hands them here, so every rule of
// what the editor sees is worked out on values alone.

#include "plugin/AlignDisplay.h"
#include "plugin/AlignModel.h"
#include "plugin/AlignSettings.h"

#include "engine/EngineTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ruduriru
{

inline constexpr uint32_t exportMessageShownMs = 29999; // a finished export's sentence stays this long
inline constexpr uint32_t planHeardMs = 1500;           // a plan counts as heard this long after its last use
inline constexpr double matchedWithinMs = 0.1;          // a check lag this small counts as matched

// Everything the display is built from, copied from the controller.
struct DisplaySources
{
    std::shared_ptr<const Measurement> measurement;   // the current one, or null
    std::shared_ptr<const Measurement> check;         // the current check, or null
    StatusSnapshot status;
    uint64_t tracksSerial = 0;                        // the version of the track list the excerpts are built from
    UserSettings settings;
    bool toLatest = true;
    int32_t settingsVersion = 0;
    bool measuring = false;                           // a measuring job is outstanding
    std::shared_ptr<const std::vector<float>> referenceEnvelope;
    double spanStart = 0.0, spanEnd = 0.0;

    bool exporting = false;
    float exportProgress = 0.0f;
    juce::String exportMessage;
    bool exportFailed = false;
    uint32_t exportMessageAge = 0;                    // ms since the export message was last set

    int32_t activeMeasureJobs = 0;
    float measureProgress = 0.0f;
    juce::String measureStage;

    uint32_t planUseAge = 0xffffffffu;                // ms since a renderer last used the plan
};

AlignDisplay buildDisplay (const DisplaySources& sources);

// The excerpts about strong hit `hit` of the microphone named `name`, against the measurement's
// reference, from the controller's track list and the plan of the measurement. Invalid (the
// default record) when there is no such microphone, it is the reference, it has no strong hits,
// or either has no track.
AlignOverlay buildOverlay (const Measurement& m, const std::vector<align::Track>& tracks,
                           const std::vector<align::PlanEntry>& plan, const std::string& name, int hit);

} // namespace ruduriru
