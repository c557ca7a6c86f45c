#pragma once

// The one reading thread of the process: it fills the read-ahead buffers of every playback
// renderer's readers, and passes each renderer's request for readers on to the message thread (the
// audio thread only raises a flag). Renderers share it through juce::SharedResourcePointer, so the first renderer
// makes it and the last one to go deletes it.

#include <juce_core/juce_core.h>

namespace ruduriru
{

class SharedTimeSliceThread : public juce::TimeSliceThread
{
public:
    // Named "MB Orlith ARA reading thread" and started at high priority.
    SharedTimeSliceThread();
    // Stops the thread (waiting for the slice in progress).
    ~SharedTimeSliceThread() override;

    JUCE_DECLARE_NON_COPYABLE (SharedTimeSliceThread)
};

} // namespace ruduriru
