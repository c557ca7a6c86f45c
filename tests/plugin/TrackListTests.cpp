/*
 * Tests how host audio sources become a list of alignment tracks, and the helpers around that
 * step. Regions are grouped into one track per sequence, identified by address and serial. Each
 * track is named by a cleaned raw name, and region times are converted to samples that point into
 * shared audio caches. The tests pin down which changes alter inputsHash, requestHash and
 * planHash, and which differences sameTracks detects. chooseReference picks the reference track,
 * and referenceOverview draws its peak envelope across the span of all tracks.
 */
#include "plugin/TrackList.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ruduriru;

namespace
{
// A one-channel cache whose index 0 holds source sample firstSample; numSamples follows the
// vector's length.
std::shared_ptr<const align::AudioCache> cacheOf (std::vector<float> channel0, int64_t firstSample = 0)
{
    auto c = std::make_shared<align::AudioCache>();
    c->numSamples = (int64_t) channel0.size();
    c->firstSample = firstSample;
    c->channels.push_back (std::move (channel0));
    return c;
}

// Distinct identities for region sequences.
int seqA = 0, seqB = 0;

// Arguments follow the RegionView field order: sequence, its name, order, region name, then start,
// duration and source start in seconds.
RegionView region (const void* sequence, const char* sequenceName, int order, double start = 0.0,
                   double duration = 1.0, double sourceStart = 0.0, const char* regionName = "")
{
    return { sequence, juce::String::fromUTF8 (sequenceName), order, juce::String::fromUTF8 (regionName),
             start, duration, sourceStart };
}

// hasModifications is set by default, and the default rate of 1000 Hz makes 1 s equal 1000
// samples.
SourceView source (std::vector<RegionView> regions, std::shared_ptr<const align::AudioCache> cache = nullptr,
                   double rate = 1000.0)
{
    SourceView s;
    s.cache = std::move (cache);
    s.sampleRate = rate;
    s.hasModifications = true;
    s.regions = std::move (regions);
    return s;
}

// One 640-sample piece at a constant level, so the loudness rule in chooseReference sees exactly
// the given level, and 0 means silence.
align::Track namedTrack (const char* name, float level = 0.0f)
{
    align::Track t;
    t.key = name;
    t.displayName = name;
    align::Piece p;
    p.length = 640;
    p.audio = cacheOf (std::vector<float> (640, level));
    t.pieces.push_back (p);
    return t;
}
} // namespace

TEST (TrackNames, CleaningRemovesTheHostsMarkers)
{
    struct Case { const char* raw; const char* key; };
    // The rules shown by these rows: spaces are trimmed, and a trailing # followed by digits and
    // dots is removed. So is a trailing bracket tag of hex digits and dashes that is at least 10
    // bytes long, and one or two leading digits joined to the name. The # suffix is removed first,
    // so a tag left in front of it stays. A name that would become empty is kept as it is.
    const Case cases[] = {
        { "  Kick In  ", "Kick In" },
        { "Snare Top [0a1b2c3d]", "Snare Top" },
        { "Snare Top [0A-1b-2C]", "Snare Top" },
        { "Snare [ab]", "Snare [ab]" },              // shorter than 10 bytes with its brackets
        { "Snare [0a1b2c3g]", "Snare [0a1b2c3g]" },  // a letter beyond f
        { "Snare [0a1b 2c3d]", "Snare [0a1b 2c3d]" },
        { "Tom #2.1", "Tom" },
        { "#2", "#2" },                              // a number sign as the first byte
        { "Tom #", "Tom #" },
        { "Tom #2a", "Tom #2a" },
        { "01Kick", "Kick" },
        { "1Kick", "Kick" },
        { "1 Kick", "1 Kick" },
        { "123Kick", "123Kick" },
        { "Room [0a1b2c3d] #3", "Room [0a1b2c3d]" },  // the bracket tag is only taken at the end
        { "02Tom [12345678] #4", "Tom [12345678]" },
        { "05Tom #4", "Tom" },
        { "[0123456789abcdef]", "[0123456789abcdef]" }, // cleaning would leave nothing
        { " \tTab", "\tTab" },                        // blanks are spaces only
    };
    for (const auto& c : cases)
        EXPECT_EQ (trackKey (c.raw), c.key) << '"' << c.raw << '"';
}

