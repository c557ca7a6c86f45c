// The host-facing processor on its own (not bound to a document): buses, pass-through, the state
// block, the bypass parameter, the creation log line and the editor shell's size.

#include "TempHome.h"

#include "plugin/AlignEditor.h"
#include "plugin/AlignProcessor.h"
#include "plugin/ProductLog.h"
#include "plugin/ProductSettings.h"

#include "family/SettingsFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using Set = juce::AudioChannelSet;

// Adds one bus per listed set, inputs first and then outputs; an empty list leaves that side with
// no bus.
juce::AudioProcessor::BusesLayout layoutOf (std::vector<Set> inputs, std::vector<Set> outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    for (auto& s : inputs)
        layout.inputBuses.add (s);
    for (auto& s : outputs)
        layout.outputBuses.add (s);
    return layout;
}

// Writes the magic and the declared length as two 32-bit integers, then the text's bytes, then one
// zero byte unless terminator is false. The length is written as given, so it can disagree with
// the text, and several cases below rely on that.
juce::MemoryBlock block (uint32_t magic, uint32_t length, const std::string& text, bool terminator = true)
{
    juce::MemoryBlock b;
    // False starts the block empty rather than appending to it.
    juce::MemoryOutputStream out (b, false);
    out.writeInt ((int) magic);
    out.writeInt ((int) length);
    out.write (text.data(), text.size());
    if (terminator)
        out.writeByte (0);
    // Flushing trims the block to the bytes actually written before it is returned.
    out.flush();
    return b;
}

// The header word that the processor's state begins with, as the fresh-state test checks; the
// cases below also use a wrong value next to it.
constexpr uint32_t xmlMagic = 0x21324356;

class Processor : public TempHome
{
protected:
    // The processor is made after TempHome's setup and destroyed before its teardown, so its log
    // line and settings file fall inside that setup.
    void SetUp() override
    {
        TempHome::SetUp();
        processor = std::make_unique<AlignProcessor>();
    }

    void TearDown() override
    {
        processor.reset();
        TempHome::TearDown();
    }

    // Dereferenced directly: every test here expects the processor to have a bypass parameter.
    juce::AudioProcessorParameter& bypass() { return *processor->getBypassParameter(); }

    std::unique_ptr<AlignProcessor> processor;
};

// Records the host-facing side of parameter changes.
struct HostListener : juce::AudioProcessorListener
{
    // Each callback records its event as text, so a test can compare the whole order of begin,
    // value and end.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float value) override { events.add ("value " + juce::String (value)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { events.add ("begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { events.add ("end"); }
    juce::StringArray events;
};
} // namespace

TEST_F (Processor, AcceptsMonoOrStereoWithTheSameInputOnly)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    // A layout is accepted only when one input bus and one output bus carry the same set and that
    // set is mono or stereo. The cases cover mismatched, missing, disabled and wider sets.
    const Case cases[] = {
        { "stereo to stereo", layoutOf ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono to mono", layoutOf ({ Set::mono() }, { Set::mono() }), true },
        { "mono to stereo", layoutOf ({ Set::mono() }, { Set::stereo() }), false },
        { "stereo to mono", layoutOf ({ Set::stereo() }, { Set::mono() }), false },
        { "no input bus", layoutOf ({}, { Set::stereo() }), false },
        { "disabled input", layoutOf ({ Set::disabled() }, { Set::stereo() }), false },
        { "5.1 to 5.1", layoutOf ({ Set::create5point1() }, { Set::create5point1() }), false },
        { "quad to quad", layoutOf ({ Set::quadraphonic() }, { Set::quadraphonic() }), false },
    };
    for (auto& c : cases)
        EXPECT_EQ (processor->checkBusesLayoutSupported (c.layout), c.accepted) << c.what;

    // With no layout set, the main buses are stereo in and out.
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
}

