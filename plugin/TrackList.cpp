/*
 * Turns the host's regions into tracks of audio pieces, one track per region sequence, and derives
 * what measuring needs from them. buildTrackList makes the sorted track list with cleaned names
 * and a hash of its inputs, and chooseReference and referenceOverview then work on those tracks by
 * index. requestHash adds the selection to the inputs hash, and planHash adds a plan and the mode
 * to a request hash. A piece's position plus its offset indexes its source's cached samples.
 */
#include "plugin/TrackList.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace ruduriru
{

// Seconds become samples rounded half up: start 1.25 s and duration 0.5 s at 48 kHz give position
// 60000 and length 24000. A negative duration gives length 0, never a negative length.
RegionSamples regionSamples (double startInPlayback, double durationInPlayback, double startInModification, double rate)
{
    const auto a = (int64_t) std::floor (startInPlayback * rate + 0.5);
    const auto b = (int64_t) std::floor (std::max (startInPlayback + durationInPlayback, startInPlayback) * rate + 0.5);
    const auto s = (int64_t) std::floor (startInModification * rate + 0.5);
    return { a, std::max (a, b) - a, s };
}

//==============================================================================
namespace
{
bool isDigit (char c) { return std::isdigit ((unsigned char) c) != 0; }
bool isHexDigit (char c) { return std::isxdigit ((unsigned char) c) != 0; }
bool isLetter (char c) { return std::isalpha ((unsigned char) c) != 0; }

// Only spaces count as blanks; a string of nothing but spaces ends up empty, since both searches
// then find nothing.
void trimBlanks (std::string& s)
{
    const auto end = s.find_last_not_of (' ');
    s.erase (end == std::string::npos ? 0 : end + 1);
    s.erase (0, std::min (s.find_first_not_of (' '), s.size()));
}

std::string utf8 (const juce::String& s) { return s.toStdString(); }
} // namespace

// Uses the sequence name first, then the region name, then a made-up "Track n" counting from 1.
// orderIndex is widened before adding 1 so the largest int32 cannot overflow.
std::string rawTrackName (const juce::String& sequenceName, const juce::String& regionName, int32_t orderIndex)
{
    if (sequenceName.isNotEmpty())
        return utf8 (sequenceName);
    if (regionName.isNotEmpty())
        return utf8 (regionName);
    return "Track " + std::to_string ((int64_t) orderIndex + 1);
}

// Strips, in this order, a trailing hex tag in brackets, a trailing take number and a one- or
// two-digit prefix, trimming spaces after each step. The order matters: "Kick #2 [0a1b2c3d]" loses
// its tag and then its take number to become "Kick".
std::string cleanTrackName (std::string name)
{
    trimBlanks (name);

    // A tag the host appends to keep names unique, like "[0a1b2c3d]".
    if (name.size() >= 3 && name.back() == ']')
    {
        const auto open = name.rfind ('[');
        // At least eight characters, each a hex digit or '-', must sit between the brackets, so
        // "Snare [12]" keeps its tag.
        if (open != std::string::npos && name.size() - open >= 10
            && std::all_of (name.begin() + (std::ptrdiff_t) open + 1, name.end() - 1,
                            [] (char c) { return isHexDigit (c) || c == '-'; }))
        {
            name.erase (open);
            trimBlanks (name);
        }
    }

    // A take or copy number like "#2.1".
    const auto hash = name.rfind ('#');
    // A name that is only "#2" keeps it, as does one with a letter after the '#', e.g. "Tom #A".
    if (hash != std::string::npos && hash != 0 && hash + 1 < name.size()
        && std::all_of (name.begin() + (std::ptrdiff_t) hash + 1, name.end(), [] (char c) { return isDigit (c) || c == '.'; }))
    {
        name.erase (hash);
        trimBlanks (name);
    }

    // A channel number stuck to the name, like "01Kick".
    size_t digits = 0;
    while (digits < name.size() && isDigit (name[digits]))
        ++digits;
    // Only one or two digits followed by a letter are removed, so "01Kick" becomes "Kick" while
    // "808Kick" and "12 Snare" stay as they are.
    if ((digits == 1 || digits == 2) && digits < name.size() && isLetter (name[digits]))
        name.erase (0, digits);

    return name;
}

// Falls back to the raw name when cleaning leaves nothing, e.g. a name of only spaces, so a key is
// empty only when the raw name is.
std::string trackKey (const std::string& rawName)
{
    auto cleaned = cleanTrackName (rawName);
    return cleaned.empty() ? rawName : cleaned;
}

//==============================================================================
bool sameTracks (const std::vector<align::Track>& a, const std::vector<align::Track>& b)
{
    // Pieces match only when they point at the same region and the same cached audio object;
    // sample contents are not compared.
    const auto samePiece = [] (const align::Piece& x, const align::Piece& y)
    {
        return x.region == y.region && x.position == y.position && x.length == y.length && x.offset == y.offset
            && x.gain == y.gain && x.audio == y.audio;
    };
    const auto sameTrack = [&] (const align::Track& x, const align::Track& y)
    {
        return x.regionSequence == y.regionSequence && x.sequenceSerial == y.sequenceSerial && x.key == y.key && x.displayName == y.displayName
            && x.order == y.order && x.allPass.frequency == y.allPass.frequency && x.allPass.q == y.allPass.q
            && x.allPass.sampleRate == y.allPass.sampleRate
            && std::equal (x.pieces.begin(), x.pieces.end(), y.pieces.begin(), y.pieces.end(), samePiece);
    };
    // Tracks compare position by position, so the same tracks in another order count as different,
    // and lists of different lengths always do.
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), sameTrack);
}

