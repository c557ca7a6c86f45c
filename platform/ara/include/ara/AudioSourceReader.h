#pragma once

// A juce::AudioFormatReader over the host's audio access for one audio source. It reads 32-bit float
// samples through a reader of the host, made when first needed. A read fails (returns false, with
// the asked range of the destination cleared) when the host refuses it, when the source's sample
// access is disabled or when the source has been destroyed: never partial data. Samples outside
// the source read as silence. Disabling sample access or destroying the source waits for a read in
// progress and then drops the host's reader; enabling access again lets the next read make a new one.
//
// Safe to use from any thread, one read at a time per reader; readers of the same source may read
// at once.

#include "ara/Model.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace ara
{

class AudioSourceReader final : public juce::AudioFormatReader
{
public:
    explicit AudioSourceReader (AudioSource* source);
    ~AudioSourceReader() override;

    /** False once the source is gone or while its sample access is disabled. */
    bool isValid() const;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    friend class detail::SourceReaders;

    void dropHostReader();      // with the source's reader lock held for writing

    std::shared_ptr<detail::SourceReaders> shared;
    AudioReaderHostRef hostReader = nullptr;
    int formatGeneration = 0;                // the source's format this reader was made for
    juce::CriticalSection readLock;          // one read at a time on this reader
    std::vector<float> scratch;              // channels the caller did not ask for
    std::vector<float*> channelPointers;

    JUCE_DECLARE_NON_COPYABLE (AudioSourceReader)
};

} // namespace ara