// The sequence name comes first, then the region name, then Track N, where N is the zero-based
// index plus one.
TEST (TrackNames, RawNameFallsBackToRegionAndThenToTheTrackNumber)
{
    EXPECT_EQ (rawTrackName ("Kick", "take 3", 0), "Kick");
    EXPECT_EQ (rawTrackName ("", "take 3", 0), "take 3");
    EXPECT_EQ (rawTrackName ("", "", 2), "Track 3");
}

// At 1000 Hz, 1.00051 s is 1000.51 samples and rounds to 1001, 0.25 s gives 250, and a duration of
// -3 s is clamped to a length of 0.
TEST (RegionGeometry, RoundsToTheNearestSampleAndNeverGoesNegative)
{
    const auto g = regionSamples (1.00051, 2.0, 0.25, 1000.0);
    EXPECT_EQ (g.position, 1001);
    EXPECT_EQ (g.length, 2000);
    EXPECT_EQ (g.sourceStart, 250);
    EXPECT_EQ (regionSamples (1.0, -3.0, 0.0, 1000.0).length, 0);
}

// Sorting by order (0, 1, 5) puts the nullptr sequence first as Track 1, then Kick, then Snare.
// The Kick source has no cache, so two of the three tracks are ready and allAudio is false.
TEST (BuildTrackList, GroupsRegionsBySequenceSortsByOrderAndCountsReadyTracks)
{
    const auto cache = cacheOf (std::vector<float> (4000, 0.1f), 100);
    const std::vector<SourceView> sources = {
        source ({ region (&seqB, "  Snare #2 ", 5, 0.5, 1.0, 0.2) }, cache, 1000.0),
        source ({ region (&seqA, "", 1, 0.0, 1.0, 0.0, "01Kick"), region (&seqA, "ignored", 1, 2.0, 1.0) }, nullptr, 44100.0),
        source ({ region (nullptr, "", 0), region (nullptr, "", 0, 3.0) }, cache),
    };
    const auto list = buildTrackList (sources);

    ASSERT_EQ (list.tracks.size(), 3u);
    EXPECT_EQ (list.tracks[0].regionSequence, nullptr);
    EXPECT_EQ (list.tracks[0].key, "Track 1");
    EXPECT_EQ (list.tracks[0].pieces.size(), 2u);
    EXPECT_EQ (list.tracks[1].key, "Kick");  // named by the first region met
    EXPECT_EQ (list.tracks[1].pieces.size(), 2u);
    EXPECT_EQ (list.tracks[2].key, "Snare");
    EXPECT_EQ (list.rate, 1000.0);           // the first region's source
    EXPECT_FALSE (list.allAudio);
    EXPECT_EQ (list.readyCount, 2);
    EXPECT_TRUE (list.problemText.isEmpty());

    // Timeline sample t reads cache index t + offset: the region at 0.5 s reads source sample 200,
    // which the cache holds at index 100.
    const auto& snare = list.tracks[2].pieces[0];
    // So offset = 100 - 500 = -400; only position plus offset locates the cached sample.
    EXPECT_EQ (snare.position, 500);
    EXPECT_EQ (snare.position + snare.offset, 100);
    EXPECT_EQ (snare.region, &seqB);
    EXPECT_EQ (snare.audio, cache);
}

// The same too-long source stops being reported once it has no modifications and no regions.
TEST (BuildTrackList, ReportsATooLongSourceOnlyWhileItHasModifications)
{
    auto s = source ({ region (&seqA, "Kick", 0) });
    s.tooLong = true;
    EXPECT_EQ (buildTrackList ({ s }).problemText, tooLongMessage);
    s.hasModifications = false;
    s.regions.clear();
    EXPECT_TRUE (buildTrackList ({ s }).problemText.isEmpty());
}

// Moving a region by 1 ms or raising cacheGeneration changes the hash; renaming the sequence
// leaves it unchanged.
TEST (BuildTrackList, TheInputsHashFollowsCachesAndLayout)
{
    const auto base = source ({ region (&seqA, "Kick", 0, 1.0) });
    const auto hash = buildTrackList ({ base }).inputsHash;
    EXPECT_EQ (buildTrackList ({ base }).inputsHash, hash);

    auto moved = base;
    moved.regions[0].startInPlayback = 1.001;
    EXPECT_NE (buildTrackList ({ moved }).inputsHash, hash);

    auto reread = base;
    reread.cacheGeneration = 1;
    EXPECT_NE (buildTrackList ({ reread }).inputsHash, hash);

    auto renamed = base; // names are not part of the request
    renamed.regions[0].sequenceName = "Bass Drum";
    EXPECT_EQ (buildTrackList ({ renamed }).inputsHash, hash);
}

