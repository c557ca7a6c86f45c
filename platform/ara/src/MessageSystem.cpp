/*
 * Counts live MessageSystemUser objects across the process under one mutex. The first one starts
 * the JUCE GUI message system if none exists yet. The last one shuts it down only if it was
 * started here.
 */
#include "ara/DocumentController.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace ara::detail
{

namespace
{
    std::mutex usersMutex;
    int users = 0;
    bool madeByUs = false;
}

MessageSystemUser::MessageSystemUser()
{
    const std::lock_guard<std::mutex> lock (usersMutex);

    if (users++ == 0)
    {
        // A process that made its own message system (a test program, say) keeps it.
        madeByUs = juce::MessageManager::getInstanceWithoutCreating() == nullptr;
        if (madeByUs)
            juce::initialiseJuce_GUI();
    }
}

MessageSystemUser::~MessageSystemUser()
{
    const std::lock_guard<std::mutex> lock (usersMutex);

    // madeByUs is cleared so a later first user checks again.
    if (--users == 0 && madeByUs)
    {
        juce::shutdownJuce_GUI();
        madeByUs = false;
    }
}

int MessageSystemUser::getUserCount()
{
    const std::lock_guard<std::mutex> lock (usersMutex);
    return users;
}

} // namespace ara::detail
