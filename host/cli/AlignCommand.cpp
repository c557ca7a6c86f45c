// align: measure, align ("Align all" or the named mics) and export with the plug-in's own export.

#include "Run.h"

namespace host::cli
{

// Checks of the options and file names run before the recordings are read, and the output folder
// is prepared only once the recordings and the selection have passed.
int Run::alignCommand()
{
    if (options.out.empty())
        throw UsageError ("align needs --out FOLDER: where to put the aligned files.");
    checkOutputs();
    checkFileNamesEarly (" aligned.wav");
    refuseOutputsOverInputs (options.files);
    auto recordings = readRecordings (options.files);
    checkSelection (recordings);
    prepareOutputFolder (options.out, madeFolders.list());
    checkJsonFolder();
    holdSession();
    Workstation w (componentPath(), std::move (recordings), progress);
    auto d = measure (w, [&] (const DisplayState& tracks) { checkFileNames (tracks, " aligned.wav"); });
    gatherFits (w);
    d = applyAlignment (w, d, true);
    refuseMicsNotAligned (d);
    const auto list = w.copyList();
    const auto sentence = exportStoppably (w, options.out, d.mics.size());
    auto extra = json::Value::object();
    extra["export"] = sentence;
    finish (w, d, list, [&] (const std::string& shown)
    {
        printList (shown);
        // The export's sentence always goes into the JSON as "export"; it is printed only when the
        // JSON does not go to standard output.
        if (options.json != "-")
            print (sentence + "\n");
    }, &extra);
    return 0;
}

} // namespace host::cli