TEST_F (Processor, PassesAudioThroughUntilBoundWhateverTheBypassSays)
{
    // Every pairing of mono or stereo with bypass off or on must leave the audio as it was,
    // because the processor is bound to no document.
    for (auto channels : { 1, 2 })
    {
        for (auto bypassValue : { 0.0f, 1.0f })
        {
            const auto set = channels == 1 ? Set::mono() : Set::stereo();
            ASSERT_TRUE (processor->setBusesLayout (layoutOf ({ set }, { set })));
            processor->setRateAndBufferSizeDetails (48000.0, 256);
            processor->prepareToPlay (48000.0, 256);
            bypass().setValue (bypassValue);

            juce::AudioBuffer<float> buffer (channels, 256);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, std::sin (0.01f * (float) (i + 100 * c)));
            // This copy, taken before processing, is what the output is compared against.
            const juce::AudioBuffer<float> input (buffer);
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);

            // memcmp compares exact bits, so any gain or rounding in the processing would fail the
            // test.
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), 256 * sizeof (float)), 0)
                    << channels << " channels, bypass " << bypassValue;
            processor->releaseResources();
        }
    }
}

TEST_F (Processor, WritesAFreshStateAsTheEmptyElementInJucesBinaryWrapper)
{
    // The block starts with 8 bytes in it, so the size check proves the state replaces its
    // contents rather than appending to them.
    juce::MemoryBlock state ("leftover", 8);
    processor->getStateInformation (state);

    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZUZEDAZUZA/>";
    // The size is 8 header bytes (magic and length), then the text, then one zero byte.
    ASSERT_EQ (state.getSize(), 8 + text.size() + 1);
    const auto* bytes = static_cast<const uint8_t*> (state.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), xmlMagic);
    // The length field counts the text without its terminating zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) text.size());
    EXPECT_EQ (std::string ((const char*) bytes + 8, text.size()), text);
    EXPECT_EQ (bytes[8 + text.size()], 0);

    // Read back, it changes nothing; a switched theme is written as "1".
    processor->setStateInformation (state.getData(), (int) state.getSize());
    // Reading back its own fresh state leaves dark mode off.
    EXPECT_FALSE (processor->isDarkMode());
    processor->setDarkMode (true);
    processor->getStateInformation (state);
    const std::string dark = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZUZEDAZUZA darkMode=\"1\"/>";
    // Subtracting 9 drops the 8-byte header and the trailing zero.
    EXPECT_EQ (std::string ((const char*) state.getData() + 8, state.getSize() - 9), dark);
}

