#pragma once

// The user's alignment settings of one document, the rules that turn them and a measurement into
// a plan, and their versioned record in the host's document archive. Everything here works on
// plain values; the document controller adds the locking and the change flags around it.

#include "plugin/AlignModel.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ruduriru
{

// Per microphone, keyed by track name. std::string orders byte-wise (as unsigned bytes), which is
// the order in which the archive lists the names.
struct UserSettings
{
    std::string referenceName;
    std::set<std::string> appliedMics;
    std::set<std::string> flippedMics;
    std::map<std::string, int32_t> trims;            // -5000..5000; 0 is never stored
    std::map<std::string, int64_t> pinnedDelays;     // fixed when the microphone was applied
    std::map<std::string, int32_t> choices;          // alternative fit in use, 1 or more
    std::set<std::string> allPassOff;
    std::map<std::string, align::AllPass> pinnedAllPass;
    double selectionStart = 0.0;                     // seconds; both 0: no selection
    double selectionEnd = 0.0;

    bool operator== (const UserSettings& other) const;
    bool operator!= (const UserSettings& other) const { return ! (*this == other); }
};

// The fit in use for one row: the engine's choice or the alternative the user picked.
struct EffectiveFit
{
    double lag = 0.0;
    int32_t polarity = 1;
    align::AllPass allPass;
};

inline constexpr int32_t maxTrim = 5000;

// A measured lag lies within the searched +-30 ms (ceil (0.03 rate) samples, plus a fraction), so
// the mode's rule never asks for more than about 60 ms either way: at most 46,082 samples at
// 768 kHz, the highest rate audio interfaces run at. A pinned delay beyond that was never set.
inline constexpr int64_t maxPinnedDelay = 2 * (23040 + 1);

// The all-pass filters a fit can have (the identity aside): Q 0.5 to 2.2 over 35 to 480 Hz.
inline constexpr double minAllPassFrequency = 35.0;
inline constexpr double maxAllPassFrequency = 480.0;
inline constexpr double minAllPassQ = 0.5;
inline constexpr double maxAllPassQ = 2.2;

// A selection lies on the host's timeline; one beyond this many seconds (about four months) is no
// selection, which keeps its sample positions far inside 64-bit integers at any rate.
inline constexpr double maxSelectionSeconds = 1.0e7;

inline constexpr float latestConfidence = 30.0f;    // a microphone this sure can set the latest lag
inline constexpr float alignConfidence = 12.0f;     // "Align all", the automatic flip and a passed check

// Measured, and either the reference or played, not sounding different and at least 30 sure.
bool countsForLatest (const Measurement::Row& row);

EffectiveFit effectiveFit (const Measurement::Row& row, const std::map<std::string, int32_t>& choices);

// The largest effective lag among the rows that count for the latest; -1e18 when none does.
double latestLag (const Measurement& m, const std::map<std::string, int32_t>& choices);

// The mode's rule for one lag, rounded to the nearest sample with halves away from zero and held
// within +-maxPinnedDelay.
int64_t ruleDelay (double latest, double lag, bool toLatest);

// The delay the mode's rule gives the first measured row of that name now; 0 when there is none.
int64_t currentDelay (const Measurement& m, const std::string& name,
                      const std::map<std::string, int32_t>& choices, bool toLatest);

// One entry per applied (and measured) or flipped row, in row order.
std::vector<align::PlanEntry> planFor (const Measurement& m, const UserSettings& s, bool toLatest);

// The setters' effects on the settings. A null measurement means none is current.
namespace edits
{
void chooseReference (UserSettings& s, const std::string& name);
void repinDelays (UserSettings& s, const Measurement* m, bool toLatest);
void apply (UserSettings& s, const std::string& name, const Measurement* m, bool toLatest);
void release (UserSettings& s, const std::string& name);
void flip (UserSettings& s, const std::string& name, bool on);
void trim (UserSettings& s, const std::string& name, int samples);
void choose (UserSettings& s, const std::string& name, int index, const Measurement* m, bool toLatest);
void allPass (UserSettings& s, const std::string& name, bool on);
void alignAll (UserSettings& s, const Measurement* m, bool toLatest);
void resetAll (UserSettings& s);
void select (UserSettings& s, double start, double end);
} // namespace edits

// The archive record.
inline constexpr int32_t archiveVersion = 6;

// Writes the version-6 record; false at the first write that fails (nothing more is written).
bool writeSettingsRecord (juce::OutputStream& out, const UserSettings& s, bool toLatest);

struct RestoredSettings
{
    bool readOk = true;      // false: the host refused a read; nothing is to change
    bool recognised = false; // the version is one of 1..6; otherwise nothing is to change
    int32_t version = 0;
    bool toLatest = true;
    UserSettings settings;   // what the record holds; the fields its version lacks are empty
};

// Reads a record of versions 1 to 6. Reads past the end give 0, false or "", so a record that ends
// early yields what it holds. streamFailed tells whether the host refused a read so far. The record
// comes from a project file, so what it yields is brought within keepSettable.
RestoredSettings readSettingsRecord (juce::InputStream& in, const std::function<bool()>& streamFailed);

// Brings every value into the range the setters allow: trims clamped (0 dropped), choices below 1
// dropped, pinned delays beyond +-maxPinnedDelay dropped, a pinned all-pass of no filter made the
// identity {0, 1} and one outside the fits' filters dropped, a selection the setter would refuse
// (non-finite, shorter than 0.02 s or beyond maxSelectionSeconds) made none.
void keepSettable (UserSettings& s);

} // namespace ruduriru
