// The component as a host sees it: loading, properties, binding, state, formats and rendering.

#include "TestSupport.h"

#include "au/StateDictionary.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <thread>

using namespace platformtest;

namespace
{

uint32_t juceStyleHash (const std::string& text)
{
    uint32_t hash = 0;
    for (unsigned char c : text)
        hash = 31u * hash + c;
    return hash;
}

// Sends a binding request through the global-scope getProperty call, with the request serving as
// the buffer; the status comes back unchanged so callers can test refusals. Known and assigned
// roles default to every role, which binds all three role objects.
au::Status bindStatus (host::Instance& instance, const ara::DocumentControllerInstance& dc, uint32_t magic,
                       uint32_t known = host::allRoles, uint32_t assigned = host::allRoles)
{
    ara::BindingRequest request;
    request.magic = magic;
    request.documentController = dc.ref;
    request.knownRoles = known;
    request.assignedRoles = assigned;
    // getProperty takes the size by pointer; it is set to the full request size each call.
    uint32_t size = sizeof (request);
    return instance.getProperty (au::property::araBinding, au::Scope::global, 0, &request, &size);
}

} // namespace

//==============================================================================
TEST (Component, LoadFailuresAreClearErrors)
{
    // A missing path must throw host::Error, and the message must name the path so a host can
    // report which file failed.
    try
    {
        host::Component missing ("/nonexistent/folder/NoSuchComponent.so");
        FAIL() << "loaded a missing component";
    }
    catch (const host::Error& e)
    {
        EXPECT_NE (std::string (e.what()).find ("/nonexistent/folder/NoSuchComponent.so"), std::string::npos) << e.what();
    }

    // A file that exists but is plain text, so loading fails as "not a library" rather than "not
    // found". The temporary stream closes at the end of the statement, so the text is on disk
    // before loading.
    const auto notALibrary = testing::TempDir() + "not-a-component.so";
    std::ofstream (notALibrary) << "just text";
    EXPECT_THROW (host::Component bad (notALibrary), host::Error);
    // EXPECT_THROW is non-fatal, so the file is removed whether or not the load threw.
    std::remove (notALibrary.c_str());

    try
    {
        // The second argument names the entry-point symbol to look up; the error text must include
        // that name.
        host::Component wrongEntry (recorderPath(), "NoSuchFactory");
        FAIL() << "found an entry point that does not exist";
    }
    catch (const host::Error& e)
    {
        EXPECT_NE (std::string (e.what()).find ("no entry point NoSuchFactory"), std::string::npos) << e.what();
    }
}

