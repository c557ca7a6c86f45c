// measure: the list, and the JSON, of the recordings as the plug-in measures them.

#include "Run.h"

namespace host::cli
{

int Run::measureCommand()
{
    checkOutputs();
    refuseOutputsOverInputs (options.files);
    auto recordings = readRecordings (options.files);
    checkSelection (recordings);
    checkJsonFolder();
    holdSession();
    Workstation w (componentPath(), std::move (recordings), progress);
    auto d = measure (w);
    gatherFits (w);
    d = applyAlignment (w, d, false);
    finish (w, d, w.copyList(), [this] (const std::string& list) { printList (list); });
    return 0;
}

} // namespace host::cli
