/*
 * Adapts the host's archive reader and writer callbacks to position-based input and output
 * streams. Each stream tracks its own position and passes it with every host call. A failed host
 * call sets a failure flag that makes every later read or write fail.
 */
#include "ara/Streams.h"

namespace ara
{

InputStream::InputStream (const HostInterfaces& h, ArchiveReaderHostRef a) : host (h), archive (a)
{
    if (host.archiving != nullptr && host.archiving->getArchiveSize != nullptr)
        size = std::max<juce::int64> (0, host.archiving->getArchiveSize (host.archivingContext, archive));
}

int InputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (failure || maxBytesToRead <= 0 || destBuffer == nullptr)
        return 0;

    // Reads stop at the archive end: with size 100, position 90 and maxBytesToRead 32, count is
    // 10.
    const auto count = std::min<juce::int64> (maxBytesToRead, size - position);
    if (count <= 0)
        return 0;

    if (host.archiving->readBytesFromArchive == nullptr
        || ! host.archiving->readBytesFromArchive (host.archivingContext, archive, position, count, static_cast<uint8_t*> (destBuffer)))
    {
        failure = true;
        // The requested range is zeroed so the caller never sees partly filled data.
        std::memset (destBuffer, 0, (size_t) count);
        return 0;
    }

    position += count;
    return (int) count;
}

bool InputStream::setPosition (juce::int64 newPosition)
{
    // Seeking past either end clamps rather than fails: size 100 and newPosition 150 give position
    // 100.
    position = juce::jlimit<juce::int64> (0, size, newPosition);
    return true;
}

//==============================================================================
OutputStream::OutputStream (const HostInterfaces& h, ArchiveWriterHostRef a) : host (h), archive (a) {}

bool OutputStream::setPosition (juce::int64 newPosition)
{
    // Any non-negative position is accepted, even beyond what has been written so far.
    if (newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

bool OutputStream::write (const void* dataToWrite, size_t numberOfBytes)
{
    if (failure)
        return false;
    // Writing zero bytes succeeds without calling the host.
    if (numberOfBytes == 0)
        return true;

    if (dataToWrite == nullptr || host.archiving == nullptr || host.archiving->writeBytesToArchive == nullptr
        || ! host.archiving->writeBytesToArchive (host.archivingContext, archive, position, (int64_t) numberOfBytes,
                                                  static_cast<const uint8_t*> (dataToWrite)))
    {
        // Sticky: once set, every later write returns false at once.
        failure = true;
        return false;
    }

    position += (juce::int64) numberOfBytes;
    return true;
}

} // namespace ara