TEST_F (Processor, ReadsOnlyAWellFormedStateBlockOfItsOwnElement)
{
    const std::string dark = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZUZEDAZUZA darkMode=\"1\"/>";
    const std::string lower = "<zuzedazuza darkMode=\"1\"/>";
    const std::string other = "<PROPERTIES darkMode=\"1\"/>";
    // n is the dark text's length; the cases declare n, zero, a larger length or another text's
    // length.
    const auto n = (uint32_t) dark.size();
    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        bool read;
    };
    // Each case's text, where it is an element at all, sets darkMode="1", so dark mode on shows
    // that the block was read. As the expectations show, a block is read with the right magic, a
    // nonzero length and a well-formed element whose name matches in either case. A declared
    // length past the end of the data is still read.
    const Case cases[] = {
        { "its own block", block (xmlMagic, n, dark), true },
        { "8 bytes only", block (xmlMagic, n, "", false), false },
        { "another magic", block (0x21324357, n, dark), false },
        { "a length of 0", block (xmlMagic, 0, dark), false },
        { "a negative length", block (xmlMagic, 0xffffffffu, dark), false },
        { "a length past the end", block (xmlMagic, n + 5000, dark), true },
        { "the name in other letters", block (xmlMagic, (uint32_t) lower.size(), lower), true },
        { "another element", block (xmlMagic, (uint32_t) other.size(), other), false },
        { "text that is not XML", block (xmlMagic, 9, "darkMode1"), false },
        // Bytes that are not UTF-8 make the framework's parser read past its text or hang.
        { "a byte FF in an attribute", block (xmlMagic, n + 7, dark.substr (0, n - 2) + " x=\"\xff\"/>"), false },
        { "a byte FF in a processing instruction",
          block (xmlMagic, n + 5, dark.substr (0, n - 2) + "><?\xff?>"), false },
        { "a sequence cut off at the end", block (xmlMagic, n + 2, dark + "\xe2\x82"), false },
        { "a character reference cut off at the end",
          block (xmlMagic, n + 3, dark.substr (0, n - 2) + ">&#X0"), false },
    };

    for (auto& c : cases)
    {
        // A fresh processor for each case keeps one case's result from carrying into the next.
        AlignProcessor fresh;
        fresh.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (fresh.isDarkMode(), c.read) << c.what;
    }

    // The block's attributes replace the tree's properties: an empty element takes "darkMode" away.
    auto withDark = block (xmlMagic, n, dark);
    processor->setStateInformation (withDark.getData(), (int) withDark.getSize());
    ASSERT_TRUE (processor->isDarkMode());
    const std::string empty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZUZEDAZUZA/>";
    auto emptied = block (xmlMagic, (uint32_t) empty.size(), empty);
    // An own element with no attributes, read after the dark one, turns dark mode off again.
    processor->setStateInformation (emptied.getData(), (int) emptied.getSize());
    EXPECT_FALSE (processor->isDarkMode());
}

TEST_F (Processor, IsBypassedFromHalfWayAndAlwaysFramesItsChangesAsAGesture)
{
    EXPECT_FALSE (processor->isBypassed());
    // The threshold is 0.5: 0.5 bypasses and 0.49 does not.
    bypass().setValue (0.5f);
    EXPECT_TRUE (processor->isBypassed());
    bypass().setValue (0.49f);
    EXPECT_FALSE (processor->isBypassed());
    EXPECT_EQ (bypass().getName (64), "Bypass");
    EXPECT_EQ (bypass().getText (1.0f, 16), "On");
    EXPECT_EQ (bypass().getText (0.0f, 16), "Off");

    // The value is reset before the listener is attached, so the events recorded come only from
    // setBypassed.
    bypass().setValue (0.0f);
    HostListener host;
    processor->addListener (&host);
    processor->setBypassed (true);
    EXPECT_EQ (host.events, juce::StringArray ({ "begin", "value 1", "end" }));
    EXPECT_TRUE (processor->isBypassed());

    host.events.clear();
    // Setting the same value again still sends the begin and end of a gesture, but no value
    // change.
    processor->setBypassed (true);
    EXPECT_EQ (host.events, juce::StringArray ({ "begin", "end" })) << "no value change when nothing changes";

    host.events.clear();
    processor->setBypassed (false);
    EXPECT_EQ (host.events, juce::StringArray ({ "begin", "value 0", "end" }));
    EXPECT_FALSE (processor->isBypassed());
    processor->removeListener (&host);
}

TEST_F (Processor, NamesItselfAndLogsItsCreation)
{
    EXPECT_EQ (processor->getName(), "MB Orlith");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_FALSE (processor->acceptsMidi() || processor->producesMidi());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);

    const auto log = dididere::logFile().loadFileAsString();
    // The creation line carries the compile date from __DATE__.
    EXPECT_TRUE (log.contains ("plug-in created (build " + juce::String (__DATE__) + " ")) << log;
#if defined(__x86_64__)
    // Only x86_64 builds are checked for the line that names the code as Intel.
    EXPECT_TRUE (log.contains ("), running as Intel (x86_64) code\r\n")) << log;
#endif

    // Unbound, the alignment commands are dropped and the display keeps its defaults.
    processor->setApplyAll (true);
    // These commands go to a processor bound to no document and change nothing shown.
    processor->setReference ("Kick");
    EXPECT_FALSE (processor->isBoundToHost());
    EXPECT_TRUE (processor->getDisplay().rows.empty());
    EXPECT_FALSE (processor->getOverlay ("Kick", 0).valid);
}

