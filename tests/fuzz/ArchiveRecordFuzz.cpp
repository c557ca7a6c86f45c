// The document archive's settings record, as a project file could hold it: read, written again and
// read back. What it restores must already be settable, and the record the plug-in writes from it
// must read back to itself.

#include "plugin/AlignSettings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
juce::MemoryBlock rewrite (const void* data, size_t size, bool& recognised)
{
    juce::MemoryInputStream in (data, size, false);
    const auto restored = ruduriru::readSettingsRecord (in, nullptr);
    recognised = restored.recognised;

    // Nothing a project file holds may come back outside what the setters allow.
    auto settable = restored.settings;
    ruduriru::keepSettable (settable);
    if (settable != restored.settings)
        std::abort();

    juce::MemoryOutputStream out;
    if (restored.recognised && ! ruduriru::writeSettingsRecord (out, restored.settings, restored.toLatest))
        std::abort();
    return out.getMemoryBlock();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    bool recognised = false;
    const auto once = rewrite (data, size, recognised);
    if (! recognised)
        return 0;

    bool again = false;
    const auto twice = rewrite (once.getData(), once.getSize(), again);
    if (! again || once != twice)
        std::abort();
    return 0;
}
