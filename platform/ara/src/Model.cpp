/*
 * Defines the constructors of the ARA model objects, each storing its parent and host ref.
 * AudioSource also creates the shared SourceReaders for its readers. The SourceReaders methods
 * each take the write lock, so no read is in progress while they drop host readers or change the
 * access, format or alive state.
 */
#include "ara/DocumentController.h"
#include "SourceReaders.h"

namespace ara
{

Document::Document (DocumentController* c) : controller (c) {}
Document::~Document() = default;

AudioSource::AudioSource (Document* d, AudioSourceHostRef ref)
    : document (d),
      hostRef (ref),
      readers (std::make_shared<detail::SourceReaders> (d->getDocumentController()->getHostInterfaces(), ref))
{
}

AudioSource::~AudioSource()
{
    // Normally done by the controller before the hooks' owner frees us; harmless twice.
    readers->sourceDestroyed();
}

AudioModification::AudioModification (AudioSource* s, AudioModificationHostRef ref) : audioSource (s), hostRef (ref) {}
AudioModification::~AudioModification() = default;

RegionSequence::RegionSequence (Document* d, RegionSequenceHostRef ref) : document (d), hostRef (ref) {}
RegionSequence::~RegionSequence() = default;

PlaybackRegion::PlaybackRegion (AudioModification* m, PlaybackRegionHostRef ref) : audioModification (m), hostRef (ref) {}
PlaybackRegion::~PlaybackRegion() = default;

//==============================================================================
namespace detail
{

void SourceReaders::setAccessEnabled (bool enabled)
{
    const ScopedWriteLock sl (lock);
    if (! enabled)
        dropHostReaders();
    // Disabling drops host readers first, under the same lock, so no read sees access enabled with
    // stale readers.
    accessEnabled = enabled;
}

void SourceReaders::formatChanged()
{
    const ScopedWriteLock sl (lock);
    dropHostReaders();
    // Bumping the generation after dropping readers marks readers made earlier as outdated.
    ++formatGeneration;
}

void SourceReaders::sourceDestroyed()
{
    const ScopedWriteLock sl (lock);
    dropHostReaders();
    // Cleared under the write lock, so a read in progress finishes before this state changes.
    alive = false;
}

void SourceReaders::dropHostReaders()
{
    for (auto* reader : readers)
        reader->dropHostReader();
}

} // namespace detail

} // namespace ara
