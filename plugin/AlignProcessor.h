#pragma once

// The host-facing processor of one plug-in instance (one per microphone track). It declares the
// buses and the "bypass" parameter, keeps the small state tree of the host's plug-in state, holds
// the theme, hands the audio thread's work to the ARA playback renderer once the host has bound the
// instance, and serves the editor through AlignEditorHost, forwarding every alignment command to
// the document controller.

#include "plugin/AlignEditorHost.h"
#include "plugin/ThemeState.h"

#include <ara/PlugIn.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace ruduriru
{
class AlignDocumentController;
class AlignPlaybackRenderer;
}

class AlignProcessor : public juce::AudioProcessor,
                       public ara::ProcessorExtension,
                       public AlignEditorHost
{
public:
    AlignProcessor();
    ~AlignProcessor() override;

    //== juce::AudioProcessor ==================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Mono to mono or stereo to stereo, nothing else.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    //== AlignEditorHost (message thread) ======================================
    AlignDisplay getDisplay() const override;
    bool isBoundToHost() const override;
    void setReference (const std::string& name) override;
    void setToLatest (bool toLatest) override;
    void setApply (const std::string& name, bool apply) override;
    void setFlip (const std::string& name, bool flip) override;
    void setTrim (const std::string& name, int trimSamples) override;
    void setChoice (const std::string& name, int choice) override;
    void setSelection (double startSeconds, double endSeconds) override;
    AlignOverlay getOverlay (const std::string& name, int hit) override;
    void setAllPass (const std::string& name, bool on) override;
    void setApplyAll (bool apply) override;
    void exportAligned (const juce::File& folder) override;
    bool isDarkMode() const override;
    void setDarkMode (bool dark) override;
    bool isBypassed() const override;
    void setBypassed (bool bypassed) override;

    // The tree's type, also the element name of the state block's XML.
    static constexpr const char* stateType = "ZUZEDAZUZA";

protected:
    void didBindToARA() noexcept override;

private:
    // The document controller through the editor view, else the playback renderer, else the editor
    // renderer; null while unbound.
    ruduriru::AlignDocumentController* controller() const;

    // The playback renderer as the system's own, or null (audio thread).
    ruduriru::AlignPlaybackRenderer* alignRenderer() noexcept;

    juce::AudioParameterBool* bypass = nullptr;   // owned by the processor's parameter list
    ara::PlaybackRenderer* castRenderer = nullptr;                  // audio thread
    ruduriru::AlignPlaybackRenderer* castResult = nullptr;          // audio thread
    juce::ValueTree state { stateType };
    ThemeState theme;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlignProcessor)
};
