#pragma once

// The factory: a configuration names the plug-in and the document controller class; a PlugInEntry
// built from it holds the factory record that the host reads through 'AraF'.
//
// A plug-in defines the global createARAFactory() below, usually as
//
//     const ara::Factory* JUCE_CALLTYPE createARAFactory()
//     {
//         static const MyFactoryConfig config;             // : ara::FactoryConfig<MyController>
//         static const ara::PlugInEntry entry { config };
//         return entry.getFactory();
//     }

#include "ara/DocumentController.h"

namespace ara
{

class FactoryConfigBase
{
public:
    virtual ~FactoryConfigBase() = default;

    virtual juce::String getPlugInName() const = 0;
    virtual juce::String getManufacturerName() const = 0;
    virtual juce::String getInformationUrl() const = 0;
    virtual juce::String getVersion() const = 0;
    virtual juce::String getFactoryId() const = 0;
    virtual juce::String getDocumentArchiveId() const = 0;
    virtual uint32_t getLowestSupportedApiGeneration() const = 0;
    virtual uint32_t getHighestSupportedApiGeneration() const = 0;

    virtual juce::StringArray getCompatibleDocumentArchiveIds() const { return {}; }
    virtual std::vector<int32_t> getAnalyzableContentTypes() const { return {}; }
    virtual uint32_t getSupportedPlaybackTransformationFlags() const { return 0; }
    virtual bool supportsStoringAudioFileChunks() const { return false; }

    /** Makes the plug-in's specialisation for a new controller. */
    virtual DocumentControllerSpecialisation* createSpecialisation (const CreationContext&) const = 0;
};

/** The configuration for the specialisation class T, made as new T (context). */
template <typename Specialisation>
class FactoryConfig : public FactoryConfigBase
{
public:
    DocumentControllerSpecialisation* createSpecialisation (const CreationContext& context) const override
    {
        return new Specialisation (context);
    }
};

/** The factory record of a configuration, with copies of its texts. The configuration must
    outlive the entry. */
class PlugInEntry
{
public:
    explicit PlugInEntry (const FactoryConfigBase& config);

    const Factory* getFactory() const noexcept { return &factory; }
    const FactoryConfigBase& getConfig() const noexcept { return config; }

private:
    const FactoryConfigBase& config;
    std::string plugInName, manufacturerName, informationUrl, version, factoryId, documentArchiveId;
    std::vector<std::string> compatibleIds;
    std::vector<const char*> compatibleIdPointers;
    std::vector<int32_t> contentTypes;
    Factory factory;

    JUCE_DECLARE_NON_COPYABLE (PlugInEntry)
};

} // namespace ara

/** Defined by the plug-in: the process-wide factory record (null: the plug-in has no ARA side). */
const ara::Factory* JUCE_CALLTYPE createARAFactory();
