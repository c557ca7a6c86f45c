#include "plugin/AlignProcessor.h"

#include "plugin/AlignDocumentController.h"
#include "plugin/AlignEditor.h"
#include "plugin/AlignPlaybackRenderer.h"
#include "plugin/ProductLog.h"

#include "family/SettingsFile.h"

#include <algorithm>
#include <optional>

namespace
{
// The processor architecture this build runs as, for the creation log line.
const char* architectureText()
{
#if defined(__APPLE__) && (defined(__x86_64__) || defined(_M_X64))
    return "Intel (x86_64) code, i.e. Rosetta or an Intel Mac";
#elif defined(__x86_64__) || defined(_M_X64)
    return "Intel (x86_64) code";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "ARM (arm64) code";
#elif defined(__i386__) || defined(_M_IX86)
    return "Intel (i386) code";
#else
    return "code of an unknown processor";
#endif
}

const char* yesNo (bool b) { return b ? "yes" : "no"; }

// The framework takes a state block's text as at most n bytes from offset 8, up to the first zero
// byte, and hands it to its XML parser, which trusts it to be valid UTF-8 (on other bytes it reads
// past its buffer or loops for ever). True when that text is valid UTF-8, or when the framework
// refuses the block before reading any text.
bool stateTextIsUtf8 (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true;
    const auto* bytes = static_cast<const char*> (data);
    const auto n = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (n <= 0)
        return true;
    const auto* text = bytes + 8;
    const auto* end = std::find (text, text + std::min (n, sizeInBytes - 8), '\0');
    return family::isParsableXmlText (text, (size_t) (end - text));
}
} // namespace

AlignProcessor::AlignProcessor()
    : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      theme (ThemeState::load (state))
{
    addParameter (bypass = new juce::AudioParameterBool (juce::ParameterID { "bypass", 1 }, "Bypass", false));

    // A settings file that a writer sets aside is told in this product's log.
    family::setSettingsLog (&dididere::write);

    dididere::write (juce::String ("plug-in created (build ") + __DATE__ + " " + __TIME__ + "), running as "
                     + architectureText());
}

AlignProcessor::~AlignProcessor() = default;

//==============================================================================
const juce::String AlignProcessor::getName() const { return "MB Orlith"; }
bool AlignProcessor::acceptsMidi() const { return false; }
bool AlignProcessor::producesMidi() const { return false; }
juce::AudioProcessorParameter* AlignProcessor::getBypassParameter() const { return bypass; }
bool AlignProcessor::hasEditor() const { return true; }
int AlignProcessor::getNumPrograms() { return 1; }
int AlignProcessor::getCurrentProgram() { return 0; }
void AlignProcessor::setCurrentProgram (int) {}
const juce::String AlignProcessor::getProgramName (int) { return {}; }
void AlignProcessor::changeProgramName (int, const juce::String&) {}

// The controller reports no head or tail time for any region, so the renderer adds no tail.
double AlignProcessor::getTailLengthSeconds() const { return 0.0; }

bool AlignProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    const auto out = layout.getMainOutputChannelSet();
    return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
        && layout.getMainInputChannelSet() == out;
}

void AlignProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    prepareToPlayForARA (sampleRate, maximumExpectedSamplesPerBlock, getMainBusNumOutputChannels(), getProcessingPrecision());
}

void AlignProcessor::releaseResources()
{
    releaseResourcesForARA();
}

void AlignProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Writing the mode register stalls the processor, so only when the host has not set it already.
    std::optional<juce::ScopedNoDenormals> noDenormals;
    if (! juce::FloatVectorOperations::areDenormalsDisabled())
        noDenormals.emplace();

    if (auto* renderer = alignRenderer())
        renderer->bypassed.store (isBypassed(), std::memory_order_relaxed);

    juce::AudioPlayHead::PositionInfo position;
    if (auto* head = getPlayHead())
        position = head->getPosition().orFallback (juce::AudioPlayHead::PositionInfo());

    if (isBoundToARA())
        processBlockForARA (buffer, isNonRealtime() ? Realtime::no : Realtime::yes, position);
    else
        processBlockBypassed (buffer, midi);
}