// A sequence made where a destroyed one was: the same address, another number. It is another track,
// its material is new (measured again, its overview drawn again) and a list of it is another list.
TEST (BuildTrackList, ASequenceAtAFreedSequencesAddressIsAnotherTrack)
{
    // Both sources share seqA's address and differ only in sequenceSerial, 5 against 6.
    auto gone = source ({ region (&seqA, "Kick", 0, 1.0) });
    gone.regions[0].sequenceSerial = 5;
    auto later = gone;
    later.regions[0].sequenceSerial = 6;

    const auto before = buildTrackList ({ gone }), after = buildTrackList ({ later });
    EXPECT_NE (after.inputsHash, before.inputsHash);
    ASSERT_EQ (after.tracks.size(), 1u);
    EXPECT_EQ (after.tracks[0].sequenceSerial, 6u);
    EXPECT_FALSE (sameTracks (before.tracks, after.tracks));

    // Regions of both in one document: two tracks, however their addresses compare.
    auto both = gone;
    // With both serials in one source, grouping uses the serial as well as the address, which
    // gives two tracks.
    both.regions.push_back (later.regions[0]);
    EXPECT_EQ (buildTrackList ({ both }).tracks.size(), 2u);
}

// The rules apply in order. A stored key that matches wins, and among equal keys the later track
// wins. Otherwise a name pattern decides: OH as a word, Overheads, Main Pair or Shot Gun.
// Otherwise the loudest track wins, or the first one if all are silent. A stored name that matches
// nothing, such as Gone, falls through to the patterns.
TEST (ChooseReference, StoredNameThenNamePatternsThenLoudness)
{
    struct Case { std::vector<const char*> names; std::vector<float> levels; const char* stored; int expected; };
    const Case cases[] = {
        { { "Room", "OH L" }, { 0, 0 }, "", 1 },
        { { "Kick", "Overheads" }, { 1, 0 }, "", 1 },
        { { "Kick", "Drum_OH" }, { 1, 0 }, "", 1 },
        { { "Kick", "Kit-oh" }, { 1, 0 }, "", 1 },
        { { "Kick", "John" }, { 0, 0 }, "", 0 },                // "oh" only at the start or after a separator
        { { "Kick", "Main Pair", "Boom" }, { 1, 0, 0 }, "", 1 },
        { { "Kick", "Vox Shot Gun" }, { 1, 0 }, "", 1 },
        { { "Kick", "Snare" }, { 0.1f, 0.3f }, "", 1 },
        { { "Kick", "Snare" }, { 0, 0 }, "", 0 },               // all silent: the first
        { { "Kick", "Snare", "Kick" }, { 0, 0, 0 }, "Kick", 2 }, // the later of two equal keys
        { { "OH", "Snare" }, { 0, 0 }, "Snare", 1 },
        { { "OH", "Snare" }, { 0, 0 }, "Gone", 0 },
    };
    for (const auto& c : cases)
    {
        std::vector<align::Track> tracks;
        for (size_t i = 0; i < c.names.size(); ++i)
            tracks.push_back (namedTrack (c.names[i], c.levels[i]));
        EXPECT_EQ (chooseReference (tracks, c.stored), c.expected) << c.names[0] << ", " << c.names[1] << " stored " << c.stored;
    }
}

// The reference piece covers timeline 5000 to 10999 with offset -5000, so its cache index 1000
// holds timeline sample 6000. The other track widens the span to 0..12000.
TEST (ReferenceOverview, PutsEachPeakInItsBinOfTheWholeSpan)
{
    // Two tracks spanning timeline 0..12000; the reference has one loud sample at 6000.
    std::vector<float> audio (6000, 0.01f);
    audio[1000] = -0.8f;
    align::Track ref;
    align::Piece p;
    p.position = 5000;
    p.length = 6000;
    p.audio = cacheOf (audio);
    p.offset = -5000;
    ref.pieces.push_back (p);
    align::Track other;
    align::Piece q;
    q.position = 0;
    q.length = 12000;
    other.pieces.push_back (q);

    // Index 1 selects ref. Peaks are stored as magnitudes, so -0.8 appears as 0.8, and bins the
    // reference does not reach stay at 0.
    const auto o = referenceOverview ({ other, ref }, 1, 48000.0);
    ASSERT_TRUE (o.drawn);
    EXPECT_EQ (o.lo, 0);
    EXPECT_EQ (o.hi, 12000);
    ASSERT_EQ (o.envelope.size(), (size_t) envelopeSize);
    EXPECT_FLOAT_EQ (o.envelope[600], 0.8f);
    EXPECT_FLOAT_EQ (o.envelope[0], 0.0f);  // nothing of the reference there
    EXPECT_FLOAT_EQ (o.envelope[700], 0.01f);

    // A single track whose only piece has zero length leaves nothing to draw.
    q.length = 0;
    EXPECT_FALSE (referenceOverview ({ align::Track { nullptr, "", {}, 0, {}, { q } } }, 0, 48000.0).drawn);
}