//==============================================================================
TrackList buildTrackList (const std::vector<SourceView>& sources)
{
    TrackList list;
    auto& h = list.inputsHash;

    for (const auto& source : sources)
    {
        // Any source that is too long and has modifications sets the single problem message;
        // sources without modifications never do.
        if (source.tooLong && source.hasModifications)
            list.problemText = tooLongMessage;

        // Each source's cache generation enters the hash even when the source has no regions, so a
        // new cache generation changes the hash.
        h = fold (h, source.cacheGeneration);

        for (const auto& region : source.regions)
        {
            // The list's rate is the source rate of the first region seen; later sources' rates
            // are not compared with it.
            if (list.rate == 0.0)
                list.rate = source.sampleRate;

            const auto g = regionSamples (region.startInPlayback, region.durationInPlayback,
                                          region.startInModification, source.sampleRate);
            align::Piece piece;
            piece.region = region.regionSequence;
            piece.position = g.position;
            piece.length = g.length;
            // The offset is chosen so that position plus offset indexes the cache. With position
            // 48000, sourceStart 96000 and firstSample 0, the offset is 48000, and timeline sample
            // 48000 + j reads cache sample 96000 + j.
            piece.offset = g.sourceStart - g.position - (source.cache != nullptr ? source.cache->firstSample : 0);
            piece.gain = 1.0f;
            piece.audio = source.cache;

            // A track is one sequence, known by its address and serial together, so pieces of the
            // same sequence gather on one track in the order they arrive.
            auto track = std::find_if (list.tracks.begin(), list.tracks.end(),
                                       [&] (const align::Track& t)
                                       {
                                           return t.regionSequence == region.regionSequence && t.sequenceSerial == region.sequenceSerial;
                                       });
            if (track == list.tracks.end())
            {
                align::Track t;
                t.regionSequence = region.regionSequence;
                t.sequenceSerial = region.sequenceSerial;
                t.order = region.regionSequence != nullptr ? region.orderIndex : 0;
                t.key = trackKey (rawTrackName (region.sequenceName, region.regionName, t.order));
                t.displayName = juce::String::fromUTF8 (t.key.c_str(), (int) t.key.size());
                t.allPass = {};
                list.tracks.push_back (std::move (t));
                track = list.tracks.end() - 1;
            }
            track->pieces.push_back (std::move (piece));

            if (source.cache == nullptr)
                list.allAudio = false;

            // And the sequence's number: one made later at a freed sequence's address is new material.
            h = fold (h, region.regionSequence);
            h = fold (h, region.sequenceSerial);
            h = fold (h, g.position);
            h = fold (h, g.length);
            h = fold (h, g.sourceStart);
        }
    }

    // std::sort is not stable, so tracks with equal order may come out in either order.
    std::sort (list.tracks.begin(), list.tracks.end(),
               [] (const align::Track& a, const align::Track& b) { return a.order < b.order; });

    // A track is ready when every piece has cached audio; each track holds at least one piece,
    // since it is only ever made along with one.
    list.readyCount = (int32_t) std::count_if (list.tracks.begin(), list.tracks.end(), [] (const align::Track& t)
    {
        return std::all_of (t.pieces.begin(), t.pieces.end(), [] (const align::Piece& p) { return p.audio != nullptr; });
    });
    return list;
}

//==============================================================================
double trackLoudness (const align::Track& track)
{
    // Sums the energy of every 64th sample of the first channel across the pieces, skipping
    // samples outside the cache. The result is only good for comparing tracks.
    double energy = 0.0;
    for (const auto& piece : track.pieces)
    {
        if (piece.audio == nullptr || piece.audio->channels.empty() || piece.length <= 0)
            continue;
        const auto& samples = piece.audio->channels[0];
        const auto available = std::min (piece.audio->numSamples, (int64_t) samples.size());
        for (int64_t j = 0; j < piece.length; j += 64)
        {
            const auto index = piece.position + piece.offset + j;
            if (index >= 0 && index < available)
                energy += (double) samples[(size_t) index] * (double) samples[(size_t) index];
        }
    }
    return energy;
}