//==============================================================================
void AlignProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (! state.isValid())
        return;
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void AlignProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A short block, another magic or a length of 0 or less gives no element; so does text that is
    // not UTF-8, which no writer makes.
    if (! stateTextIsUtf8 (data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    state.copyPropertiesFrom (juce::ValueTree::fromXml (*xml), nullptr);
}

ruduriru::AlignPlaybackRenderer* AlignProcessor::alignRenderer() noexcept
{
    // Roles come and go only under the callback lock, which the audio thread holds here, and every
    // playback renderer the document controller makes is ours: the cast is redone only when the role
    // object changes.
    auto* renderer = getPlaybackRenderer();
    if (renderer != castRenderer)
    {
        castRenderer = renderer;
        castResult = dynamic_cast<ruduriru::AlignPlaybackRenderer*> (renderer);
    }
    return castResult;
}

//==============================================================================
void AlignProcessor::didBindToARA() noexcept
{
    dididere::write (juce::String ("bound to the host's ARA document: playback renderer ") + yesNo (getPlaybackRenderer() != nullptr)
                     + ", editor renderer " + yesNo (getEditorRenderer() != nullptr)
                     + ", editor view " + yesNo (getEditorView() != nullptr));
}

juce::AudioProcessorEditor* AlignProcessor::createEditor()
{
    return new AlignEditor (*this);
}

//==============================================================================
ruduriru::AlignDocumentController* AlignProcessor::controller() const
{
    ara::DocumentController* documentController = nullptr;
    if (auto* view = getEditorView())
        documentController = view->getDocumentController();
    else if (auto* playback = getPlaybackRenderer())
        documentController = playback->getDocumentController();
    else if (auto* editorRenderer = getEditorRenderer())
        documentController = editorRenderer->getDocumentController();

    return ara::DocumentControllerSpecialisation::getSpecialisedDocumentController<ruduriru::AlignDocumentController> (documentController);
}

bool AlignProcessor::isBoundToHost() const { return isBoundToARA(); }

AlignDisplay AlignProcessor::getDisplay() const
{
    if (auto* c = controller())
        return c->getDisplay();
    return {};
}

AlignOverlay AlignProcessor::getOverlay (const std::string& name, int hit)
{
    if (auto* c = controller())
        return c->getOverlay (name, hit);
    return {};
}

void AlignProcessor::exportAligned (const juce::File& folder)
{
    if (auto* c = controller())
        c->exportAligned (folder);
}

void AlignProcessor::setReference (const std::string& name)
{
    if (auto* c = controller())
        c->setReference (name);
}

void AlignProcessor::setToLatest (bool toLatest)
{
    if (auto* c = controller())
        c->setToLatest (toLatest);
}

void AlignProcessor::setApply (const std::string& name, bool apply)
{
    if (auto* c = controller())
        c->setApply (name, apply);
}

void AlignProcessor::setFlip (const std::string& name, bool flip)
{
    if (auto* c = controller())
        c->setFlip (name, flip);
}

void AlignProcessor::setTrim (const std::string& name, int trimSamples)
{
    if (auto* c = controller())
        c->setTrim (name, trimSamples);
}

void AlignProcessor::setChoice (const std::string& name, int choice)
{
    if (auto* c = controller())
        c->setChoice (name, choice);
}

void AlignProcessor::setSelection (double startSeconds, double endSeconds)
{
    if (auto* c = controller())
        c->setSelection (startSeconds, endSeconds);
}

void AlignProcessor::setAllPass (const std::string& name, bool on)
{
    if (auto* c = controller())
        c->setAllPass (name, on);
}

void AlignProcessor::setApplyAll (bool apply)
{
    if (auto* c = controller())
        c->setApplyAll (apply);
}

//==============================================================================
bool AlignProcessor::isDarkMode() const { return theme.isDark(); }
void AlignProcessor::setDarkMode (bool dark) { theme.setDark (dark); }

bool AlignProcessor::isBypassed() const
{
    // The parameter's raw value, which the host may have set anywhere between 0 and 1.
    const juce::AudioProcessorParameter* parameter = bypass;
    return parameter != nullptr && parameter->getValue() >= 0.5f;
}

void AlignProcessor::setBypassed (bool shouldBypass)
{
    if (bypass == nullptr)
        return;

    // The host sees a gesture even when nothing changes.
    bypass->beginChangeGesture();
    if (shouldBypass != isBypassed())
        bypass->setValueNotifyingHost (shouldBypass ? 1.0f : 0.0f);
    bypass->endChangeGesture();
}
