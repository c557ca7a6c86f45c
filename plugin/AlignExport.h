#pragma once

// Writing every microphone to its own WAV file with the plan applied for good: the common span,
// the names of the folder and the files, the closing sentence, and the writer itself. The document
// controller's export job runs writeAlignedFiles on a pool thread.

#include "engine/EngineTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ruduriru
{

inline constexpr int32_t exportBlockSamples = 65536; // rendered and written per channel at a time

// The timeline span every file covers: all pieces, each moved by its track's delay in the plan.
// Empty (lo >= hi) when there is nothing to write.
struct ExportSpan
{
    int64_t lo = 0;
    int64_t hi = 0;
};
ExportSpan exportSpan (const std::vector<align::Track>& tracks, const std::vector<align::PlanEntry>& plan);

// Tracks for which no plan entry of their key delays or flips them.
int countNotAligned (const std::vector<align::Track>& tracks, const std::vector<align::PlanEntry>& plan);

// "MB Orlith 2024-05-01 14.03.09"
juce::String exportFolderName (const juce::Time& when);

// "01 Kick In aligned.wav" for the first track; the number has at least two digits.
juce::String exportFileName (size_t index, const juce::String& displayName);

// ".01.partial": the hidden file the first track is written to, beside where it goes when complete.
// Short, so that any name the file system takes for the file itself can be written.
juce::String exportTemporaryName (size_t index);

// Where the files start on the project's timeline as minutes and seconds: 65.5 s is "1:05.500".
juce::String projectTimeText (int64_t firstSample, double sampleRate);

juce::String exportSuccessSentence (int filesWritten, const juce::String& folderName, int64_t firstSample,
                                    double sampleRate, int notAligned);

struct ExportOutcome
{
    bool ok = false;
    juce::String message;   // the success sentence or the failure
    int filesWritten = 0;   // files completed, also when a later one failed
    juce::File folder;      // the dated folder, once made (empty again when a failure removed it)
};

// Opens a new file for one exported track; null when it cannot be opened.
using ExportFileOpener = std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)>;

// The opener the export uses unless told otherwise: a buffered file output stream.
std::unique_ptr<juce::OutputStream> openExportFile (const juce::File& file);

// Makes a new dated folder inside `folder` and writes one 32-bit float WAV with broadcast-wave
// metadata per track into it, in blocks. An earlier export's folder of the same name is never
// touched: the new one gets " (2)", " (3)"... Each file is written to its exportTemporaryName and
// takes its own name only once it is complete and on the disk, so however the process ends (a
// crash, a kill, a power cut) no file under a finished file's name is cut short; at most a hidden
// temporary is left. When a step fails or the export is cancelled, the temporary being written is
// removed; the files completed before it stay, and the dated folder goes only when nothing is left
// in it (the outcome's folder is then empty). A file the disk cut short while it was closed counts
// as failed. cancel is asked before every block; progress gets 0..1 after each. openFile
// (openExportFile when empty) opens each temporary, and lets a test stand in for a full disk.
ExportOutcome writeAlignedFiles (const std::vector<align::Track>& tracks, const std::vector<align::PlanEntry>& plan,
                                 double sampleRate, const juce::File& folder, int notAligned,
                                 const std::function<bool()>& cancel, const std::function<void (double)>& progress,
                                 const ExportFileOpener& openFile = {});

} // namespace ruduriru
