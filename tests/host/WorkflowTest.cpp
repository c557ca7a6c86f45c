// The workflows end to end with the real plug-in: filled in below once the component builds.

#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#ifndef ORLITH_REAL_COMPONENT
TEST (Workflow, NeedsThePlugIn)
{
    GTEST_SKIP() << "the MB Orlith component is not part of this build";
}
#endif
