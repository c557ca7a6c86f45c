// What the component wrapper asks of the plug-in: a processor for each new instance and the
// headless commands, which run the editor's operations on the processor as the editor would.

#include "plugin/AlignAudioSource.h"
#include "plugin/AlignEditor.h"
#include "plugin/AlignProcessor.h"
#include "editor/AlignEditorContent.h"

#include <au/PluginHooks.h>

// Each call makes a new processor and hands it to the caller, which owns and deletes it, as JUCE's
// plug-in wrappers do.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AlignProcessor();
}

namespace
{
// Builds a JSON array of numbers from the floats, widening each to double because juce::var holds
// no float, with room for all of them reserved first.
juce::var floats (const std::vector<float>& values)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) values.size());
    for (auto v : values)
        list.add ((double) v);
    return list;
}

// Writes one JSON object per row, with each field under its own name. The name's bytes are read as
// UTF-8 so non-ASCII track names come through, floats become doubles, and the applied delay goes
// in as a 64-bit integer so it is not narrowed.
juce::var toJson (const AlignRow& r)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", juce::String::fromUTF8 (r.name.c_str()));
    o->setProperty ("label", r.label);
    o->setProperty ("isReference", r.isReference);
    o->setProperty ("measured", r.measured);
    o->setProperty ("lag", r.lag);
    o->setProperty ("confidence", (double) r.confidence);
    o->setProperty ("polarity", r.polarity);
    o->setProperty ("applied", r.applied);
    o->setProperty ("flipped", r.flipped);
    o->setProperty ("trim", r.trim);
    o->setProperty ("choiceCount", r.choiceCount);
    o->setProperty ("choice", r.choice);
    o->setProperty ("hasAllPass", r.hasAllPass);
    o->setProperty ("allPassOn", r.allPassOn);
    o->setProperty ("allPassFrequency", r.allPassFrequency);
    o->setProperty ("allPassQ", r.allPassQ);
    o->setProperty ("coherence", (double) r.coherence);
    o->setProperty ("stale", r.stale);
    o->setProperty ("differentSound", r.differentSound);
    o->setProperty ("played", r.played);
    o->setProperty ("hasAppliedDelay", r.hasAppliedDelay);
    o->setProperty ("appliedDelay", (juce::int64) r.appliedDelay);
    o->setProperty ("checkStatus", r.checkStatus);
    o->setProperty ("checkLag", r.checkLag);
    o->setProperty ("checkPolarity", r.checkPolarity);
    return juce::var (o);
}

// Writes the whole display as one object, with the rows nested in their display order. A display
// without a reference envelope still gets an empty array under that key, so a reader always finds
// an array there.
juce::var toJson (const AlignDisplay& d)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("measureState", d.measureState);
    o->setProperty ("trackCount", d.trackCount);
    o->setProperty ("readyCount", d.readyCount);
    o->setProperty ("sampleRate", d.sampleRate);
    o->setProperty ("toLatest", d.toLatest);
    juce::Array<juce::var> rows;
    for (auto& r : d.rows)
        rows.add (toJson (r));
    o->setProperty ("rows", rows);
    o->setProperty ("problemText", d.problemText);
    o->setProperty ("anyApplied", d.anyApplied);
    o->setProperty ("progress", (double) d.progress);
    o->setProperty ("progressText", d.progressText);
    o->setProperty ("staleCount", d.staleCount);
    o->setProperty ("changeKey", (juce::int64) d.changeKey);
    o->setProperty ("exporting", d.exporting);
    o->setProperty ("exportMessage", d.exportMessage);
    o->setProperty ("exportFailed", d.exportFailed);
    o->setProperty ("referenceEnvelope", d.referenceEnvelope != nullptr ? floats (*d.referenceEnvelope) : juce::var (juce::Array<juce::var>()));
    o->setProperty ("spanStart", d.spanStart);
    o->setProperty ("spanEnd", d.spanEnd);
    o->setProperty ("hasSelection", d.hasSelection);
    o->setProperty ("selectionStart", d.selectionStart);
    o->setProperty ("selectionEnd", d.selectionEnd);
    o->setProperty ("planHeard", d.planHeard);
    o->setProperty ("matchedCount", d.matchedCount);
    o->setProperty ("unmatchedCount", d.unmatchedCount);
    o->setProperty ("checkingCount", d.checkingCount);
    return juce::var (o);
}

