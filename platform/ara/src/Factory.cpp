/*
 * Builds the factory description the host reads. PlugInEntry copies every config string into
 * std::string members it owns and points the factory's C string fields at them, so those pointers
 * stay valid only while the entry lives. The factory keeps a pointer back to its entry. Its
 * createDocumentController callback follows that pointer to reach the config and create a
 * controller.
 */
#include "ara/Factory.h"

namespace ara
{

namespace
{
    DocumentControllerInstance createDocumentController (const Factory* factory, const HostInterfaces* host,
                                                         const DocumentProperties* properties)
    {
        // A missing factory or entry yields an empty instance rather than a controller.
        if (factory == nullptr || factory->plugInEntry == nullptr)
            return {};
        const auto* entry = static_cast<const PlugInEntry*> (factory->plugInEntry);
        return DocumentController::create (entry->getConfig(), host, properties);
    }
}

PlugInEntry::PlugInEntry (const FactoryConfigBase& c)
    : config (c),
      plugInName (c.getPlugInName().toStdString()),
      manufacturerName (c.getManufacturerName().toStdString()),
      informationUrl (c.getInformationUrl().toStdString()),
      version (c.getVersion().toStdString()),
      factoryId (c.getFactoryId().toStdString()),
      documentArchiveId (c.getDocumentArchiveId().toStdString()),
      contentTypes (c.getAnalyzableContentTypes())
{
    // All strings are stored before any pointer is taken. Pushing while collecting c_str pointers
    // could move the strings on reallocation and leave earlier pointers dangling.
    for (auto& id : c.getCompatibleDocumentArchiveIds())
        compatibleIds.push_back (id.toStdString());
    for (auto& id : compatibleIds)
        compatibleIdPointers.push_back (id.c_str());

    factory.lowestApiGeneration = c.getLowestSupportedApiGeneration();
    factory.highestApiGeneration = c.getHighestSupportedApiGeneration();
    factory.factoryId = factoryId.c_str();
    factory.plugInName = plugInName.c_str();
    factory.manufacturerName = manufacturerName.c_str();
    factory.informationUrl = informationUrl.c_str();
    factory.version = version.c_str();
    factory.documentArchiveId = documentArchiveId.c_str();
    factory.compatibleDocumentArchiveIdCount = (int32_t) compatibleIdPointers.size();
    // An empty list gives a null array with a zero count, not a pointer into an empty vector.
    factory.compatibleDocumentArchiveIds = compatibleIdPointers.empty() ? nullptr : compatibleIdPointers.data();
    factory.analyzableContentTypeCount = (int32_t) contentTypes.size();
    factory.analyzableContentTypes = contentTypes.empty() ? nullptr : contentTypes.data();
    factory.supportedPlaybackTransformationFlags = c.getSupportedPlaybackTransformationFlags();
    factory.supportsStoringAudioFileChunks = c.supportsStoringAudioFileChunks();
    factory.createDocumentController = &createDocumentController;
    // createDocumentController casts this back to PlugInEntry to reach the config.
    factory.plugInEntry = this;
}

} // namespace ara
