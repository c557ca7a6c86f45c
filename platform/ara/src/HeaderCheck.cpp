#include "ara/PlugIn.h"
