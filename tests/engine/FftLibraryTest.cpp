#include "engine/measure/MeasureContext.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{

// Whether the shared FFTW library is in the process now (RTLD_NOLOAD never loads it).
bool fftwLoaded()
{
    void* handle = ::dlopen ("libfftw3f.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose (handle);
    return true;
}

// The framework opens FFTW for each transform object and closes it with the object; every unload
// leaves FFTW's planner memory behind (about 119 KB), so a long session measuring again and again
// grows. Once a measurement has made its transform, the library must stay loaded after it is gone.
TEST (FftLibrary, StaysLoadedAfterAMeasurementContextIsDestroyed)
{
    const std::vector<align::Track> tracks;
    const auto sizes = align::measureSizes (48000.0, 48000);
    const align::CancelFunction neverCancel = [] { return false; };

    for (int round = 0; round < 3; ++round)
    {
        {
            align::MeasureContext context (tracks, 0, 48000.0, 0, 48000, sizes, neverCancel, nullptr);
            ASSERT_TRUE (fftwLoaded()) << "the measurement's transform does not use the shared FFTW library";
        }
        EXPECT_TRUE (fftwLoaded()) << "round " << round << ": FFTW was unloaded with the transform";
    }
}

} // namespace
