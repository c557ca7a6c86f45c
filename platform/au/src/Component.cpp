// The component: the table of entry points around one juce::AudioProcessor per instance.

#include "au/Component.h"
#include "au/PluginHooks.h"
#include "au/StateDictionary.h"
#include "ara/Extensions.h"
#include "ComponentTable.h"
#include "EditorWindow.h"
#include "XDisplay.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <poll.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace juce
{
    // JUCE's own dispatch of one pending message of the message thread's run loop (Linux).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace au
{

namespace
{
    // The block size render accepts until a host writes 'MxFr'; initializeInstance also sizes the
    // scratch buffer and prepares the processor with whatever value is current.
    constexpr uint32_t defaultMaximumFrames = 1156;
    // findConfigurations tries 0 to 8 channels on each bus, so a count above 8 is never listed in
    // 'SCfg' and 'SFmt' refuses it; with both buses present that is 9 x 9 pairs less the empty
    // one, 80 layout checks at open.
    constexpr int largestChannelCount = 8;

    /** The transport as the host gave it for the render call in progress. */
    class PlayHead final : public juce::AudioPlayHead
    {
    public:
        // Hands the processor the transport that render wrote into info under the callback lock
        // just before processBlock, so a read from inside the block sees that block's start.
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    /** An Audio Unit parameter id from a parameter's string id: its hash with the top bit clear, as
        JUCE's Audio Unit client derives it; parameters without a string id use their index. */
    uint32_t parameterIdFor (juce::AudioProcessorParameter& parameter)
    {
        // The hash is masked to 31 bits, so a string id never yields an id with the top bit set;
        // two string ids with the same hash give one id, and openInstance keeps only the first
        // parameter.
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
            return (uint32_t) withId->paramID.hashCode() & 0x7fffffffu;
        // An index can equal another parameter's hashed id; the duplicate is dropped at open in
        // the same way.
        return (uint32_t) parameter.getParameterIndex();
    }
}

//==============================================================================
struct Instance
{
    // Declared first, so it is constructed before every other member and destroyed after all of
    // them when the instance is deleted.
    ara::detail::MessageSystemUser messageSystem;     // first made, last gone
    // Made by createPluginFilter in openInstance and reset explicitly in closeInstance, after its
    // editor and window are gone.
    std::unique_ptr<juce::AudioProcessor> processor;
    // The processor keeps a pointer to this from open until closeInstance clears it, just before
    // the processor is reset.
    PlayHead playHead;

    // Guards the formats, maximumFrames and the initialize/uninitialize transitions; render never
    // takes it and relies on the processor's callback lock, which initialize and uninitialize also
    // hold while they change what render reads.
    std::mutex propertyMutex;                           // formats, sizes and initialisation
    StreamFormat inputFormat, outputFormat;
    uint32_t maximumFrames = defaultMaximumFrames;
    // Atomic because render reads it under the callback lock only and closeInstance reads it with
    // no lock at all.
    std::atomic<bool> initialized { false };
    // Fixed at open from the processor's bus counts: a side without a bus has no 'SFmt' element
    // and render expects zero channels for it.
    bool hasInputBus = false, hasOutputBus = false;
    // Filled once at open, ordered by input count and then output count; 'SCfg' returns it as it
    // is and 'SFmt' writes are checked against it.
    std::vector<ChannelConfiguration> configurations;

    // Maps each kept id to its parameter; the parameters belong to the processor, so these
    // pointers hold only while it lives.
    std::map<uint32_t, juce::AudioProcessorParameter*> parameters;
    // The kept ids in the processor's parameter order, one per map entry; this is the 'PLst'
    // value.
    std::vector<uint32_t> parameterIds;
    std::atomic<bool> ownBypass { false };              // for a processor without a bypass parameter

    // Holds max (total inputs, total outputs) channels, at least one, and maximumFrames samples,
    // so render never allocates.
    juce::AudioBuffer<float> buffer;                    // render scratch, sized at initialize
    // Never filled by the host; render clears it after each block so events a processor leaves
    // there do not reach the next one.
    juce::MidiBuffer midi;

    // Keeps the last command's reply so request.reply, which points into it, stays readable after
    // the call returns.
    std::string commandReply;

    // The editor while it is open in its window (message thread only); the window goes first.
    std::unique_ptr<juce::AudioProcessorEditor> windowEditor;
    // Declared after windowEditor, so when both are still set at destruction the window is
    // destroyed first.
    std::unique_ptr<juce::DocumentWindow> window;
};

namespace
{
    // Guards instances, which every table call except render and dispatchMessages consults through
    // isLive.
    std::mutex instancesMutex;
    std::set<Instance*> instances;

    // A handle counts only while it is in the registry; closeInstance removes it first, so any
    // call after close, a second close included, answers invalidInstance.
    bool isLive (Instance* instance)
    {
        const std::lock_guard<std::mutex> lock (instancesMutex);
        return instance != nullptr && instances.count (instance) != 0;
    }

    // One description for the whole library, written once by getComponentTable; encodeState writes
    // its codes and restoreState demands them back.
    ComponentDescription& description()
    {
        static ComponentDescription d;
        return d;
    }

    // Starts from the current layout and replaces only the first bus of each side, so any further
    // buses keep their sets; for example (0, 2) gives a disabled input and the canonical
    // two-channel set on the output.
    juce::AudioProcessor::BusesLayout layoutFor (const Instance& in, int inputChannels, int outputChannels)
    {
        auto layout = in.processor->getBusesLayout();
        auto setFor = [] (int channels) { return channels > 0 ? juce::AudioChannelSet::canonicalChannelSet (channels)
                                                               : juce::AudioChannelSet::disabled(); };
        if (! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = setFor (inputChannels);
        if (! layout.outputBuses.isEmpty())
            layout.outputBuses.getReference (0) = setFor (outputChannels);
        return layout;
    }

    // Asks the processor about every pair except (0, 0); a side without a bus is only tried at 0,
    // so an output-only processor gets pairs such as {0, 1} to {0, 8} that it accepts.
    void findConfigurations (Instance& in)
    {
        for (int inputs = 0; inputs <= (in.hasInputBus ? largestChannelCount : 0); ++inputs)
            for (int outputs = 0; outputs <= (in.hasOutputBus ? largestChannelCount : 0); ++outputs)
                if ((inputs > 0 || outputs > 0) && in.processor->checkBusesLayoutSupported (layoutFor (in, inputs, outputs)))
                    in.configurations.push_back ({ inputs, outputs });
    }

    // Checks one side alone: with configurations {1, 2} and {2, 2}, an input of 1 or 2 passes and
    // an output of 1 is refused; whether both sides together form a supported pair is left to
    // initializeInstance.
    bool channelCountSupported (const Instance& in, Scope scope, uint32_t channels)
    {
        for (auto& c : in.configurations)
            if ((uint32_t) (scope == Scope::input ? c.inputChannels : c.outputChannels) == channels)
                return true;
        return false;
    }

    // Asks the processor for its state on every call, so the size that propertyInfo reports is the
    // encoding of the state at that moment; the plug-in block is stored only when it has bytes.
    std::vector<uint8_t> encodeState (Instance& in)
    {
        juce::MemoryBlock block;
        in.processor->getStateInformation (block);

        StateDictionary dictionary;
        dictionary.setInteger (stateKey::version, 0);
        dictionary.setInteger (stateKey::type, description().type);
        dictionary.setInteger (stateKey::subtype, description().subtype);
        dictionary.setInteger (stateKey::manufacturer, description().manufacturer);
        dictionary.setText (stateKey::name, "Untitled");
        if (block.getSize() > 0)
        {
            auto* bytes = static_cast<const uint8_t*> (block.getData());
            dictionary.setData (stateKey::pluginState, std::vector<uint8_t> (bytes, bytes + block.getSize()));
        }
        return dictionary.encode();
    }

    // Refuses bytes that do not decode and a dictionary whose type, subtype or manufacturer
    // differs from this component's; version and name are not checked.
    Status restoreState (Instance& in, const void* data, uint32_t size)
    {
        auto dictionary = StateDictionary::decode (static_cast<const uint8_t*> (data), size);
        if (! dictionary)
            return invalidPropertyValue;

        const auto& d = description();
        // A missing or non-integer key yields an empty optional, which compares unequal to any
        // code, so such a dictionary is refused too.
        if (dictionary->getInteger (stateKey::type) != (int64_t) d.type
            || dictionary->getInteger (stateKey::subtype) != (int64_t) d.subtype
            || dictionary->getInteger (stateKey::manufacturer) != (int64_t) d.manufacturer)
            return invalidPropertyValue;

        // A missing or empty block, or one too large for an int, is accepted without touching the
        // processor: the call still answers ok.
        if (auto state = dictionary->getData (stateKey::pluginState); state && ! state->empty()
                                                                       && state->size() <= (size_t) std::numeric_limits<int>::max())
            in.processor->setStateInformation (state->data(), (int) state->size());
        return ok;
    }

    /** Copies a variable-size value out by the size protocol of au/Component.h. */
    Status copyOut (const void* value, size_t valueSize, void* data, uint32_t* ioSize)
    {
        // Implements the size protocol: null data answers the size; a short buffer gets
        // invalidPropertySize with the needed size, e.g. a 7-byte name into 4 bytes sets *ioSize
        // to 7; otherwise the bytes are copied and *ioSize is the size written.
        if (valueSize > std::numeric_limits<uint32_t>::max())
            return failed;
        if (data == nullptr)
        {
            *ioSize = (uint32_t) valueSize;
            return ok;
        }
        if (*ioSize < valueSize)
        {
            *ioSize = (uint32_t) valueSize;
            return invalidPropertySize;
        }
        if (valueSize > 0)
            std::memcpy (data, value, valueSize);
        *ioSize = (uint32_t) valueSize;
        return ok;
    }

    // For fixed-size values: a short buffer is refused with *ioSize left as the caller passed it,
    // since the size never varies.
    template <typename T>
    Status copyOutValue (const T& value, void* data, uint32_t* ioSize)
    {
        if (data == nullptr)
        {
            *ioSize = sizeof (T);
            return ok;
        }
        if (*ioSize < sizeof (T))
            return invalidPropertySize;
        std::memcpy (data, &value, sizeof (T));
        *ioSize = sizeof (T);
        return ok;
    }

    // Demands exactly sizeof (T) bytes, so a buffer larger than the record is refused as well as a
    // smaller one.
    template <typename T>
    bool readValue (const void* data, uint32_t size, T& value)
    {
        if (data == nullptr || size != sizeof (T))
            return false;
        std::memcpy (&value, data, sizeof (T));
        return true;
    }

    // False while no message system exists, so the message-thread-only properties are refused then
    // as well.
    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    // Resetting both pointers is harmless when nothing is open, so every path that may or may not
    // hold a window calls this directly.
    void closeEditorWindow (Instance& in)
    {
        in.window.reset();
        in.windowEditor.reset();     // as a closed window's editor: it keeps its size
    }

    /** The editor's size for a request of width x height, kept within its resize limits. */
    juce::Point<int> editorSizeFor (juce::AudioProcessorEditor& editor, uint32_t width, uint32_t height)
    {
        // Both zero keeps the editor's current size, which right after creation is the size it
        // opens at; renderEditorToPng refuses a request with only one side zero.
        if (width == 0 && height == 0)
            return { editor.getWidth(), editor.getHeight() };

        // For limits 400 x 300 to 800 x 600, a request of 1000 x 100 becomes 800 x 300; the upper
        // bound is never below the minimum, so jlimit always gets an ordered range.
        auto w = (int) width, h = (int) height;
        if (auto* limits = editor.getConstrainer())
        {
            w = juce::jlimit (limits->getMinimumWidth(), std::max (limits->getMinimumWidth(), limits->getMaximumWidth()), w);
            h = juce::jlimit (limits->getMinimumHeight(), std::max (limits->getMinimumHeight(), limits->getMaximumHeight()), h);
        }
        return { w, h };
    }

    /** Writes a temporary file beside the target and moves it over the target only when whole. */
    bool writePng (const juce::Image& image, const juce::File& target)
    {
        // A directory cannot be replaced by a file, so it is refused before a temporary file is
        // made.
        if (target.isDirectory())
            return false;

        // The temporary file sits beside the target; when it has not been moved over the target by
        // the end, its destructor deletes it, so a failure leaves the target as it was.
        juce::TemporaryFile temporary (target);
        {
            // The inner scope closes the stream before the move, so the moved file holds every
            // byte flushed.
            auto stream = temporary.getFile().createOutputStream();
            if (stream == nullptr)
                return false;
            juce::PNGImageFormat png;
            if (! png.writeImageToStream (image, *stream))
                return false;
            stream->flush();
            if (stream->getStatus().failed())
                return false;
        }
        return temporary.overwriteTargetFileWithTemporary();
    }

    // Declared here because renderEditorToPng runs the message loop and dispatch is defined after
    // render.
    Status dispatch (uint32_t milliseconds);

    // A null argument list is accepted only with a count of zero; null entries inside a list are
    // allowed and become empty texts in perform.
    bool wellFormed (const CommandRequest& request)
    {
        return request.operation != nullptr && (request.argumentCount == 0 || request.arguments != nullptr);
    }

    /** Runs a well-formed headless command on the processor and fills its answer. */
    void perform (Instance& in, CommandRequest& request)
    {
        juce::StringArray arguments;
        for (uint32_t i = 0; i < request.argumentCount; ++i)
            arguments.add (request.arguments[i] != nullptr ? juce::String::fromUTF8 (request.arguments[i]) : juce::String());

        const auto reply = performCommand (*in.processor, juce::String::fromUTF8 (request.operation), arguments);
        // The reply is copied into the instance so the pointer handed back stays valid until the
        // next command overwrites it or the instance closes.
        in.commandReply = reply.text.toStdString();
        request.succeeded = reply.ok ? 1u : 0u;
        request.reply = in.commandReply.c_str();
    }

    Status renderEditorToPng (Instance& in, EditorRequest& request)
    {
        if (in.window != nullptr)
            return editorInWindow;
        // Both sides zero or neither, each at most 16384, and an attached command must be well
        // formed before any editor is made.
        if (request.path == nullptr || *request.path == 0 || (request.width == 0) != (request.height == 0)
            || request.width > 16384 || request.height > 16384
            || (request.command != nullptr && ! wellFormed (*request.command)))
            return invalidPropertyValue;

        auto& p = *in.processor;
        // An editor made elsewhere, such as one in this instance's window or a host's own, counts
        // as the editor being open.
        if (p.getActiveEditor() != nullptr)
            return editorInWindow;
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        if (editor == nullptr)
            return noEditor;

        // A picture is no person's resizing: the editor goes back to the size it opened at before
        // it is deleted, whatever ends the request, so the size it keeps for its next window stays
        // as it was.
        struct PictureEditor
        {
            // Refers to the owning pointer itself, so close can reset it and the destructor sees
            // that it already ran.
            std::unique_ptr<juce::AudioProcessorEditor>& editor;
            // Captured at construction, before editorSizeFor resizes it, so this is the size the
            // editor opened at.
            const juce::Point<int> opened { editor->getWidth(), editor->getHeight() };
            void close()
            {
                if (editor == nullptr)
                    return;
                editor->setSize (opened.x, opened.y);
                editor.reset();
            }
            // Runs on every early return, so a failed dispatch or an empty size still restores the
            // size and deletes the editor.
            ~PictureEditor() { close(); }
        } picture { editor };
        const auto size = editorSizeFor (*editor, request.width, request.height);
        editor->setSize (size.x, size.y);
        editor->setVisible (true);
        // Lets the editor's timers and posted updates run before it is painted; on failure the
        // guard above still restores and deletes the editor.
        if (auto status = dispatch (request.settleMilliseconds); status != ok)
            return status;
        if (request.command != nullptr)
        {
            // Runs while this editor is the processor's active one; a refused command only sets
            // the request's fields and never changes the returned status.
            perform (in, *request.command);
            // Runs what the command posted so the picture shows its result.
            if (auto status = dispatch (0); status != ok)
                return status;
        }

        // Read after settling because the editor may have resized itself meanwhile; a zero or
        // negative side cannot be painted.
        const auto width = editor->getWidth(), height = editor->getHeight();
        if (width <= 0 || height <= 0)
            return failed;

        // Cleared to transparent and made with the software image type, so painting never depends
        // on a display's renderer.
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);
        }
        // The picture is already taken, so the editor is restored and deleted before the file is
        // written, whether or not the write succeeds.
        picture.close();

        request.width = (uint32_t) width;
        request.height = (uint32_t) height;
        request.windowOpen = 0;
        // A relative path is resolved against the process's working directory; an absolute path is
        // taken as it is.
        const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (request.path));
        return writePng (image, target) ? ok : fileNotWritten;
    }

    /** Closes a window that ended without being closed, and says how it ended; ok when it is open
        or there is none. */
    Status closeLostWindow (Instance& in)
    {
        if (in.window == nullptr)
            return ok;
        // A lost connection is checked first, because after it the window's own state cannot be
        // asked.
        Status ended = xdisplay::connectionLost() ? displayLost : ok;
        // The peer's native window is gone while the connection seemed alive, which can mean
        // either another client destroyed it or the server is ending.
        if (ended == ok && in.window->getPeer() != nullptr && ! xdisplay::windowExists (*in.window->getPeer()))
        {
            // A server that ends takes the windows down as it closes its clients: the connection,
            // a moment later, tells which of the two it was.
            juce::Thread::sleep (50);
            // If the connection still stands after the pause, only the window was destroyed;
            // otherwise the whole display went.
            ended = xdisplay::connectionStands() ? windowDestroyed : displayLost;
        }
        // Only an ended window is closed; an open and healthy one is left alone and ok is
        // returned.
        if (ended != ok)
            closeEditorWindow (in);
        return ended;
    }

    Status openEditorWindow (Instance& in, EditorRequest& request)
    {
        // With a window already open nothing is made again: the request is only answered with the
        // open editor's size.
        if (in.window == nullptr)
        {
            // No primary display means no screen, so nothing of the editor is made.
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                return noDisplay;

            auto& p = *in.processor;
            if (p.getActiveEditor() != nullptr)
                return editorInWindow;
            in.windowEditor.reset (p.createEditorIfNeeded());
            if (in.windowEditor == nullptr)
                return noEditor;
            // The close callback captures the instance by reference, so the window's close button
            // runs the same teardown as closeWindow.
            const bool made = xdisplay::madeWithoutErrors ([&]
            {
                in.window = std::make_unique<EditorWindow> (*in.windowEditor, p.getName(), [&in] { closeEditorWindow (in); });
            });
            if (! made)
            {
                // Destroyed by another client as soon as it was shown: that ended it, not a refusal.
                const auto ended = closeLostWindow (in);
                closeEditorWindow (in);
                return ended != ok ? ended : failed;
            }
        }

        request.width = (uint32_t) in.windowEditor->getWidth();
        request.height = (uint32_t) in.windowEditor->getHeight();
        request.windowOpen = 1;
        return ok;
    }

    Status runEditorAction (Instance& in, void* data, uint32_t* ioSize)
    {
        // The size check comes first, so a malformed request is refused even off the message
        // thread.
        if (data == nullptr || *ioSize != sizeof (EditorRequest))
            return invalidPropertySize;
        if (! onMessageThread())
            return notMessageThread;
        if (! in.processor->hasEditor())
            return noEditor;
        // Must come before the lost-window check and before any editor is made, since both may
        // touch the display.
        xdisplay::prepareConnection();     // before anything of the editor's connects to the display

        auto& request = *static_cast<EditorRequest*> (data);
        // closeWindow skips this check: closing an ended window simply closes it and answers ok.
        if (request.action == EditorRequest::renderPng || request.action == EditorRequest::openWindow)
            if (const auto ended = closeLostWindow (in); ended != ok)
            {
                // An ended window is reported with no size and closed, and the requested action is
                // not carried out.
                request.width = request.height = 0;
                request.windowOpen = 0;
                return ended;
            }
        switch (request.action)
        {
            case EditorRequest::renderPng:  return renderEditorToPng (in, request);
            case EditorRequest::openWindow: return openEditorWindow (in, request);
            case EditorRequest::closeWindow:
                closeEditorWindow (in);
                request.width = request.height = 0;
                request.windowOpen = 0;
                return ok;
            default:
                return invalidPropertyValue;
        }
    }

    //==========================================================================
    Status openInstance (InstanceHandle* result)
    {
        // *result is cleared before anything can fail, so a failing open never leaves the host a
        // stale handle.
        if (result == nullptr)
            return invalidInstance;
        *result = nullptr;

        auto in = std::make_unique<Instance>();
        // Set before the processor is made, so its constructor already sees itself wrapped as an
        // Audio Unit.
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_AudioUnit;
        in->processor.reset (createPluginFilter());
        if (in->processor == nullptr)
            return failed;

        auto& p = *in->processor;
        // All buses are enabled before the bus counts, channel counts and configurations are read,
        // so each of them describes the full layout.
        p.enableAllBuses();
        p.setPlayHead (&in->playHead);
        in->hasInputBus = p.getBusCount (true) > 0;
        in->hasOutputBus = p.getBusCount (false) > 0;
        // The default formats take the main buses' channel counts and keep the 44100 Hz rate from
        // StreamFormat.
        in->inputFormat.channelCount = (uint32_t) std::max (0, p.getMainBusNumInputChannels());
        in->outputFormat.channelCount = (uint32_t) std::max (0, p.getMainBusNumOutputChannels());
        findConfigurations (*in);

        for (auto* parameter : p.getParameters())
        {
            const auto id = parameterIdFor (*parameter);
            // A repeated id keeps the first parameter; the later one has no id and cannot be
            // reached through the table.
            if (in->parameters.emplace (id, parameter).second)
                in->parameterIds.push_back (id);
        }

        *result = in.release();
        // Registered only after everything is made, so no other call can reach a half-built
        // instance through isLive.
        const std::lock_guard<std::mutex> lock (instancesMutex);
        instances.insert (*result);
        return ok;
    }

    // Taking the handle out of the registry before any teardown makes every later table call with
    // it answer invalidInstance.
    Status closeInstance (Instance* in)
    {
        {
            const std::lock_guard<std::mutex> lock (instancesMutex);
            if (in == nullptr || instances.erase (in) == 0)
                return invalidInstance;
        }

        // The window and editor may only be deleted on the message thread; from any other thread
        // the MessageManagerLock waits until the message thread is held.
        if (in->window != nullptr || in->windowEditor != nullptr)
        {
            // The editor window and its editor go before the processor they show.
            if (onMessageThread())
            {
                closeEditorWindow (*in);
            }
            else
            {
                const juce::MessageManagerLock lock;
                closeEditorWindow (*in);
            }
        }

        // An initialized processor is released before it is deleted, as uninitialize would.
        if (in->initialized)
            in->processor->releaseResources();
        // The processor is left with no pointer into the instance before it goes.
        in->processor->setPlayHead (nullptr);
        in->processor.reset();     // its ARA side gives back its role objects here
        // Deleting the instance destroys messageSystem last, after the processor is already gone.
        delete in;                 // the last user of the message system tears it down
        return ok;
    }

    // A second initialize is a no-op answering ok; the formats, maximumFrames and bus layout are
    // fixed from here until uninitialize.
    Status initializeInstance (Instance& in)
    {
        const std::lock_guard<std::mutex> lock (in.propertyMutex);
        if (in.initialized)
            return ok;

        auto& p = *in.processor;
        // The rates must match only when the input carries channels: with input 48000 and output
        // 44100 a two-channel input is refused, while a zero-channel input is ignored and 44100 is
        // used.
        const bool inputUsed = in.hasInputBus && in.inputFormat.channelCount > 0;
        if (inputUsed && in.inputFormat.sampleRate != in.outputFormat.sampleRate)
            return formatNotSupported;

        const auto layout = layoutFor (in, (int) in.inputFormat.channelCount, (int) in.outputFormat.channelCount);
        // Checked and then applied; either refusal leaves the instance uninitialized.
        if (! p.checkBusesLayoutSupported (layout) || ! p.setBusesLayout (layout))
            return formatNotSupported;

        const auto rate = in.outputFormat.sampleRate;
        const auto frames = (int) in.maximumFrames;
        // Totals over all buses, so the scratch buffer also holds channels of any further buses,
        // which render clears.
        const auto channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());

        // Render cannot run while the buffer is resized and the processor prepared; initialized is
        // set last under the same lock, so render sees true only once everything is ready.
        const juce::ScopedLock sl (p.getCallbackLock());
        in.buffer.setSize (std::max (1, channels), frames);
        // Reserves 2048 bytes of event storage ahead of the first block.
        in.midi.ensureSize (2048);
        p.setRateAndBufferSizeDetails (rate, frames);
        p.prepareToPlay (rate, frames);
        in.initialized = true;
        return ok;
    }

    // A repeated uninitialize answers ok; the flag is cleared under the callback lock, so a block
    // in progress finishes first and the next render answers uninitialized.
    Status uninitializeInstance (Instance& in)
    {
        const std::lock_guard<std::mutex> lock (in.propertyMutex);
        if (! in.initialized)
            return ok;

        const juce::ScopedLock sl (in.processor->getCallbackLock());
        in.initialized = false;
        in.processor->releaseResources();
        return ok;
    }

    //==========================================================================
    Status propertyInfo (Instance& in, PropertyId id, Scope scope, uint32_t element, uint32_t* size, bool* writable)
    {
        uint32_t s = 0;
        bool w = false;

        if (id == property::streamFormat)
        {
            // 'SFmt' is the only property with input and output scopes; every other property needs
            // the global scope.
            if (scope != Scope::input && scope != Scope::output)
                return invalidScope;
            if (element != 0 || (scope == Scope::input ? ! in.hasInputBus : ! in.hasOutputBus))
                return invalidElement;
            s = sizeof (StreamFormat);
            w = true;
        }
        else if (scope != Scope::global)
        {
            return invalidScope;
        }
        else if (id == property::channelConfigurations) { s = (uint32_t) (in.configurations.size() * sizeof (ChannelConfiguration)); }
        else if (id == property::maximumFramesPerSlice) { s = sizeof (uint32_t); w = true; }
        else if (id == property::stateDictionary)       { s = (uint32_t) encodeState (in).size(); w = true; }
        else if (id == property::bypass)                { s = sizeof (uint32_t); w = true; }
        else if (id == property::parameterList)         { s = (uint32_t) (in.parameterIds.size() * sizeof (uint32_t)); }
        else if (id == property::parameterInfo)
        {
            // The element must be one of the ids kept at open; other global properties ignore the
            // element.
            if (in.parameters.count (element) == 0)
                return invalidElement;
            s = sizeof (ParameterInfo);
        }
        else if (id == property::offlineRender)         { s = sizeof (uint32_t); w = true; }
        else if (id == property::name)                  { s = (uint32_t) in.processor->getName().toStdString().size(); }
        else if (id == property::tailTime)              { s = sizeof (double); }
        else if (id == property::araFactory)            { s = sizeof (ara::FactoryRequest); }
        else if (id == property::araBinding)            { s = sizeof (ara::BindingRequest); }
        else if (id == property::command)               { s = sizeof (CommandRequest); }
        else if (id == property::editor)                { s = sizeof (EditorRequest); }
        else return invalidProperty;

        // Both outputs are optional, which is how the get and set paths call this only to
        // validate.
        if (size != nullptr)
            *size = s;
        if (writable != nullptr)
            *writable = w;
        return ok;
    }

    // Checks in order size, magic, ARA support, then initialized state; the bind itself runs under
    // the property mutex so initialize cannot start in between.
    Status getBinding (Instance& in, void* data, uint32_t* ioSize)
    {
        if (data == nullptr || *ioSize != sizeof (ara::BindingRequest))
            return invalidPropertySize;
        auto& request = *static_cast<ara::BindingRequest*> (data);
        if (request.magic != ara::araMagic)
            return invalidPropertyValue;

        auto* extension = dynamic_cast<ara::ProcessorExtension*> (in.processor.get());
        if (extension == nullptr)
            return invalidProperty;

        const std::lock_guard<std::mutex> lock (in.propertyMutex);
        if (in.initialized)
            return initialized;
        // The processor's callback lock is passed on so the binding can take it before touching
        // anything render uses.
        if (! extension->bindToARA (request, in.processor->getCallbackLock()))
            return invalidPropertyValue;
        return ok;
    }

    Status runCommand (Instance& in, void* data, uint32_t* ioSize)
    {
        if (data == nullptr || *ioSize != sizeof (CommandRequest))
            return invalidPropertySize;
        if (! onMessageThread())
            return notMessageThread;

        // The request is filled in place: succeeded and reply are written back into the caller's
        // record.
        auto& request = *static_cast<CommandRequest*> (data);
        if (! wellFormed (request))
            return invalidPropertyValue;
        perform (in, request);
        return ok;
    }

    Status getPropertyValue (Instance& in, PropertyId id, Scope scope, uint32_t element, void* data, uint32_t* ioSize)
    {
        if (ioSize == nullptr)
            return invalidPropertySize;
        if (auto status = propertyInfo (in, id, scope, element, nullptr, nullptr); status != ok)
            return status;

        auto& p = *in.processor;

        if (id == property::streamFormat)
        {
            // Locked so a concurrent write cannot tear the rate and channel count apart.
            const std::lock_guard<std::mutex> lock (in.propertyMutex);
            return copyOutValue (scope == Scope::input ? in.inputFormat : in.outputFormat, data, ioSize);
        }
        if (id == property::channelConfigurations)
            return copyOut (in.configurations.data(), in.configurations.size() * sizeof (ChannelConfiguration), data, ioSize);
        if (id == property::maximumFramesPerSlice)
        {
            const std::lock_guard<std::mutex> lock (in.propertyMutex);
            return copyOutValue (in.maximumFrames, data, ioSize);
        }
        if (id == property::stateDictionary)
        {
            const auto bytes = encodeState (in);
            return copyOut (bytes.data(), bytes.size(), data, ioSize);
        }
        if (id == property::bypass)
        {
            // The bypass parameter wins when there is one, at 0.5 and above; a value of 0.4 reads
            // as 0.
            bool bypassed = in.ownBypass.load();
            if (auto* parameter = p.getBypassParameter())
                bypassed = parameter->getValue() >= 0.5f;
            return copyOutValue ((uint32_t) (bypassed ? 1 : 0), data, ioSize);
        }
        if (id == property::parameterList)
            return copyOut (in.parameterIds.data(), in.parameterIds.size() * sizeof (uint32_t), data, ioSize);
        if (id == property::parameterInfo)
        {
            // at cannot throw here, as propertyInfo has checked that the element is a kept id.
            auto& parameter = *in.parameters.at (element);
            ParameterInfo info;
            const auto name = parameter.getName ((int) sizeof (info.name) - 1).toStdString();
            // strncpy copies at most 63 bytes and info.name starts zero-filled, so the last byte
            // always ends the name; minValue and maxValue keep 0 and 1 because values are
            // normalised.
            std::strncpy (info.name, name.c_str(), sizeof (info.name) - 1);
            info.defaultValue = parameter.getDefaultValue();
            info.flags = (parameter.isBoolean() ? parameterIsBoolean : 0u) | (parameter.isAutomatable() ? parameterIsAutomatable : 0u);
            return copyOutValue (info, data, ioSize);
        }
        if (id == property::offlineRender)
            return copyOutValue ((uint32_t) (p.isNonRealtime() ? 1 : 0), data, ioSize);
        if (id == property::name)
        {
            const auto name = p.getName().toStdString();
            return copyOut (name.data(), name.size(), data, ioSize);
        }
        if (id == property::tailTime)
            return copyOutValue (p.getTailLengthSeconds(), data, ioSize);
        if (id == property::araFactory)
        {
            // Read as an in/out record, so a size query with null data is refused rather than
            // answered.
            if (data == nullptr || *ioSize != sizeof (ara::FactoryRequest))
                return invalidPropertySize;
            auto& request = *static_cast<ara::FactoryRequest*> (data);
            if (request.magic != ara::araMagic)
                return invalidPropertyValue;
            const auto* factory = createARAFactory();
            // No factory from the plug-in makes the property count as absent.
            if (factory == nullptr)
                return invalidProperty;
            request.factory = factory;
            return ok;
        }
        if (id == property::araBinding)
            return getBinding (in, data, ioSize);
        if (id == property::command)
            return runCommand (in, data, ioSize);
        if (id == property::editor)
            return runEditorAction (in, data, ioSize);

        return invalidProperty;
    }

    Status setPropertyValue (Instance& in, PropertyId id, Scope scope, uint32_t element, const void* data, uint32_t size)
    {
        // Writability comes from propertyInfo, so only the five properties it marks writable get
        // past this.
        bool writable = false;
        if (auto status = propertyInfo (in, id, scope, element, nullptr, &writable); status != ok)
            return status;
        if (! writable)
            return propertyNotWritable;

        auto& p = *in.processor;

        if (id == property::streamFormat)
        {
            StreamFormat format;
            if (! readValue (data, size, format))
                return invalidPropertySize;
            // A rate that is not finite or not positive is refused before the lock is taken.
            if (! std::isfinite (format.sampleRate) || format.sampleRate <= 0.0)
                return invalidPropertyValue;

            const std::lock_guard<std::mutex> lock (in.propertyMutex);
            if (in.initialized)
                return initialized;
            // Only this side's count is checked against the configurations; the pair as a whole is
            // checked by initialize.
            if (! channelCountSupported (in, scope, format.channelCount))
                return formatNotSupported;
            (scope == Scope::input ? in.inputFormat : in.outputFormat) = format;
            return ok;
        }
        if (id == property::maximumFramesPerSlice)
        {
            uint32_t frames = 0;
            if (! readValue (data, size, frames))
                return invalidPropertySize;
            // Accepts 1 to 1048576 frames.
            if (frames == 0 || frames > (1u << 20))
                return invalidPropertyValue;

            const std::lock_guard<std::mutex> lock (in.propertyMutex);
            if (in.initialized)
                return initialized;
            in.maximumFrames = frames;
            return ok;
        }
        // Takes neither lock here, so state can be restored whether or not the instance is
        // initialized.
        if (id == property::stateDictionary)
            return restoreState (in, data, size);
        if (id == property::bypass)
        {
            uint32_t value = 0;
            if (! readValue (data, size, value))
                return invalidPropertySize;
            // A bypass parameter is set and its listeners told, as a host automation change would;
            // without one the flag is kept for render to act on.
            if (auto* parameter = p.getBypassParameter())
            {
                const float v = value != 0 ? 1.0f : 0.0f;
                parameter->setValue (v);
                parameter->sendValueChangedMessageToListeners (v);
            }
            else
            {
                in.ownBypass = value != 0;
            }
            return ok;
        }
        if (id == property::offlineRender)
        {
            uint32_t value = 0;
            if (! readValue (data, size, value))
                return invalidPropertySize;
            // Switched under the callback lock so it never changes in the middle of a block.
            const juce::ScopedLock sl (p.getCallbackLock());
            p.setNonRealtime (value != 0);
            return ok;
        }
        return propertyNotWritable;
    }

    //==========================================================================
    Status render (Instance& in, const RenderContext* context, uint32_t frames,
                   const float* const* inputs, uint32_t inputChannels, float* const* outputs, uint32_t outputChannels)
    {
        auto& p = *in.processor;
        // Held for the whole call, so initialize, uninitialize and the offline switch wait for a
        // block in progress.
        const juce::ScopedLock sl (p.getCallbackLock());

        if (! in.initialized)
            return uninitialized;
        if (frames > in.maximumFrames)
            return tooManyFrames;
        // A side with a bus needs exactly its format's channel count, and a side without one needs
        // zero.
        if (inputChannels != (in.hasInputBus ? in.inputFormat.channelCount : 0u)
            || outputChannels != (in.hasOutputBus ? in.outputFormat.channelCount : 0u))
            return formatNotSupported;
        if ((inputChannels > 0 && inputs == nullptr) || (outputChannels > 0 && outputs == nullptr))
            return invalidPropertyValue;
        for (uint32_t c = 0; c < inputChannels; ++c)
            if (inputs[c] == nullptr)
                return invalidPropertyValue;
        for (uint32_t c = 0; c < outputChannels; ++c)
            if (outputs[c] == nullptr)
                return invalidPropertyValue;
        // Zero frames are answered ok after every check, with nothing copied or processed.
        if (frames == 0)
            return ok;

        const int n = (int) frames;
        const int channels = in.buffer.getNumChannels();
        // Input channels go into the first scratch channels and every other channel is cleared,
        // e.g. one input and two outputs copy channel 0 and clear channel 1.
        for (int c = 0; c < channels; ++c)
        {
            if ((uint32_t) c < inputChannels)
                in.buffer.copyFrom (c, 0, inputs[c], n);
            else
                in.buffer.clear (c, 0, n);
        }
        // Wraps the scratch channels with only n samples, so the processor sees the block's true
        // length without any allocation.
        juce::AudioBuffer<float> block (in.buffer.getArrayOfWritePointers(), channels, n);

        auto& info = in.playHead.info;
        const bool playing = context != nullptr && context->transportPlaying;
        const auto position = context != nullptr ? context->samplePosition : 0;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        // Seconds come from the output rate: position 96000 at 48000 Hz gives 2.0.
        info.setTimeInSeconds ((double) position / in.outputFormat.sampleRate);

        // A suspended processor gives silence; the instance's own bypass applies only without a
        // bypass parameter, since a processor with one handles bypass inside processBlock.
        if (p.isSuspended())
            block.clear();
        else if (p.getBypassParameter() == nullptr && in.ownBypass.load())
            p.processBlockBypassed (block, in.midi);
        else
            p.processBlock (block, in.midi);
        in.midi.clear();

        // The output bus is taken as the first channels of the scratch buffer.
        for (uint32_t c = 0; c < outputChannels; ++c)
            std::memcpy (outputs[c], block.getReadPointer ((int) c), sizeof (float) * frames);
        return ok;
    }

    // Sleeps until JUCE's run loop has news (a posted message, a timer's message, an X event) or
    // the time is up: an idle window then costs no wake-ups of its own.
    void waitForEvents (int milliseconds)
    {
        // Waits on the descriptors JUCE's run loop has registered, for at least 1 ms, and returns
        // at the first one readable.
        std::vector<pollfd> fds;
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            fds.push_back ({ fd, POLLIN, 0 });
        ::poll (fds.data(), (nfds_t) fds.size(), std::max (1, milliseconds));
    }

    // Without a message system there is nothing to run and the call answers ok; from any thread
    // but the message thread it is refused.
    Status dispatch (uint32_t milliseconds)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr)
            return ok;
        if (! mm->isThisTheMessageThread())
            return notMessageThread;

        // Messages that keep posting messages must not hold the host's thread much past its time.
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        // Draining may run up to 50 ms past the requested end: dispatch (0) handles messages until
        // none are left or 50 ms pass, then returns.
        const auto drainLimit = end + 50.0;
        for (;;)
        {
            while (juce::Time::getMillisecondCounterHiRes() < drainLimit)
            {
                const bool dispatched = juce::dispatchNextMessageOnSystemQueue (true);
                // X events already read off the connection would otherwise wait for the next poll,
                // which would not see them.
                const bool queued = xdisplay::handleQueuedEvents();     // what a message's round trips left behind
                if (! dispatched && ! queued)
                    break;
            }

            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (now >= end)
                return ok;
            // Sleeps only for what is left of the time, rounded up, and then drains again.
            waitForEvents ((int) std::ceil (end - now));
        }
    }


    //==========================================================================
    // The C entry points: no exception crosses them.
    template <typename Function>
    Status guarded (Function&& f) noexcept
    {
        // Any exception from an entry point turns into failed instead of crossing into the host.
        try
        {
            return f();
        }
        catch (...)
        {
            return failed;
        }
    }

    Status tableOpen (InstanceHandle* result)
    {
        return guarded ([&] { return openInstance (result); });
    }

    Status tableClose (InstanceHandle instance)
    {
        return guarded ([&] { return closeInstance (instance); });
    }

    Status tableInitialize (InstanceHandle instance)
    {
        return guarded ([&] { return isLive (instance) ? initializeInstance (*instance) : invalidInstance; });
    }

    Status tableUninitialize (InstanceHandle instance)
    {
        return guarded ([&] { return isLive (instance) ? uninitializeInstance (*instance) : invalidInstance; });
    }

    Status tableGetPropertyInfo (InstanceHandle instance, PropertyId id, Scope scope, uint32_t element, uint32_t* size, bool* writable)
    {
        return guarded ([&] { return isLive (instance) ? propertyInfo (*instance, id, scope, element, size, writable) : invalidInstance; });
    }

    Status tableGetProperty (InstanceHandle instance, PropertyId id, Scope scope, uint32_t element, void* data, uint32_t* ioSize)
    {
        return guarded ([&] { return isLive (instance) ? getPropertyValue (*instance, id, scope, element, data, ioSize) : invalidInstance; });
    }

    Status tableSetProperty (InstanceHandle instance, PropertyId id, Scope scope, uint32_t element, const void* data, uint32_t size)
    {
        return guarded ([&] { return isLive (instance) ? setPropertyValue (*instance, id, scope, element, data, size) : invalidInstance; });
    }

    Status tableGetParameter (InstanceHandle instance, uint32_t id, float* value)
    {
        return guarded ([&]
        {
            if (! isLive (instance))
                return invalidInstance;
            auto it = instance->parameters.find (id);
            if (it == instance->parameters.end() || value == nullptr)
                return invalidParameter;
            *value = it->second->getValue();
            return ok;
        });
    }

    Status tableSetParameter (InstanceHandle instance, uint32_t id, float value)
    {
        return guarded ([&]
        {
            if (! isLive (instance))
                return invalidInstance;
            auto it = instance->parameters.find (id);
            if (it == instance->parameters.end() || ! std::isfinite (value))
                return invalidParameter;
            const auto v = juce::jlimit (0.0f, 1.0f, value);
            it->second->setValue (v);
            it->second->sendValueChangedMessageToListeners (v);
            return ok;
        });
    }

    Status tableRender (InstanceHandle instance, const RenderContext* context, uint32_t frames,
                        const float* const* inputs, uint32_t inputChannels, float* const* outputs, uint32_t outputChannels)
    {
        // No registry lookup on the audio thread: a handle is the host's to keep valid while it renders.
        if (instance == nullptr)
            return invalidInstance;
        // Unlike the other entry points, the instance is used without checking the registry.
        return guarded ([&] { return render (*instance, context, frames, inputs, inputChannels, outputs, outputChannels); });
    }

    Status tableDispatchMessages (uint32_t milliseconds)
    {
        // Takes no instance: it runs the shared message loop for all instances.
        return guarded ([&] { return dispatch (milliseconds); });
    }
}

const ComponentTable* getComponentTable (const ComponentDescription& componentDescription)
{
    // Initialised once, on the first call and thread-safely; the description passed to any later
    // call is ignored.
    static const ComponentTable table = [&]
    {
        // Stores the description for state encoding before the table is handed out, so the state
        // dictionaries carry the same codes as the table.
        description() = componentDescription;
        ComponentTable t;
        t.description = componentDescription;
        t.open = &tableOpen;
        t.close = &tableClose;
        t.initialize = &tableInitialize;
        t.uninitialize = &tableUninitialize;
        t.getPropertyInfo = &tableGetPropertyInfo;
        t.getProperty = &tableGetProperty;
        t.setProperty = &tableSetProperty;
        t.getParameter = &tableGetParameter;
        t.setParameter = &tableSetParameter;
        t.render = &tableRender;
        t.dispatchMessages = &tableDispatchMessages;
        return t;
    }();
    return &table;
}

} // namespace au
