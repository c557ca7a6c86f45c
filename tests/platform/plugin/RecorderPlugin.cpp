// A plug-in built only for the tests: a processor and a document controller that record what reaches
// them (with the thread it arrived on) and answer questions through the headless command property.

#include "au/PluginHooks.h"
#include "ara/PlugIn.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace
{

// The kernel thread id, taken the same way the tests take it, so the two can be compared.
long threadId() { return (long) syscall (SYS_gettid); }

/** Everything that reached the plug-in, process-wide, each line prefixed by the thread's id. */
class EventLog
{
public:
    // Locked because events arrive from the audio thread, the message thread and whichever thread
    // sends commands.
    void add (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (juce::String (threadId()) + " " + line);
    }

    // Returns everything logged since the last take and empties the log, so each "events" command
    // sees only new events. An empty log gives an empty string.
    juce::String take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto text = lines.joinIntoString ("\n");
        lines.clear();
        return text;
    }

private:
    std::mutex mutex;
    juce::StringArray lines;
};

EventLog& events()
{
    // A function-local static, built on first use and shared by every processor and controller in
    // the process.
    static EventLog log;
    return log;
}

//==============================================================================
class RecorderRenderer final : public ara::PlaybackRenderer
{
public:
    using ara::PlaybackRenderer::PlaybackRenderer;

    void prepareToPlay (double rate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision, ara::AlwaysNonRealtime) override
    {
        sampleRate = rate;
        // Eight channels, because processBlock never reads more than 8 channels of a source. The
        // channel count the host passes is only logged.
        scratch.setSize (8, maximumSamplesPerBlock);
        events().add ("renderer prepareToPlay " + juce::String (rate) + " " + juce::String (maximumSamplesPerBlock)
                      + " " + juce::String (numChannels));
    }

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& position) noexcept override
    {
        // Stored before the playing check, so a render with the transport stopped still reports
        // its realtime flag.
        lastRealtime = realtime == juce::AudioProcessor::Realtime::yes;
        // Cleared first so that regions are added onto silence and every frame no region covers
        // stays zero.
        buffer.clear();
        if (! position.getIsPlaying())
            return true;

        // A playhead without a sample position is treated as frame 0.
        const auto pos = (juce::int64) position.getTimeInSamples().orFallback (0);
        const auto n = buffer.getNumSamples();
        bool success = true;

        for (auto* region : getPlaybackRegions())
        {
            auto* source = region->getAudioSource();
            // One reader per source, made on first use and reused in later blocks. operator[]
            // inserts an empty entry that the next line fills.
            auto& reader = readers[source];
            if (reader == nullptr)
                reader = std::make_unique<ara::AudioSourceReader> (source);

            const auto s = (juce::int64) std::llround (region->getStartInPlaybackTime() * sampleRate);
            const auto e = s + (juce::int64) std::llround (region->getDurationInPlaybackTime() * sampleRate);
            // [a, b) is where the region [s, e) overlaps this block [pos, pos + n). For a region
            // at 300..1300 and a 256-frame block at 256, a = 300, b = 512, and 212 frames go to
            // buffer offset 44.
            const auto a = std::max (s, pos);
            const auto b = std::min (e, pos + n);
            if (a >= b)
                continue;

            const auto channels = std::min (8, source->getChannelCount());
            const auto count = (int) (b - a);
            // The offset into the region plus the region's start inside its audio modification. In
            // the example above, a - s = 0, so the read starts at the modification start.
            const auto sourceStart = a - s + (juce::int64) std::llround (region->getStartInModificationTime() * sampleRate);
            if (channels < 1 || ! reader->read (scratch.getArrayOfWritePointers(), channels, sourceStart, count))
            {
                // A failed read marks the block as failed, but the remaining regions are still
                // rendered.
                success = false;
                continue;
            }
            for (int o = 0; o < buffer.getNumChannels(); ++o)
                buffer.addFrom (o, (int) (a - pos), scratch, std::min (o, channels - 1), 0, count);
        }
        return success;
    }

    // Atomic because the render thread writes it while the command thread reads it.
    std::atomic<bool> lastRealtime { true };