// Picks, in order, the stored name (searched from the end, so the later of two equal keys wins),
// then the first overhead-like name, then the first main-pair-like name, then the loudest track.
// With no tracks it returns 0, an index no track has.
int32_t chooseReference (const std::vector<align::Track>& tracks, const std::string& storedName)
{
    const auto count = (int32_t) tracks.size();

    if (! storedName.empty())
        for (int32_t i = count; --i >= 0;)
            if (tracks[(size_t) i].key == storedName)
                return i;

    auto firstMatching = [&] (auto matches) -> int32_t
    {
        for (int32_t i = 0; i < count; ++i)
            if (matches (tracks[(size_t) i].displayName.toLowerCase()))
                return i;
        return -1;
    };

    const auto overhead = firstMatching ([] (const juce::String& n)
    {
        // Names are lowered first, so "OH L" matches through the "oh" prefix.
        return n.contains ("overhead") || n.startsWith ("oh") || n.contains (" oh") || n.contains ("_oh") || n.contains ("-oh");
    });
    if (overhead >= 0)
        return overhead;

    const auto mainPair = firstMatching ([] (const juce::String& n)
    {
        return n.contains ("boom") || n.contains ("shotgun") || n.contains ("shot gun") || n.startsWith ("main") || n.contains (" main");
    });
    if (mainPair >= 0)
        return mainPair;

    int32_t loudest = 0;
    double best = -1.0;
    for (int32_t i = 0; i < count; ++i)
    {
        const auto e = trackLoudness (tracks[(size_t) i]);
        // The comparison is strictly greater, so among equally loud tracks the first is kept, and
        // all-silent tracks give index 0.
        if (e > best)
        {
            best = e;
            loudest = i;
        }
    }
    return loudest;
}

ReferenceOverview referenceOverview (const std::vector<align::Track>& tracks, int32_t referenceIndex, double rate)
{
    ReferenceOverview overview;
    auto lo = std::numeric_limits<int64_t>::max();
    // With no pieces, hi stays below lo, so the overview is not drawn.
    int64_t hi = 0;
    for (const auto& t : tracks)
        for (const auto& p : t.pieces)
        {
            lo = std::min (lo, p.position);
            hi = std::max (hi, p.position + p.length);
        }

    if (! (hi - lo > 0 && rate > 0.0) || referenceIndex < 0 || (size_t) referenceIndex >= tracks.size())
        return overview;

    overview.drawn = true;
    overview.lo = lo;
    overview.hi = hi;
    overview.envelope.assign ((size_t) envelopeSize, 0.0f);
    const double binWidth = (double) (hi - lo) / (double) envelopeSize;

    for (const auto& p : tracks[(size_t) referenceIndex].pieces)
    {
        if (p.audio == nullptr || p.audio->channels.empty() || p.length <= 0)
            continue;
        const auto& samples = p.audio->channels[0];
        const auto available = std::min (p.audio->numSamples, (int64_t) samples.size());
        for (int64_t j = 0; j < p.length; j += 8)
        {
            const auto index = p.position + p.offset + j;
            if (index < 0 || index >= available)
                continue;
            // A sample's timeline position maps to a bin by its distance from lo divided by
            // binWidth, clamped to the last bin. Each bin keeps the peak absolute value of every
            // 8th sample that falls in it.
            const auto bin = (size_t) std::min ((double) (envelopeSize - 1), (double) (p.position + j - lo) / binWidth);
            overview.envelope[bin] = std::max (overview.envelope[bin], std::abs (samples[(size_t) index]));
        }
    }
    return overview;
}

//==============================================================================
uint64_t requestHash (uint64_t inputsHash, double selectionStart, double selectionEnd)
{
    // The selection enters in whole milliseconds, so 1.0004 s and 1.0 s give the same hash.
    auto r = fold (inputsHash, (int64_t) std::llround (1000.0 * selectionStart));
    return fold (r, (int64_t) std::llround (1000.0 * selectionEnd));
}

uint64_t planHash (uint64_t measurementRequestHash, const std::vector<align::PlanEntry>& plan, bool toLatest)
{
    auto p = measurementRequestHash * hashPrime;
    for (const auto& e : plan)
    {
        // Key bytes are folded as unsigned, so the hash of a UTF-8 name does not depend on whether
        // char is signed.
        for (const char byte : e.key)
            p = fold (p, (uint64_t) (unsigned char) byte);
        p = fold (p, e.delay);
        // Both flip states fold a value, 7 or 3, so the hash tells a flipped entry from a plain
        // one; the mode at the end likewise folds 1 or 2.
        p = fold (p, (uint64_t) (e.flip ? 7 : 3));
    }
    return fold (p, (uint64_t) (toLatest ? 1 : 2));
}

} // namespace ruduriru