// Writes the overlay for one row: the four float traces become number arrays, and every other
// field goes in as it stands.
juce::var toJson (const AlignOverlay& v)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("valid", v.valid);
    o->setProperty ("sampleRate", v.sampleRate);
    o->setProperty ("refRecorded", floats (v.refRecorded));
    o->setProperty ("micRecorded", floats (v.micRecorded));
    o->setProperty ("refPlayed", floats (v.refPlayed));
    o->setProperty ("micPlayed", floats (v.micPlayed));
    o->setProperty ("pairRecordedDb", v.pairRecordedDb);
    o->setProperty ("pairAlignedDb", v.pairAlignedDb);
    o->setProperty ("allRecordedDb", v.allRecordedDb);
    o->setProperty ("allAlignedDb", v.allAlignedDb);
    o->setProperty ("startTime", v.startTime);
    o->setProperty ("hitTime", v.hitTime);
    o->setProperty ("hitCount", v.hitCount);
    o->setProperty ("hitIndex", v.hitIndex);
    o->setProperty ("micChanged", v.micChanged);
    o->setProperty ("refLabel", v.refLabel);
    o->setProperty ("micLabel", v.micLabel);
    return juce::var (o);
}

// Replies to the yes/no queries use the words true and false, the same words parseFlag accepts.
const char* flagText (bool b) { return b ? "true" : "false"; }

// "1", "true", "yes" and "on" (any case) are true; "0", "false", "no" and "off" false.
bool parseFlag (const juce::String& text, bool& result)
{
    // Trimming and lowering first means " TRUE " or "On" count; any other text leaves result
    // untouched and reports failure.
    const auto t = text.trim().toLowerCase();
    if (t == "1" || t == "true" || t == "yes" || t == "on")
        return (result = true), true;
    if (t == "0" || t == "false" || t == "no" || t == "off")
        return (result = false), true;
    return false;
}

// Accepts one optional sign and then only decimal digits, so "12.5", "0x10" and "1e3" are refused.
// The value is read as 64-bit and refused outside int's range, so "3000000000" fails instead of
// wrapping, while "+42" gives 42.
bool parseInt (const juce::String& text, int& result)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.substring (t[0] == '-' || t[0] == '+' ? 1 : 0).containsOnly ("0123456789"))
        return false;
    const auto value = t.getLargeIntValue();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    result = (int) value;
    return true;
}

// The character filter admits only plain decimal and exponent forms, so words such as inf or nan
// never get through. Note that result is written before the finiteness test, and a value that is
// not finite after reading makes the call fail.
bool parseDouble (const juce::String& text, double& result)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789+-.eE"))
        return false;
    result = t.getDoubleValue();
    return std::isfinite (result);
}
} // namespace