private:
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> scratch;
    std::map<ara::AudioSource*, std::unique_ptr<ara::AudioSourceReader>> readers;
};

//==============================================================================
juce::String nameOf (const ara::AudioSource* s) { return s->hasName() ? s->getName() : juce::String ("(unnamed)"); }

class RecorderController final : public ara::DocumentControllerSpecialisation
{
public:
    // Construction and destruction are logged, so the tests can see when the host creates and
    // releases the controller.
    explicit RecorderController (const ara::CreationContext& context) : ara::DocumentControllerSpecialisation (context)
    {
        events().add ("controller created");
    }

    ~RecorderController() override { events().add ("controller destroyed"); }

    // Written into each stored archive and set again from a restored one. The setArchiveNote and
    // archiveNote commands set and read it.
    juce::String archiveNote;

protected:
    // This override and each creation hook below log an event, then leave the work to the base
    // class. The tests thus see the order of the host's calls without the document changing.
    ara::Document* doCreateDocument() override
    {
        events().add ("doCreateDocument");
        return ara::DocumentControllerSpecialisation::doCreateDocument();
    }

    void willBeginEditing (ara::Document*) override { events().add ("willBeginEditing"); }
    void didEndEditing (ara::Document*) override    { events().add ("didEndEditing"); }

    ara::AudioSource* doCreateAudioSource (ara::Document* d, ara::AudioSourceHostRef r) override
    {
        events().add ("doCreateAudioSource");
        return ara::DocumentControllerSpecialisation::doCreateAudioSource (d, r);
    }
    void didUpdateAudioSourceProperties (ara::AudioSource* s) override
    {
        events().add ("didUpdateAudioSourceProperties " + nameOf (s) + " " + juce::String (s->getSampleCount()));
    }
    void doUpdateAudioSourceContent (ara::AudioSource* s, ara::ContentUpdateScopes scopes) override
    {
        // The scopes are logged as 1 or 0 for whether they affect samples.
        events().add ("doUpdateAudioSourceContent " + nameOf (s) + " samples=" + juce::String ((int) scopes.affectSamples()));
    }
    void didEnableAudioSourceSamplesAccess (ara::AudioSource* s, bool enable) override
    {
        // Logs both the requested state and the source's own flag as it stands during this
        // callback.
        events().add ("didEnableAudioSourceSamplesAccess " + nameOf (s) + " " + juce::String ((int) enable)
                      + " flag=" + juce::String ((int) s->isSampleAccessEnabled()));
    }
    void willDestroyAudioSource (ara::AudioSource* s) override { events().add ("willDestroyAudioSource " + nameOf (s)); }

    ara::AudioModification* doCreateAudioModification (ara::AudioSource* s, ara::AudioModificationHostRef r) override
    {
        events().add ("doCreateAudioModification " + nameOf (s));
        return ara::DocumentControllerSpecialisation::doCreateAudioModification (s, r);
    }
    void willDestroyAudioModification (ara::AudioModification* m) override { events().add ("willDestroyAudioModification " + m->getName()); }

    ara::RegionSequence* doCreateRegionSequence (ara::Document* d, ara::RegionSequenceHostRef r) override
    {
        events().add ("doCreateRegionSequence");
        return ara::DocumentControllerSpecialisation::doCreateRegionSequence (d, r);
    }
    void willDestroyRegionSequence (ara::RegionSequence* s) override { events().add ("willDestroyRegionSequence " + s->getName()); }

    ara::PlaybackRegion* doCreatePlaybackRegion (ara::AudioModification* m, ara::PlaybackRegionHostRef r) override
    {
        events().add ("doCreatePlaybackRegion " + m->getName());
        return ara::DocumentControllerSpecialisation::doCreatePlaybackRegion (m, r);
    }
    void didUpdatePlaybackRegionProperties (ara::PlaybackRegion* r) override
    {
        events().add ("didUpdatePlaybackRegionProperties " + r->getName() + " " + juce::String (r->getStartInPlaybackTime()));
    }
    void willDestroyPlaybackRegion (ara::PlaybackRegion* r) override { events().add ("willDestroyPlaybackRegion " + r->getName()); }

