#pragma once

#include <vector>

// The whole-sample shift that best lines wave b up with wave a, over every second sample: for each
// shift e from -n/3 to +n/3 the sum of a[i] * b[i + e] in double precision, the first shift whose
// |sum| is the largest wins; 0 when the waves are shorter than 8 samples, differ in length or are
// silent. A positive shift means b's event lies later than a's.
namespace bestshift
{
// Every shift summed in turn: the reference the fast search must equal.
int plainSearch (const std::vector<float>& a, const std::vector<float>& b);

// The same result as plainSearch: every sum estimated at once by cross-correlation over a double FFT,
// then only the shifts whose estimate could be the largest summed exactly, in the same order.
int search (const std::vector<float>& a, const std::vector<float>& b);
}