TEST_F (Processor, OpensItsEditorAtTheKeptSizeWithinItsLimitsAndKeepsItsSizeOnClosing)
{
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        // With no kept size, the editor opens at 920 by 766.
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 920, 766));
        ASSERT_EQ (editor->getNumChildComponents(), 2); // the content and the resizing corner
        EXPECT_EQ (editor->getChildComponent (0)->getBounds(), editor->getLocalBounds());
    }

    juce::StringPairArray kept;
    // A width of 500 and a height of 5000 lie outside the limits, so the editor opens clamped to
    // 900 wide and 1600 high, the minimum width and maximum height checked below.
    kept.set ("windowWidth3", "500");
    kept.set ("windowHeight3", "5000");
    writeSettings (juce::PropertiesFile (revazuzuvaroz::options()).getFile(), kept);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 1600);
    EXPECT_TRUE (editor->isResizable());

    // Resizing the editor resizes its content to match, and destroying the editor writes the new
    // size under the same keys.
    editor->setSize (1300, 700);
    EXPECT_EQ (editor->getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 0, 1300, 700));
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 900);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1600);
    editor.reset();

    const auto saved = readSettings (juce::PropertiesFile (revazuzuvaroz::options()).getFile());
    EXPECT_EQ (saved["windowWidth3"], "1300");
    EXPECT_EQ (saved["windowHeight3"], "700");
}

TEST_F (Processor, TheEditorTakesItsSizeFromAProductFileWithAPrologAndKeepsItsOtherKeys)
{
    const auto file = juce::PropertiesFile (revazuzuvaroz::options()).getFile();
    const std::string values = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                               "  <VALUE name=\"windowWidth3\" val=\"1000\"/>\n  <VALUE name=\"windowHeight3\" val=\"800\"/>\n"
                               "  <VALUE name=\"another\" val=\"kept\"/>\n</PROPERTIES>\n";
    // Each of the two prologs in front of the XML must still let the kept size be read. After a
    // resize the file keeps its other key, and no set-aside copy is made.
    for (const std::string prolog : { "\xef\xbb\xbf", "<!-- the user's -->\n" })
    {
        // The directory is made on each pass before the file is written into it.
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        const auto bytes = prolog + values;
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1000, 800));
        editor->setSize (1200, 900);
        editor.reset();

        const auto saved = readSettings (file);
        EXPECT_EQ (saved["windowWidth3"], "1200");
        EXPECT_EQ (saved["another"], "kept");
        EXPECT_FALSE (family::setAsideFileFor (file).exists());
    }
}

TEST_F (Processor, AnUnreadableProductFileSurvivesBesideTheFreshOneAndTheLogSaysSo)
{
    const auto file = juce::PropertiesFile (revazuzuvaroz::options()).getFile();
    // A byte FF inside a value makes the file unreadable. The editor then opens at the default
    // size, a fresh file is written with 920, the old bytes survive unchanged in the set-aside
    // file, and the log names it.
    const std::string bad = "<PROPERTIES><VALUE name=\"windowWidth3\" val=\"1000\xff\"/></PROPERTIES>";
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithData (bad.data(), bad.size()));

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 920, 766));
    editor.reset();

    EXPECT_EQ (readSettings (file)["windowWidth3"], "920");
    juce::MemoryBlock aside;
    ASSERT_TRUE (family::setAsideFileFor (file).loadFileAsData (aside));
    EXPECT_EQ (std::string (static_cast<const char*> (aside.getData()), aside.getSize()), bad);
    const auto log = dididere::logFile().loadFileAsString();
    EXPECT_TRUE (log.contains ("settings file " + file.getFullPathName() + " could not be read: set aside as Orlith.settings.unreadable"))
        << log;
}