// Runs one headless command by name and answers with a success flag and a text: JSON for the
// queries that return structures, true or false for the flags, empty text for the setters, and a
// sentence on failure. Each setter branch checks the exact argument count and parses its arguments
// before calling anything, so a malformed command changes nothing.
au::CommandReply au::performCommand (juce::AudioProcessor& processor, const juce::String& operation,
                                     const juce::StringArray& arguments)
{
    // The wrapper passes a plain AudioProcessor, so a processor of any other kind gets a failure
    // reply and is never touched.
    auto* p = dynamic_cast<AlignProcessor*> (&processor);
    if (p == nullptr)
        return { false, "This is not an MB Orlith instance." };
    // Every operation except selectMic goes through this interface rather than the processor's own
    // members.
    AlignEditorHost& host = *p;

    // Builds the failure reply naming the operation and what it needs, e.g. "setTrim needs a row
    // name and a whole number."
    auto wrongArguments = [&] (const char* wanted) {
        return CommandReply { false, operation + " needs " + wanted + "." };
    };
    // Gives the first argument as a UTF-8 std::string, the form row names take in the settings; it
    // is called only after the count has been checked.
    auto name = [&] { return arguments[0].toStdString(); };
    const auto count = arguments.size();
    bool flag = false;
    int number = 0;

    // Serialised with allOnOneLine set, so the reply is a single line of JSON.
    if (operation == "getDisplay")
        return { true, juce::JSON::toString (toJson (host.getDisplay()), true) };
    // The editor's "Copy list" text, for a host without a clipboard.
    if (operation == "copyList")
        return { true, AlignEditorContent::clipboardText (host.getDisplay()) };
    // The limits on the audio the plug-in keeps in memory, so that a host can tell a person which
    // one a refused read met (its status text names none).
    if (operation == "memoryLimits")
    {
        // The three reading limits go out as 64-bit numbers in an object, so their names travel
        // with the values.
        auto* o = new juce::DynamicObject();
        o->setProperty ("samplesPerRead", (juce::int64) ruduriru::maxSamplesPerRead);
        o->setProperty ("bytesInProcess", (juce::int64) ruduriru::maxCacheBytesInProcess);
        o->setProperty ("bytesPerSample", (juce::int64) ruduriru::cacheBytesPerSample);
        return { true, juce::JSON::toString (juce::var (o), true) };
    }
    // These queries take no arguments, and any that are given are ignored.
    if (operation == "isBoundToHost")
        return { true, flagText (host.isBoundToHost()) };
    if (operation == "isDarkMode")
        return { true, flagText (host.isDarkMode()) };
    if (operation == "isBypassed")
        return { true, flagText (host.isBypassed()) };

    // The four flag setters share one argument shape, so the flag is parsed once and then
    // dispatched on the name. A value such as "maybe", or a second argument, gives the failure
    // reply and sets nothing.
    if (operation == "setToLatest" || operation == "setApplyAll" || operation == "setDarkMode" || operation == "setBypassed")
    {
        if (count != 1 || ! parseFlag (arguments[0], flag))
            return wrongArguments ("a flag (true or false)");
        if (operation == "setToLatest")      host.setToLatest (flag);
        else if (operation == "setApplyAll") host.setApplyAll (flag);
        else if (operation == "setDarkMode") host.setDarkMode (flag);
        else                                 host.setBypassed (flag);
        return { true, {} };
    }

    // Only the argument count is checked here; the name is passed to setReference as given.
    if (operation == "setReference")
    {
        if (count != 1)
            return wrongArguments ("a row name");
        host.setReference (name());
        return { true, {} };
    }

    // The row name comes first and the flag second for these three per-row switches.
    if (operation == "setApply" || operation == "setFlip" || operation == "setAllPass")
    {
        if (count != 2 || ! parseFlag (arguments[1], flag))
            return wrongArguments ("a row name and a flag (true or false)");
        if (operation == "setApply")     host.setApply (name(), flag);
        else if (operation == "setFlip") host.setFlip (name(), flag);
        else                             host.setAllPass (name(), flag);
        return { true, {} };
    }

    // getOverlay shares the shape of a row name plus a whole number, so it is parsed here too. Its
    // number goes to getOverlay as it stands and its answer is JSON, while the two setters reply
    // with empty text.
    if (operation == "setTrim" || operation == "setChoice" || operation == "getOverlay")
    {
        if (count != 2 || ! parseInt (arguments[1], number))
            return wrongArguments ("a row name and a whole number");
        if (operation == "getOverlay")
            return { true, juce::JSON::toString (toJson (host.getOverlay (name(), number)), true) };
        if (operation == "setTrim") host.setTrim (name(), number);
        else                        host.setChoice (name(), number);
        return { true, {} };
    }

    // A click on a mic's name in the open editor (its window, or the editor being painted); the
    // reply names the mic whose details it shows then.
    if (operation == "selectMic")
    {
        if (count != 1)
            return wrongArguments ("a row name");
        // This command needs the editor itself, not the host interface: with no editor open, or an
        // editor of another kind, it fails.
        auto* editor = dynamic_cast<AlignEditor*> (processor.getActiveEditor());
        if (editor == nullptr)
            return { false, "selectMic needs the editor open." };
        // The reply is the name the editor returns for the click, read as UTF-8.
        return { true, juce::String::fromUTF8 (editor->selectMic (name()).c_str()) };
    }

    if (operation == "setSelection")
    {
        double start = 0.0, end = 0.0;
        // Both numbers must parse as finite decimals; range checks are left to setSelection.
        if (count != 2 || ! parseDouble (arguments[0], start) || ! parseDouble (arguments[1], end))
            return wrongArguments ("a start and an end in seconds");
        host.setSelection (start, end);
        return { true, {} };
    }

    if (operation == "exportAligned")
    {
        // A relative path would depend on the process's working folder, so only absolute paths are
        // accepted; whether the folder exists is not checked here.
        if (count != 1 || ! juce::File::isAbsolutePath (arguments[0]))
            return wrongArguments ("the absolute path of a folder");
        host.exportAligned (juce::File (arguments[0]));
        return { true, {} };
    }

    // Any other operation name, including a misspelt one, ends here with the name quoted back.
    return { false, "There is no operation called \"" + operation + "\"." };
}