    bool doStoreObjectsToStream (ara::OutputStream& stream, const ara::StoreObjectsFilter*) override
    {
        events().add ("doStoreObjectsToStream");
        // Writes the marker integer and then the note. The && stops at the first failed write and
        // reports failure.
        return stream.writeInt (0x52454331) && stream.writeString (archiveNote);
    }

    bool doRestoreObjectsFromStream (ara::InputStream& stream, const ara::RestoreObjectsFilter*) override
    {
        // Both values are read before the stream is checked, so failed() covers a failure in
        // either read.
        const auto magic = stream.readInt();
        const auto note = stream.readString();
        events().add ("doRestoreObjectsFromStream failed=" + juce::String ((int) stream.failed()));
        if (stream.failed())
            return false;
        // A readable archive with a different marker still counts as restored, but keeps the
        // current note.
        if (magic == 0x52454331)
            archiveNote = note;
        return true;
    }

    ara::PlaybackRenderer* doCreatePlaybackRenderer() override
    {
        events().add ("doCreatePlaybackRenderer");
        // The playback renderer is the only role replaced. The editor renderer and editor view
        // below come from the base class.
        return new RecorderRenderer (getDocumentController());
    }
    ara::EditorRenderer* doCreateEditorRenderer() override
    {
        events().add ("doCreateEditorRenderer");
        return ara::DocumentControllerSpecialisation::doCreateEditorRenderer();
    }
    ara::EditorView* doCreateEditorView() override
    {
        events().add ("doCreateEditorView");
        return ara::DocumentControllerSpecialisation::doCreateEditorView();
    }
};

class RecorderFactoryConfig final : public ara::FactoryConfig<RecorderController>
{
public:
    juce::String getPlugInName() const override        { return "Recorder"; }
    juce::String getManufacturerName() const override  { return "Orlith Tests"; }
    juce::String getInformationUrl() const override    { return "https://example.invalid/recorder"; }
    juce::String getVersion() const override           { return "1.0.0"; }
    juce::String getFactoryId() const override         { return "invalid.example.recorder.arafactory"; }
    juce::String getDocumentArchiveId() const override { return "invalid.example.recorder.aradocumentarchive.1"; }
    // The host may use any ARA API generation from 3 through 5 with this factory.
    uint32_t getLowestSupportedApiGeneration() const override  { return 3; }
    uint32_t getHighestSupportedApiGeneration() const override { return 5; }
};

//==============================================================================
/** A small editor that paints a known picture: the left half one colour, the right half another, and
    two marks in the top-left corner once its pending update and its timer have run. It opens at the
    size its processor kept and keeps its size there when it is deleted, as a plug-in window does.
    A click on it is logged with where it landed. */
