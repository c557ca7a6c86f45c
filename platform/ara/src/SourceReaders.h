#pragma once

#include "ara/AudioSourceReader.h"
#include "ara/ReadWriteLock.h"

#include <set>

namespace ara::detail
{

/** What the readers of one audio source share with it. Outlives the source: a reader made by a job
    may still exist after the host destroyed its source, and then only fails.

    lock: held for reading by a read in progress, for writing by whatever changes the state below
    (registration, access changes, the source's format changing or it going away). */
class SourceReaders
{
public:
    SourceReaders (const HostInterfaces& hostInterfaces, AudioSourceHostRef source)
        : host (hostInterfaces), hostRef (source) {}

    /** Sample access switched: a disable drops every host reader before it returns. */
    void setAccessEnabled (bool enabled);
    /** The source's sample rate, channel or sample count changed: readers made before fail. */
    void formatChanged();
    /** The source is being destroyed: drop every host reader; reads fail from now on. */
    void sourceDestroyed();

    ReadWriteLock lock;
    const HostInterfaces host;
    const AudioSourceHostRef hostRef;
    bool alive = true;
    bool accessEnabled = false;
    int formatGeneration = 0;
    std::set<AudioSourceReader*> readers;

private:
    void dropHostReaders();
};

} // namespace ara::detail
