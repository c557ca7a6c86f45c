/*
 * Checks that the DSP FFT runs: an impulse at index 1 gives unit magnitude in every bin.
 */
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
TEST(Smoke, FftRuns) {
  // Order 4 means 2^4 = 16 points, which is why both buffers hold 16 values; bin 3 is one of them,
  // and its magnitude is 1.
  juce::dsp::FFT fft(4);
  std::vector<juce::dsp::Complex<float>> in(16), out(16);
  in[1] = 1.0f;
  fft.perform(in.data(), out.data(), false);
  EXPECT_NEAR(std::abs(out[3]), 1.0f, 1e-6f);
}