class RecorderEditor final : public juce::AudioProcessorEditor,
                             private juce::Timer,
                             private juce::AsyncUpdater
{
public:
    // Packed ARGB values as juce::Colour takes them. They are public so code outside the editor
    // can compare captured pixels against them.
    static constexpr juce::uint32 leftColour = 0xff204080, rightColour = 0xffc03010;
    static constexpr juce::uint32 updateMarkColour = 0xffffd000, tickMarkColour = 0xff00c040;
    static constexpr juce::uint32 gestureMarkColour = 0xff8000ff;
    // The three marks are squares of this size along the top edge: the update mark at x 0, the
    // tick mark at x 16, the gesture mark at x 32.
    static constexpr int markSize = 16;

    // Both references point into the processor. The size is written back when the editor closes,
    // and the busy time is read on every tick, so a change applies without reopening the editor.
    RecorderEditor (juce::AudioProcessor& owner, juce::Point<int>& keptSize, const int& busyMillisecondsPerTick)
        : juce::AudioProcessorEditor (owner), size (keptSize), busyMilliseconds (busyMillisecondsPerTick)
    {
        setResizeLimits (200, 100, 1000, 800);
        setSize (size.x, size.y);
        // The update mark appears only after the message loop handles this update, and the tick
        // mark only after the 50 ms timer fires. Both therefore need the message thread to be
        // running.
        triggerAsyncUpdate();
        startTimer (50);
        events().add ("editor created " + juce::String (getWidth()) + "x" + juce::String (getHeight()));
    }

    ~RecorderEditor() override
    {
        stopTimer();
        // Saving the size into the processor makes the next editor open at the size this one had.
        size = { getWidth(), getHeight() };
        events().add ("editor destroyed " + juce::String (getWidth()) + "x" + juce::String (getHeight()));
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (leftColour));
        g.setColour (juce::Colour (rightColour));
        // The right half starts at width / 2, so a width of 321 gives a 160-pixel left half and a
        // 161-pixel right half.
        g.fillRect (getLocalBounds().withTrimmedLeft (getWidth() / 2));
        if (updated)
        {
            g.setColour (juce::Colour (updateMarkColour));
            g.fillRect (0, 0, markSize, markSize);
        }
        if (ticked)
        {
            g.setColour (juce::Colour (tickMarkColour));
            g.fillRect (markSize, 0, markSize, markSize);
        }
        if (gestures > 0)
        {
            g.setColour (juce::Colour (gestureMarkColour));
            g.fillRect (2 * markSize, 0, markSize, markSize);
        }
    }

    // A gesture made in this editor (the "markEditor" command); answers how many it has had.
    int mark()
    {
        repaint();
        // Returns 1 on the first call. Any count above zero shows the gesture mark on the next
        // paint.
        return ++gestures;
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        // e.x and e.y are relative to the editor.
        events().add ("editor clicked at " + juce::String (e.x) + "," + juce::String (e.y));
    }

private:
    void handleAsyncUpdate() override { updated = true; repaint(); }
    void timerCallback() override
    {
        if (busyMilliseconds > 0)
        {
            // A long piece of work on the message thread, then a question to the X server (where the
            // pointer is, as a tooltip's timer asks): while Xlib waits for the answer it also takes
            // the events that arrived meanwhile off the connection.
            juce::Thread::sleep (busyMilliseconds);
            juce::ignoreUnused (juce::Desktop::getMousePosition());
        }
        ticked = true;
        repaint();
    }

    juce::Point<int>& size;
    const int& busyMilliseconds;
    bool updated = false, ticked = false;
    int gestures = 0;
};

