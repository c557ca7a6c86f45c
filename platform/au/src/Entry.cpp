// The component's two exported entry points, compiled into each component with its own description
// (orlith_add_au_component sets the ORLITH_AU_... definitions).

#include "ComponentTable.h"

// Fills a component description from the ORLITH_AU_ definitions and hands it to getComponentTable.
// Both exported functions return the table for that one description, one under the configured
// factory name and one under JuceAUFactory.
#define ORLITH_AU_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
    // Each call fills a fresh description and passes it on; nothing is cached here.
    const au::ComponentTable* componentTable()
    {
        au::ComponentDescription description;
        description.type = au::fourCC (ORLITH_AU_TYPE);
        description.subtype = au::fourCC (ORLITH_AU_SUBTYPE);
        description.manufacturer = au::fourCC (ORLITH_AU_MANUFACTURER_CODE);
        description.version = ORLITH_AU_VERSION;
        description.name = ORLITH_AU_NAME;
        description.manufacturerName = ORLITH_AU_MANUFACTURER;
        return au::getComponentTable (description);
    }
}

// Declared first so that both names get C linkage and default visibility before their definitions.
ORLITH_AU_EXPORT const au::ComponentTable* ORLITH_AU_FACTORY_NAME();
ORLITH_AU_EXPORT const au::ComponentTable* JuceAUFactory();

ORLITH_AU_EXPORT const au::ComponentTable* ORLITH_AU_FACTORY_NAME() { return componentTable(); }
ORLITH_AU_EXPORT const au::ComponentTable* JuceAUFactory()          { return componentTable(); }
