#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>
