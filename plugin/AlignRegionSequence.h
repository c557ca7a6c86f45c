#pragma once

// A track of the host's document (a region sequence) as the document controller makes it: with a
// number that no other sequence of the process is ever given. A sequence made after another was
// destroyed may land at its address; what was made for the gone one (its measurement rows, checks
// and plan entries) carries the number and so never applies to the newcomer.

#include <ara/PlugIn.h>

#include <atomic>
#include <cstdint>

namespace ruduriru
{

class AlignRegionSequence : public ara::RegionSequence
{
public:
    AlignRegionSequence (ara::Document* doc, ara::RegionSequenceHostRef host)
        : ara::RegionSequence (doc, host), serial (nextSerial())
    {
    }

    const uint64_t serial;

private:
    static uint64_t nextSerial() noexcept
    {
        static std::atomic<uint64_t> last { 0 };
        return ++last;
    }

    JUCE_DECLARE_NON_COPYABLE (AlignRegionSequence)
};

// The sequence's number; 0 for none. The controller makes every sequence of its document.
inline uint64_t serialOf (const ara::RegionSequence* sequence) noexcept
{
    return sequence != nullptr ? static_cast<const AlignRegionSequence*> (sequence)->serial : 0;
}

} // namespace ruduriru
