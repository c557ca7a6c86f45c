#pragma once

// Everything of our ARA stand-in that a plug-in builds on (JUCE side).

#include "ara/HostApi.h"
#include "ara/Model.h"
#include "ara/Streams.h"
#include "ara/Roles.h"
#include "ara/DocumentController.h"
#include "ara/AudioSourceReader.h"
#include "ara/Extensions.h"
#include "ara/Factory.h"
