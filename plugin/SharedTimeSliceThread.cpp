/*
 * Starts the shared reading thread when it is made and stops it when it is destroyed, waiting up
 * to five seconds.
 */
#include "plugin/SharedTimeSliceThread.h"

namespace ruduriru
{

SharedTimeSliceThread::SharedTimeSliceThread()
    : juce::TimeSliceThread (juce::String ("MB Orlith") + " ARA reading thread")
{
    startThread (juce::Thread::Priority::high);
}

SharedTimeSliceThread::~SharedTimeSliceThread()
{
    stopThread (5000);
}

} // namespace ruduriru
