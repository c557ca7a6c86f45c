#pragma once

// A small drum recording made from nothing, for `orlith-host demo` and the tests: a kit of four
// drums (kick, snare, tom, hi-hat) heard by five microphones at known distances. Sound travels at
// 343 m/s, so every microphone hears its drum a known fraction of samples before or after the
// overhead; the snare's bottom microphone hears the snare inverted, and the overhead hears the tom
// through a second-order all-pass (a phase shift the tom microphone lacks). Close microphones pick
// up the other drums quietly (bleed).

#include "host/AudioFile.h"

#include <string>
#include <vector>

namespace host::demo
{

/** What is known of one microphone, against the overhead (the reference). */
struct Truth
{
    std::string name;
    bool reference = false;
    double lag = 0.0;               // samples: positive when the microphone hears its drum later
    int polarity = 1;
    double allPassFrequency = 0.0;  // Hz, 0 for none: the all-pass that brings the mic in line
    double allPassQ = 1.0;
    double distance = 0.0;          // metres from the microphone to its own drum
    double referenceDistance = 0.0; // metres from the overhead to that drum
};

struct Recording
{
    double sampleRate = 48000.0;
    std::vector<AudioFile> tracks;  // mono, named after the microphones, in the kit's track order
    std::vector<Truth> truth;       // one per track, same order
};

constexpr double speedOfSound = 343.0;

/** The recording, the same for the same arguments. */
Recording makeDrumRecording (double sampleRate = 48000.0, double seconds = 6.0);

/** RBJ second-order all-pass in double precision, transposed direct form II from zero state. */
void allPassInPlace (std::vector<float>& samples, double frequency, double q, double sampleRate);

/** The signal heard `delay` samples later (any real delay), through a windowed sinc. */
std::vector<float> delayed (const std::vector<float>& in, double delay);

} // namespace host::demo