// 1.0002 s and 1.0 s fall in the same millisecond and hash alike, 1.001 s does not, and swapping
// start and end changes the hash.
TEST (Hashes, RequestFollowsTheSelectionInWholeMilliseconds)
{
    const auto h = requestHash (inputsHashSeed, 1.0, 2.0);
    EXPECT_EQ (requestHash (inputsHashSeed, 1.0002, 2.0), h);
    EXPECT_NE (requestHash (inputsHashSeed, 1.001, 2.0), h);
    EXPECT_NE (requestHash (inputsHashSeed, 2.0, 1.0), h);
}

// The all-pass frequency is left out of planHash, while the seed, the mode flag and each entry's
// key, delay and flip are included.
TEST (Hashes, PlanFollowsKeysDelaysFlipsAndModeButNotTheAllPass)
{
    const std::vector<align::PlanEntry> plan = { { "Kick", 12, false, { 100.0, 1.0, 48000.0 } } };
    const auto p = planHash (42, plan, true);

    auto other = plan;
    other[0].allPass.frequency = 300.0;
    EXPECT_EQ (planHash (42, other, true), p);

    EXPECT_NE (planHash (43, plan, true), p);
    EXPECT_NE (planHash (42, plan, false), p);
    other = plan;
    other[0].delay = 13;
    EXPECT_NE (planHash (42, other, true), p);
    other = plan;
    other[0].flip = true;
    EXPECT_NE (planHash (42, other, true), p);
    other = plan;
    other[0].key = "Kic";
    EXPECT_NE (planHash (42, other, true), p);
}

// Each change is applied to a copy and must be detected in both argument orders. A new cache with
// equal samples counts as a change, so caches are compared by identity, not by content.
TEST (TrackList, SameTracksSeesEveryChangeAnExcerptWouldShow)
{
    const auto cache = cacheOf (std::vector<float> (100, 0.5f));
    const auto base = buildTrackList ({ source ({ region (&seqA, "Kick", 0), region (&seqA, "Kick", 0, 2.0) }, cache),
                                        source ({ region (&seqB, "Snare", 1) }, cache) }).tracks;
    ASSERT_EQ (base.size(), 2u);
    EXPECT_TRUE (sameTracks (base, base));

    using Change = std::function<void (std::vector<align::Track>&)>;
    const std::vector<std::pair<const char*, Change>> changes {
        { "a new audio cache with the same samples", [] (auto& t) { t[0].pieces[0].audio = cacheOf (std::vector<float> (100, 0.5f)); } },
        { "a piece moved", [] (auto& t) { t[0].pieces[1].position += 1; } },
        { "a piece's offset", [] (auto& t) { t[1].pieces[0].offset -= 1; } },
        { "a piece longer", [] (auto& t) { t[1].pieces[0].length += 1; } },
        { "a piece's gain", [] (auto& t) { t[0].pieces[0].gain = -1.0f; } },
        { "a piece fewer", [] (auto& t) { t[0].pieces.pop_back(); } },
        { "a track renamed", [] (auto& t) { t[1].key = "Snare 2"; } },
        { "the order", [] (auto& t) { std::swap (t[0], t[1]); } },
        { "a track fewer", [] (auto& t) { t.pop_back(); } },
        { "a track's filter", [] (auto& t) { t[1].allPass.frequency = 90.0; } },
    };

    for (const auto& [what, change] : changes)
    {
        auto other = base;
        change (other);
        EXPECT_FALSE (sameTracks (base, other)) << what;
        EXPECT_FALSE (sameTracks (other, base)) << what;
    }
}
