// The ARA factory record that the host reads through the Audio Unit property 'AraF'.

#include "plugin/AlignDocumentController.h"

namespace ruduriru
{
namespace
{
struct AlignFactoryConfig final : ara::FactoryConfig<AlignDocumentController>
{
    juce::String getPlugInName() const override { return "MB Orlith"; }
    juce::String getManufacturerName() const override { return "Marrowby Audio"; }
    juce::String getInformationUrl() const override { return "https://marrowby.audio/orlith"; }
    juce::String getVersion() const override { return ORLITH_VERSION_STRING; }
    juce::String getFactoryId() const override { return juce::String (AlignDocumentController::bundleIdentifier) + ".arafactory"; }
    juce::String getDocumentArchiveId() const override
    {
        return juce::String (AlignDocumentController::bundleIdentifier) + ".aradocumentarchive.1";
    }
    uint32_t getLowestSupportedApiGeneration() const override { return 3; }
    uint32_t getHighestSupportedApiGeneration() const override { return 5; }
    // No compatible archives, no analysable content, no playback transformations, no audio-file chunks:
    // the base's defaults.
};
} // namespace
} // namespace ruduriru

const ara::Factory* JUCE_CALLTYPE createARAFactory()
{
    static const ruduriru::AlignFactoryConfig config;
    static const ara::PlugInEntry entry { config };
    return entry.getFactory();
}