TEST (Component, BothEntryPointsGiveTheSameTable)
{
    // RTLD_NOW resolves every symbol at load time, so an unresolved import fails here; RTLD_LOCAL
    // keeps the library's symbols out of the global namespace, so lookups go through this handle.
    void* library = dlopen (recorderPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    auto primary = reinterpret_cast<au::FactoryFunction> (dlsym (library, "MB_OrlithAUFactory"));
    auto juce = reinterpret_cast<au::FactoryFunction> (dlsym (library, "JuceAUFactory"));
    ASSERT_NE (primary, nullptr);
    ASSERT_NE (juce, nullptr);
    // Both entry points must return the same table pointer, not just equal contents.
    EXPECT_EQ (primary(), juce());
    EXPECT_EQ (primary()->description.subtype, au::fourCC ("Rcdr"));
    EXPECT_EQ (primary()->description.version, 0x010000u);
    EXPECT_EQ (dlsym (library, "createPluginFilter"), nullptr);    // the plug-in's own symbols stay hidden
    dlclose (library);
}

TEST (Component, ReportsTheProcessorsNameTailParametersAndConfigurations)
{
    host::Component component (recorderPath());
    host::Instance instance (component);

    EXPECT_EQ (instance.name(), "Recorder");
    // The processor reports a tail of a quarter second.
    EXPECT_DOUBLE_EQ (instance.tailSeconds(), 0.25);

    const auto ids = instance.parameterIds();
    // Exactly one parameter is exposed.
    ASSERT_EQ (ids.size(), 1u);
    EXPECT_EQ (ids[0], juceStyleHash ("bypass") & 0x7fffffffu);
    const auto info = instance.parameterInfo (ids[0]);
    EXPECT_STREQ (info.name, "Bypass");
    EXPECT_TRUE (info.flags & au::parameterIsBoolean);
    EXPECT_FLOAT_EQ (info.defaultValue, 0.0f);

    // Order matters: mono-to-mono is reported first, then stereo-to-stereo.
    const auto configurations = instance.channelConfigurations();
    ASSERT_EQ (configurations.size(), 2u);
    EXPECT_EQ (configurations[0].inputChannels, 1);
    EXPECT_EQ (configurations[0].outputChannels, 1);
    EXPECT_EQ (configurations[1].inputChannels, 2);
    EXPECT_EQ (configurations[1].outputChannels, 2);

    uint32_t size = 0;
    // An unknown selector and a known selector with an unknown element give different errors, so a
    // host can tell them apart. Both calls pass a null buffer with size 0.
    EXPECT_EQ (instance.getProperty (au::fourCC ("Nope"), au::Scope::global, 0, nullptr, &size), au::invalidProperty);
    EXPECT_EQ (instance.getProperty (au::property::parameterInfo, au::Scope::global, 12345, nullptr, &size), au::invalidElement);
}

TEST (Component, BypassPropertyIsTheBypassParameter)
{
    host::Component component (recorderPath());
    host::Instance instance (component);
    // at() throws if no parameter exists, instead of indexing out of range.
    const auto id = instance.parameterIds().at (0);

    EXPECT_FALSE (instance.bypass());
    // Setting the bypass property stores 1.0 in the parameter, and reading it compares the
    // parameter against 0.5: 0.49 reads as not bypassed, 0.5 as bypassed.
    instance.setBypass (true);
    EXPECT_FLOAT_EQ (instance.parameter (id), 1.0f);
    instance.setParameter (id, 0.49f);
    EXPECT_FALSE (instance.bypass());
    instance.setParameter (id, 0.5f);
    EXPECT_TRUE (instance.bypass());
    // The only id is ids[0], so id + 1 names no parameter and the wrapper throws.
    EXPECT_THROW (instance.setParameter (id + 1, 1.0f), host::Error);
}

//==============================================================================
TEST (Component, AraPropertiesAreRefusedWithoutTheMagic)
{
    Workstation w;
    auto& instance = w.open();

    ara::FactoryRequest factoryRequest;       // magic left at 0
    uint32_t size = sizeof (factoryRequest);
    // A refused request must leave the output field untouched, so the factory pointer is still
    // null.
    EXPECT_EQ (instance.getProperty (au::property::araFactory, au::Scope::global, 0, &factoryRequest, &size), au::invalidPropertyValue);
    EXPECT_EQ (factoryRequest.factory, nullptr);

    factoryRequest.magic = ara::araMagic;
    // The magic is now right but the size is one byte short, which gives a size error.
    size = sizeof (factoryRequest) - 1;
    EXPECT_EQ (instance.getProperty (au::property::araFactory, au::Scope::global, 0, &factoryRequest, &size), au::invalidPropertySize);

    const auto& factory = instance.araFactory();
    EXPECT_STREQ (factory.plugInName, "Recorder");
    EXPECT_STREQ (factory.documentArchiveId, "invalid.example.recorder.aradocumentarchive.1");
    // The supported API generations run from 3 to 5 inclusive.
    EXPECT_EQ (factory.lowestApiGeneration, 3u);
    EXPECT_EQ (factory.highestApiGeneration, 5u);
    // No compatible archive ids: the count is zero and the array pointer is null.
    EXPECT_EQ (factory.compatibleDocumentArchiveIdCount, 0);
    EXPECT_EQ (factory.compatibleDocumentArchiveIds, nullptr);
    EXPECT_EQ (&factory, &w.open().araFactory());   // one record per process

    auto& document = w.makeDocument ({});
    EXPECT_EQ (bindStatus (instance, document.controller(), 0), au::invalidPropertyValue);
    EXPECT_EQ (bindStatus (instance, document.controller(), ara::fourCC ("Ara?")), au::invalidPropertyValue);
    EXPECT_EQ (ask (instance, "roles"), "bound=0 playback=0 editorRenderer=0 editorView=0");
    EXPECT_EQ (bindStatus (instance, document.controller(), ara::araMagic), au::ok);
    EXPECT_EQ (ask (instance, "roles"), "bound=1 playback=1 editorRenderer=1 editorView=1");
}

TEST (Component, AnInstanceIsBoundOnceToALiveControllerBeforeInitialize)
{
    Workstation w;
    auto& first = w.open();
    auto& document = w.makeDocument ({});

    // A copy of a valid controller record whose ref points at the workstation object, which is not
    // a controller; binding must refuse it and leave the instance unbound.
    ara::DocumentControllerInstance unknown = document.controller();
    unknown.ref = reinterpret_cast<ara::DocumentControllerRef> (&w);
    EXPECT_EQ (bindStatus (first, unknown, ara::araMagic), au::invalidPropertyValue);
    EXPECT_EQ (ask (first, "roles"), "bound=0 playback=0 editorRenderer=0 editorView=0");

    EXPECT_EQ (bindStatus (first, document.controller(), ara::araMagic), au::ok);
    w.open().command ("events");   // drop what came before
    // A second binding of the same instance is refused even with the same live controller.
    EXPECT_EQ (bindStatus (first, document.controller(), ara::araMagic), au::invalidPropertyValue);
    EXPECT_EQ (ask (first, "events"), "") << "a refused second binding made role objects";

    auto& late = w.open();
    // Binding after initialize returns the initialized status, so binding has to come first.
    late.initialize();
    EXPECT_EQ (bindStatus (late, document.controller(), ara::araMagic), au::initialized);
}

// One role case: the known and assigned role masks sent in the binding, and the roles part of the
// expected reply.
struct RoleCase
{
    uint32_t known, assigned;
    const char* roles;
};

class Roles : public testing::TestWithParam<RoleCase> {};

// The rule traced on the fourth case: known = playback only, assigned = 0. Playback is known but
// not assigned, so it is absent. The two editor roles are not known, so both exist.
TEST_P (Roles, ARoleObjectExistsOnlyForRolesAssignedOrNotKnown)
{
    Workstation w;
    auto& instance = w.open();
    auto& document = w.makeDocument ({});
    // Each role pointer in the returned binding must be non-null exactly when the reply marks that
    // role as 1.
    const auto binding = document.bind (instance, GetParam().known, GetParam().assigned);

    EXPECT_EQ (ask (instance, "roles"), std::string ("bound=1 ") + GetParam().roles);
    const std::string roles = GetParam().roles;
    EXPECT_EQ (binding.playbackRenderer != nullptr, roles.find ("playback=1") != std::string::npos);
    EXPECT_EQ (binding.editorRenderer != nullptr, roles.find ("editorRenderer=1") != std::string::npos);
    EXPECT_EQ (binding.editorView != nullptr, roles.find ("editorView=1") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P (Component, Roles, testing::Values (
    RoleCase { host::allRoles, host::allRoles, "playback=1 editorRenderer=1 editorView=1" },
    RoleCase { host::allRoles, ara::playbackRendererRole, "playback=1 editorRenderer=0 editorView=0" },
    RoleCase { host::allRoles, ara::editorViewRole | ara::editorRendererRole, "playback=0 editorRenderer=1 editorView=1" },
    RoleCase { ara::playbackRendererRole, 0, "playback=0 editorRenderer=1 editorView=1" },
    RoleCase { 0, 0, "playback=1 editorRenderer=1 editorView=1" },
    RoleCase { host::allRoles, 0, "playback=0 editorRenderer=0 editorView=0" }),
    [] (const testing::TestParamInfo<RoleCase>& info)
    {
        // Builds gtest case names from the numeric masks, for example known0assigned0. The six
        // cases differ in at least one mask, so the names do not collide.
        return "known" + std::to_string (info.param.known) + "assigned" + std::to_string (info.param.assigned);
    });

//==============================================================================
TEST (Component, StateDictionaryCarriesTheStateBlock)
{
    host::Component component (recorderPath());
    host::Instance source (component);
    ask (source, "setNote", { "kick & snare" });

    // The state dictionary is exported as encoded bytes; decode returns an empty optional on
    // malformed input.
    const auto bytes = source.stateDictionary();
    const auto dictionary = au::StateDictionary::decode (bytes.data(), bytes.size());
    ASSERT_TRUE (dictionary.has_value());
    // Subtype and manufacturer are stored as integer entries, so the four-character codes are
    // widened to int64_t for comparison.
    EXPECT_EQ (dictionary->getInteger (au::stateKey::subtype), (int64_t) au::fourCC ("Rcdr"));
    EXPECT_EQ (dictionary->getInteger (au::stateKey::manufacturer), (int64_t) au::fourCC ("OrlT"));
    const auto block = dictionary->getData (au::stateKey::pluginState);
    ASSERT_TRUE (block.has_value());
    // At least the first four bytes must exist before they are indexed below.
    ASSERT_GT (block->size(), 8u);
    // The first four bytes are read as a little-endian word. Byte 3 is cast to uint32_t before the
    // 24-bit shift, so a high byte does not shift into the sign bit of a promoted int.
    EXPECT_EQ ((*block)[0] | ((*block)[1] << 8) | ((*block)[2] << 16) | ((uint32_t) (*block)[3] << 24), 0x21324356u);

    // A second instance of the same component restores the dictionary and must report the same
    // note.
    host::Instance target (component);
    target.setStateDictionary (bytes);
    EXPECT_EQ (ask (target, "note"), "kick & snare");
}

TEST (Component, StateDictionaryOfAnotherComponentOrMalformedIsRefused)
{
    host::Component component (recorderPath());
    host::Instance instance (component);
    ask (instance, "setNote", { "kept" });
    const auto good = instance.stateDictionary();

    // Starts from a valid dictionary and changes only the subtype and the state block, so the
    // refusal comes from the mismatched component.
    auto foreign = *au::StateDictionary::decode (good.data(), good.size());
    foreign.setInteger (au::stateKey::subtype, au::fourCC ("Othr"));
    foreign.setData (au::stateKey::pluginState, { 1, 2, 3 });
    const auto foreignBytes = foreign.encode();
    EXPECT_EQ (instance.setProperty (au::property::stateDictionary, au::Scope::global, 0, foreignBytes.data(), (uint32_t) foreignBytes.size()),
               au::invalidPropertyValue);

    // Truncated copies of valid bytes: empty, 5 bytes, half, and one byte short; each must be
    // refused.
    for (size_t cut : { size_t (0), size_t (5), good.size() / 2, good.size() - 1 })
        EXPECT_EQ (instance.setProperty (au::property::stateDictionary, au::Scope::global, 0, good.data(), (uint32_t) cut),
                   au::invalidPropertyValue) << "cut at " << cut;

    // None of the refused sets changed the state: the earlier note is still there.
    EXPECT_EQ (ask (instance, "note"), "kept");
}

TEST (Component, StateDictionaryDecodingStaysInsideTheBytes)
{
    au::StateDictionary dictionary;
    dictionary.setText ("name", "x");
    auto bytes = dictionary.encode();
    // decode must report no value instead of reading past bytes.size().
    bytes[8] = 0xff;   // a key length far beyond the data
    EXPECT_FALSE (au::StateDictionary::decode (bytes.data(), bytes.size()).has_value());
}

//==============================================================================
TEST (Component, InitializeRefusesALayoutTheProcessorRejects)
{
    host::Component component (recorderPath());
    host::Instance instance (component);

    // A null buffer with size 0 fails on size before the format is looked at.
    EXPECT_EQ (instance.setProperty (au::property::streamFormat, au::Scope::output, 0, nullptr, 0), au::invalidPropertySize);
    au::StreamFormat three { 48000.0, 3 };
    // Three channels appears in neither reported configuration and is refused at set time.
    EXPECT_EQ (instance.setProperty (au::property::streamFormat, au::Scope::output, 0, &three, sizeof (three)), au::formatNotSupported);

    // Mono input and stereo output are each accepted on their own; the mismatch only fails at
    // initialize, and the thrown error carries the format status.
    instance.setStreamFormat (au::Scope::input, { 48000.0, 1 });
    instance.setStreamFormat (au::Scope::output, { 48000.0, 2 });
    try
    {
        instance.initialize();
        FAIL() << "mono in, stereo out was accepted";
    }
    catch (const host::Error& e)
    {
        EXPECT_EQ (e.status(), au::formatNotSupported);
    }

    // With mono out the pair matches the one-in, one-out configuration, so initialize succeeds.
    // After that, format changes return the initialized status.
    instance.setStreamFormat (au::Scope::output, { 48000.0, 1 });
    instance.initialize();
    EXPECT_EQ (instance.setProperty (au::property::streamFormat, au::Scope::output, 0, &three, sizeof (three)), au::initialized);
}

TEST (Component, UnboundRenderPassesAudioThrough)
{
    host::Component component (recorderPath());
    host::Instance instance (component);
    instance.setStreamFormat (au::Scope::input, { 44100.0, 2 });
    instance.setStreamFormat (au::Scope::output, { 44100.0, 2 });
    instance.setMaximumFramesPerSlice (64);

    // Outputs start at 7.0, so a render that wrote nothing would fail the comparisons. Inputs hold
    // 0..63 on the left and 0..-63 on the right.
    std::vector<float> left (64), right (64), outLeft (64, 7.0f), outRight (64, 7.0f);
    for (int i = 0; i < 64; ++i)
    {
        left[(size_t) i] = (float) i;
        right[(size_t) i] = (float) -i;
    }
    const float* inputs[] = { left.data(), right.data() };
    float* outputs[] = { outLeft.data(), outRight.data() };

    au::RenderContext playing { true, 1000 };
    // The raw table call returns its status instead of throwing; rendering before initialize is
    // refused.
    EXPECT_EQ (instance.table().render (instance.handle(), &playing, 64, inputs, 2, outputs, 2), au::uninitialized);
    instance.initialize();
    // 65 frames exceeds the 64 set as maximum frames per slice.
    EXPECT_EQ (instance.table().render (instance.handle(), &playing, 65, inputs, 2, outputs, 2), au::tooManyFrames);
    // One input channel against a stereo input format is refused.
    EXPECT_EQ (instance.table().render (instance.handle(), &playing, 64, inputs, 1, outputs, 2), au::formatNotSupported);

    // Unbound, the processor copies input to output unchanged.
    instance.render (playing, 64, inputs, 2, outputs, 2);
    EXPECT_EQ (outLeft, left);
    EXPECT_EQ (outRight, right);

    // In-place rendering with the same buffers for input and output must also leave the samples
    // unchanged.
    float* inPlace[] = { left.data(), right.data() };
    instance.render (playing, 64, inPlace, 2, inPlace, 2);
    EXPECT_EQ (left, outLeft);
}

TEST (Component, OfflineRenderingSwitchesTheProcessorsNonRealtimeFlag)
{
    host::Component component (recorderPath());
    host::Instance instance (component);
    // Offline mode is off by default; toggling it sets and clears the processor's non-realtime
    // flag, reported as "1" or "0".
    EXPECT_FALSE (instance.offline());
    instance.setOffline (true);
    EXPECT_TRUE (instance.offline());
    EXPECT_EQ (ask (instance, "nonRealtime"), "1");
    instance.setOffline (false);
    EXPECT_EQ (ask (instance, "nonRealtime"), "0");
}

//==============================================================================
TEST (Component, CommandsRunOnlyOnTheMessageThread)
{
    host::Component component (recorderPath());
    host::Instance instance (component);
    // The test thread is the message thread here, so the command runs and reports this thread's
    // id.
    EXPECT_EQ (ask (instance, "threadId"), std::to_string (threadId()));

    // An unknown command is a failed reply naming the command, not an exception.
    auto unknown = instance.command ("noSuchOperation");
    EXPECT_FALSE (unknown.ok);
    EXPECT_NE (unknown.reply.find ("noSuchOperation"), std::string::npos);

    int status = 0;
    // status is written on the other thread and read only after join, which orders the write
    // before the read.
    std::thread other ([&]
    {
        try
        {
            instance.command ("threadId");
        }
        catch (const host::Error& e)
        {
            status = e.status();
        }
    });
    other.join();
    EXPECT_EQ (status, au::notMessageThread);

    std::thread pump ([&]
    {
        try
        {
            // Pumping messages from a non-message thread is refused with the same status as a
            // command.
            component.dispatchMessages (0);
        }
        catch (const host::Error& e)
        {
            status = e.status();
        }
    });
    pump.join();
    EXPECT_EQ (status, au::notMessageThread);
}

TEST (Component, TimersFireOnlyWhileTheHostPumpsMessages)
{
    host::Component component (recorderPath());
    host::Instance instance (component);

    component.dispatchMessages (0);   // JUCE starts its timer thread from the message loop
    // Waits without pumping; "0 0" means no tick and no thread id recorded.
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    EXPECT_EQ (ask (instance, "timer"), "0 0") << "a timer ran without the host's run loop";

    component.dispatchMessages (0);
    // After one pump the reply must no longer start with "0 ", so at least one tick ran.
    EXPECT_NE (ask (instance, "timer").rfind ("0 ", 0), 0u) << "what was pending did not run";

    component.dispatchMessages (120);
    std::istringstream reply (ask (instance, "timer"));
    int ticks = 0;
    long thread = 0;
    // The reply is the tick count followed by the id of the thread the ticks ran on.
    reply >> ticks >> thread;
    EXPECT_GE (ticks, 3);
    // Ticks run on the pumping thread, which is this test thread.
    EXPECT_EQ (thread, threadId());
}

TEST (Component, ClosingTheLastInstanceLeavesNoThreadRunning)
{
    host::Component component (recorderPath());
    std::thread ([] {}).join();    // a sanitizer's runtime starts its helper thread with the first thread
    // Thread count taken after the warm-up thread, as the baseline for both checks below.
    const auto before = threadCount();
    {
        host::Instance first (component);
        host::Instance second (component);
        component.dispatchMessages (30);
        EXPECT_GT (threadCount(), before) << "the timer thread was expected while instances are open";
    }
    // Closing both instances must bring the count back to the baseline.
    EXPECT_EQ (threadCount(), before);

    // And again: the message system comes back for a new instance.
    {
        // A new instance after full teardown must get working timers again: at least one tick
        // after pumping.
        host::Instance again (component);
        component.dispatchMessages (50);
        std::istringstream reply (ask (again, "timer"));
        int ticks = 0;
        reply >> ticks;
        EXPECT_GE (ticks, 1);
    }
    EXPECT_EQ (threadCount(), before);
}

TEST (Component, AClosedInstanceIsRefused)
{
    host::Component component (recorderPath());
    au::InstanceHandle handle = nullptr;
    // Opened and closed through the raw table so the stale handle can be reused. Close, initialize
    // and getProperty on it all return invalidInstance instead of acting on it.
    ASSERT_EQ (component.table().open (&handle), au::ok);
    ASSERT_EQ (component.table().close (handle), au::ok);
    EXPECT_EQ (component.table().close (handle), au::invalidInstance);
    EXPECT_EQ (component.table().initialize (handle), au::invalidInstance);
    uint32_t size = 0;
    EXPECT_EQ (component.table().getProperty (handle, au::property::name, au::Scope::global, 0, nullptr, &size), au::invalidInstance);
}