//==============================================================================
class RecorderProcessor final : public juce::AudioProcessor,
                                public ara::ProcessorExtension,
                                private juce::Timer
{
public:
    RecorderProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter (bypass = new juce::AudioParameterBool (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        // The 10 ms timer's tick count and last thread are read back by the "timer" command.
        startTimer (10);
        events().add ("processor created");
    }

    ~RecorderProcessor() override
    {
        stopTimer();
        events().add ("processor destroyed");
    }

    const juce::String getName() const override { return "Recorder"; }
    void prepareToPlay (double rate, int block) override
    {
        events().add ("prepareToPlay " + juce::String (rate) + " " + juce::String (block));
        // Passes the output channel count and precision to the ARA renderer, which logs its own
        // prepareToPlay after this one.
        prepareToPlayForARA (rate, block, getMainBusNumOutputChannels(), getProcessingPrecision());
    }
    void releaseResources() override { releaseResourcesForARA(); }

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::AudioPlayHead::PositionInfo position;
        if (auto* head = getPlayHead())
            position = head->getPosition().orFallback (juce::AudioPlayHead::PositionInfo());

        // When bound, the ARA renderer writes the whole buffer, and isNonRealtime (set by the
        // host's offline mode) picks the realtime flag. Unbound, input passes through and only
        // outputs beyond the inputs are cleared.
        if (isBoundToARA())
            processBlockForARA (buffer, isNonRealtime() ? Realtime::no : Realtime::yes, position);
        else
            for (int c = getTotalNumInputChannels(); c < getTotalNumOutputChannels(); ++c)
                buffer.clear (c, 0, buffer.getNumSamples());
    }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        const auto out = layout.getMainOutputChannelSet();
        // Only mono or stereo is accepted, with the input matching the output.
        return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
            && layout.getMainInputChannelSet() == out;
    }

    double getTailLengthSeconds() const override { return 0.25; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }
    juce::AudioProcessorEditor* createEditor() override
    {
        // With withEditor false, this returns null and hasEditor reports false, so the two agree.
        return withEditor ? new RecorderEditor (*this, editorSize, editorBusyMilliseconds) : nullptr;
    }
    bool hasEditor() const override { return withEditor; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override
    {
        // The saved state is only the note, stored as an attribute of a RECORDER element.
        juce::XmlElement xml ("RECORDER");
        xml.setAttribute ("note", note);
        copyXmlToBinary (xml, destination);
    }

    void setStateInformation (const void* data, int size) override
    {
        // Data that is not a RECORDER element is ignored and leaves the note unchanged.
        if (auto xml = getXmlFromBinary (data, size); xml != nullptr && xml->hasTagName ("RECORDER"))
            note = xml->getStringAttribute ("note");
    }

    void didBindToARA() noexcept override
    {
        events().add (juce::String ("didBindToARA playback=") + (getPlaybackRenderer() != nullptr ? "1" : "0")
                      + " editorRenderer=" + (getEditorRenderer() != nullptr ? "1" : "0")
                      + " editorView=" + (getEditorView() != nullptr ? "1" : "0"));
    }

    RecorderController* controller() const
    {
        // Null while the processor is not bound, which performCommand checks before any controller
        // operation.
        return ara::DocumentControllerSpecialisation::getSpecialisedDocumentController<RecorderController> (getDocumentController());
    }

    // Returns the first source with a matching name, or null when no source matches or no
    // controller is bound.
    ara::AudioSource* findSource (const juce::String& name) const
    {
        if (auto* dc = getDocumentController())
            for (auto* source : dc->getDocument()->getAudioSources())
                if (source->getName() == name)
                    return source;
        return nullptr;
    }

    juce::String note;
    bool withEditor = true;
    int editorBusyMilliseconds = 0;     // of each of the editor's timer ticks (message thread only)
    juce::Point<int> editorSize { 320, 180 };
    // Kept between commands, so a later readKept can read through a reader made before the
    // document changed.
    std::unique_ptr<ara::AudioSourceReader> keptReader;
    // Atomic because the timer callback writes these while a command may be reading them.
    std::atomic<int> ticks { 0 };
    std::atomic<long> tickThread { 0 };

private:
    void timerCallback() override
    {
        ++ticks;
        tickThread = threadId();
    }

    juce::AudioParameterBool* bypass = nullptr;
};

/** "ok" and the first channel's values, or "failed" and whether the destination was left silent. */
juce::String readText (ara::AudioSourceReader& reader, juce::int64 start, int count)
{
    // At least one channel and one sample, so a zero count or a reader without channels still gets
    // a buffer. Every sample is set to 99 first, to show whether a failed read cleared the
    // destination.
    juce::AudioBuffer<float> buffer (std::max (1, (int) reader.numChannels), std::max (1, count));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 99.0f, buffer.getNumSamples());

    if (! reader.read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, count))
    {
        bool silent = true;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            silent = silent && buffer.findMinMax (c, 0, count).getLength() == 0.0f && buffer.getSample (c, 0) == 0.0f;
        return juce::String ("failed silent=") + (silent ? "1" : "0");
    }

    juce::String text ("ok");
    char number[32];
    for (int i = 0; i < count; ++i)
    {
        // Each value is printed in at most six significant digits, for example 0.503 as " 0.503".
        std::snprintf (number, sizeof (number), " %.6g", (double) buffer.getSample (0, i));
        text << number;
    }
    return text;
}

} // namespace

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RecorderProcessor();
}

const ara::Factory* JUCE_CALLTYPE createARAFactory()
{
    // Function-local statics, built once, so the returned factory pointer stays valid for the rest
    // of the process.
    static const RecorderFactoryConfig config;
    static const ara::PlugInEntry entry { config };
    return entry.getFactory();
}

