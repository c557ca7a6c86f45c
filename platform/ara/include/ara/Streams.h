#pragma once

// The host's document archive as JUCE streams. Reading past the end of the archive is no failure
// (the stream just ends); a read or write that the host refuses is, and the stream remembers it:
// failed() stays true, and every later read gives no bytes and every later write fails without
// reaching the host, so a refused archive is never half-read or written with holes.

#include "ara/HostApi.h"

#include <juce_core/juce_core.h>

namespace ara
{

class InputStream final : public juce::InputStream
{
public:
    InputStream (const HostInterfaces& host, ArchiveReaderHostRef archive);

    /** True once the host refused a read. */
    bool failed() const noexcept { return failure; }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return failure || position >= size; } // a refused read ends the stream
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    const HostInterfaces& host;
    ArchiveReaderHostRef archive;
    juce::int64 size = 0;
    juce::int64 position = 0;
    bool failure = false;

    JUCE_DECLARE_NON_COPYABLE (InputStream)
};

class OutputStream final : public juce::OutputStream
{
public:
    OutputStream (const HostInterfaces& host, ArchiveWriterHostRef archive);

    /** True once the host refused a write. */
    bool failed() const noexcept { return failure; }

    void flush() override {}
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* dataToWrite, size_t numberOfBytes) override;

private:
    const HostInterfaces& host;
    ArchiveWriterHostRef archive;
    juce::int64 position = 0;
    bool failure = false;

    JUCE_DECLARE_NON_COPYABLE (OutputStream)
};

/** The host's choice of what to store or restore. This host always stores and restores the whole
    document and passes none (null); the types exist so the hooks keep their usual shape. */
struct StoreObjectsFilter;
struct RestoreObjectsFilter;

} // namespace ara
