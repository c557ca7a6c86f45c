// The processor's state block as a host hands it back: restored into one processor, whose state
// block and theme are then read again.

#include "FuzzHome.h"

#include "plugin/AlignProcessor.h"

#include <cstdint>
#include <limits>

namespace
{
juce::ScopedJuceInitialiser_GUI* juceRunning = nullptr;
AlignProcessor* processor = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzHome();
    // Kept for the process's life, as a host keeps a loaded plug-in.
    juceRunning = new juce::ScopedJuceInitialiser_GUI();
    processor = new AlignProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    processor->setStateInformation (data, (int) size);
    (void) processor->isDarkMode();

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    return 0;
}