au::CommandReply au::performCommand (juce::AudioProcessor& processor, const juce::String& operation,
                                     const juce::StringArray& arguments)
{
    // A reference dynamic_cast throws std::bad_cast if the processor is not a RecorderProcessor.
    auto& p = dynamic_cast<RecorderProcessor&> (processor);
    // juce::StringArray returns an empty string for an index out of range, so a missing argument
    // reads as "" and as 0 when converted to a number.
    auto argument = [&] (int i) { return arguments[i]; };

    // Empties the log, so each call returns only the events since the previous call.
    if (operation == "events")     return { true, events().take() };
    if (operation == "threadId")   return { true, juce::String (threadId()) };
    if (operation == "timer")      return { true, juce::String (p.ticks.load()) + " " + juce::String (p.tickThread.load()) };
    if (operation == "note")       return { true, p.note };
    if (operation == "setNote")    { p.note = argument (0); return { true, {} }; }
    if (operation == "setHasEditor") { p.withEditor = argument (0) != "0"; return { true, {} }; }
    if (operation == "setEditorSize") { p.editorSize = { argument (0).getIntValue(), argument (1).getIntValue() }; return { true, {} }; }
    // The busy time is clamped to 0 through 1000 ms, so a bad argument cannot stall the message
    // thread for longer.
    if (operation == "setEditorBusy") { p.editorBusyMilliseconds = juce::jlimit (0, 1000, argument (0).getIntValue()); return { true, {} }; }
    if (operation == "editorSize")
    {
        if (auto* editor = p.getActiveEditor())
            return { true, juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight()) };
        return { false, "no editor is open" };
    }
    if (operation == "markEditor")
    {
        if (auto* editor = dynamic_cast<RecorderEditor*> (p.getActiveEditor()))
            return { true, "gesture " + juce::String (editor->mark()) };
        return { false, "no editor is open" };
    }
    if (operation == "nonRealtime") return { true, juce::String ((int) p.isNonRealtime()) };
    if (operation == "roles")
        return { true, juce::String ("bound=") + (p.isBoundToARA() ? "1" : "0")
                     + " playback=" + (p.getPlaybackRenderer() != nullptr ? "1" : "0")
                     + " editorRenderer=" + (p.getEditorRenderer() != nullptr ? "1" : "0")
                     + " editorView=" + (p.getEditorView() != nullptr ? "1" : "0") };
    if (operation == "rendererRealtime")
        if (auto* renderer = p.getPlaybackRenderer<RecorderRenderer>())
            return { true, juce::String ((int) renderer->lastRealtime.load()) };
    if (operation == "regions")
    {
        juce::StringArray names;
        if (auto* renderer = p.getPlaybackRenderer())
            for (auto* region : renderer->getPlaybackRegions())
                names.add (region->getName());
        // Comma-separated names of the renderer's regions, or an empty string when no playback
        // renderer exists.
        return { true, names.joinIntoString (",") };
    }

    if (operation == "readKept")
    {
        // Fails unless an earlier keepReader made a reader that no dropReader has released since.
        if (p.keptReader == nullptr)
            return { false, "no reader kept" };
        return { true, readText (*p.keptReader, argument (0).getLargeIntValue(), argument (1).getIntValue()) };
    }
    if (operation == "dropReader")
    {
        p.keptReader.reset();
        return { true, {} };
    }

    const juce::StringArray controllerOperations { "archiveNote", "setArchiveNote", "read", "keepReader" };
    // Only the operations named above need the controller. Any other name is an error here, before
    // the binding is checked.
    if (! controllerOperations.contains (operation))
        return { false, "unknown operation " + operation };

    auto* controller = p.controller();
    if (controller == nullptr)
        return { false, "not bound" };

    if (operation == "archiveNote")
        return { true, controller->archiveNote };
    if (operation == "setArchiveNote")
    {
        controller->archiveNote = argument (0);
        return { true, {} };
    }

    // read and keepReader both take the source's name as their first argument.
    auto* source = p.findSource (argument (0));
    if (source == nullptr)
        return { false, "no source named " + argument (0) };
    if (operation == "keepReader")
    {
        p.keptReader = std::make_unique<ara::AudioSourceReader> (source);
        return { true, {} };
    }
    ara::AudioSourceReader reader (source);
    // A reader that lives only for this call. The arguments after the name are the start frame and
    // the frame count.
    return { true, readText (reader, argument (1).getLargeIntValue(), argument (2).getIntValue()) };
}
