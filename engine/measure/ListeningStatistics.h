#pragma once

#include "engine/measure/MeasureContext.h"

namespace align
{

// The envelope's filter coefficients: a = exp(-2 pi 60 / rate) for the 60 Hz high-pass and
// r = exp(hop / (-0.008 rate)) for the 8 ms release per hop, both in float.
struct HopEnvelopeCoefficients
{
    float a = 0.0f;
    float r = 0.0f;
};

HopEnvelopeCoefficients hopEnvelopeCoefficients (double rate, int32_t hop);

// In hops: how far a strong hit's envelope peak must stand above its neighbours (75 ms) and the
// least spacing of two strong hits (0.5 s); each lround of its time in hops, at least 1 when below 2.
struct StrongHitSpacing
{
    int64_t neighbourhood = 0;  // B
    int64_t spacing = 0;        // G
};

StrongHitSpacing strongHitSpacing (double rate, int32_t hop);

// Hop envelopes of every track, the reference included: per hop the peak of a 60 Hz one-pole high-pass
// with an 8 ms release (ctx.hopEnvelope), read through fillRange in blocks of 256 hops, and the running
// sum of its squares from 0 (ctx.hopEnergy, hopCount + 1 entries). Polls cancel before every block and
// reports ctx.reportListening at every 8192nd hop. Returns false when cancelled.
bool buildHopEnvelopes (MeasureContext& ctx);

// From the envelopes, the working values of every microphone: how strongly the reference hears its
// hits (ctx.refHears), its hits of its own (ctx.ownHits) and the share of its energy the other
// microphones cannot explain (ctx.unexplained). Leaves the starting values 1, 99, 1 where too little
// material or too few microphones allow no estimate.
void gatherListeningStatistics (MeasureContext& ctx);

// For one microphone other than the reference, at the start of its turn: refHears, differentSound,
// ownHits and played into ctx.results[track], and its up to 12 strongest hits (timeline samples, at
// least 0.5 s apart, highest score first) into strongHits.
void writeListeningAndStrongHits (MeasureContext& ctx, int32_t track);

} // namespace align
