#pragma once

// What the editor may ask of the processor. The editor holds only this interface, polls the
// display model and names every microphone by its row name.

#include "plugin/AlignDisplay.h"

#include <juce_core/juce_core.h>

#include <string>

class AlignEditorHost
{
public:
    virtual ~AlignEditorHost() = default;

    virtual AlignDisplay getDisplay() const = 0;
    virtual bool isBoundToHost() const = 0;
    virtual void setReference (const std::string& name) = 0;
    virtual void setToLatest (bool toLatest) = 0;
    virtual void setApply (const std::string& name, bool apply) = 0;
    virtual void setFlip (const std::string& name, bool flip) = 0;
    virtual void setTrim (const std::string& name, int trimSamples) = 0;
    virtual void setChoice (const std::string& name, int choice) = 0;
    // An end less than 0.02 s after the start means no selection.
    virtual void setSelection (double startSeconds, double endSeconds) = 0;
    virtual AlignOverlay getOverlay (const std::string& name, int hit) = 0;
    virtual void setAllPass (const std::string& name, bool on) = 0;
    virtual void setApplyAll (bool apply) = 0;
    virtual void exportAligned (const juce::File& folder) = 0;
    virtual bool isDarkMode() const = 0;
    virtual void setDarkMode (bool dark) = 0;
    virtual bool isBypassed() const = 0;
    virtual void setBypassed (bool bypassed) = 0;
};
