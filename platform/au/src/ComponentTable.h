#pragma once

#include "au/Component.h"

namespace au
{

/** The component's one table, made on first use with the component's description. */
const ComponentTable* getComponentTable (const ComponentDescription& description);

}
