#pragma once

// The host-facing side of our Audio Unit stand-in: plain C++17, no JUCE. A component is a shared
// library that exports exactly two entry points, MB_OrlithAUFactory and JuceAUFactory (two names for
// one factory), each of type au::FactoryFunction and returning the same table.
//
// Threads: open, close, initialize, uninitialize and properties on the host's threads (the
// 'Cmnd' and 'Edtr' properties only on the message thread, and close there while an editor window
// is open); render on the host's audio thread; dispatchMessages
// on the host's main thread, which is the message thread: the first open (or the first document
// controller) makes JUCE's message system with its calling thread as the message thread, and the
// last close (or destroyed document controller) deletes it again.
//
// Properties (four-character ids; scope and element as given, element 0 unless said otherwise):
//
// | id     | scope        | type                         | access | what |
// |--------|--------------|------------------------------|--------|------|
// | 'SFmt' | input/output | StreamFormat                 | r/w    | sample rate and channel count of the bus; writable only while uninitialized; a channel count that no supported configuration has is refused |
// | 'SCfg' | global       | ChannelConfiguration[]       | r      | supported {input, output} channel counts, from the processor's bus-layout rule |
// | 'MxFr' | global       | uint32_t                     | r/w    | largest block that render will be given (default 1156); writable only while uninitialized |
// | 'ClsI' | global       | bytes (StateDictionary.h)    | r/w    | the state dictionary; its "jucePluginState" entry holds the plug-in's state block |
// | 'Bypa' | global       | uint32_t                     | r/w    | bypass (0 or 1): the processor's bypass parameter when it has one |
// | 'PLst' | global       | uint32_t[]                   | r      | the parameter ids |
// | 'PInf' | global, element = parameter id | ParameterInfo | r  | a parameter's name, range and default |
// | 'Offl' | global       | uint32_t                     | r/w    | offline rendering (0 or 1): the processor's non-realtime flag, switched inside its callback lock |
// | 'Name' | global       | bytes (UTF-8, no terminator) | r      | the processor's name |
// | 'Tail' | global       | double                       | r      | the processor's tail in seconds |
// | 'AraF' | global       | ara::FactoryRequest          | r, in/out | the ARA factory (ara/HostApi.h) |
// | 'AraE' | global       | ara::BindingRequest          | r, in/out | binds the instance to a document controller; before initialize, once |
// | 'Cmnd' | global       | CommandRequest               | r, in/out | a headless command (below) |
// | 'Edtr' | global       | EditorRequest                | r, in/out | the plug-in's editor: paint it into a PNG file, or open and close its window (below) |
//
// Reading: for a variable-size property pass data = null to learn the size in *ioSize; with a
// buffer, *ioSize is its size on entry and the size written on return (too small: invalidPropertySize
// and the needed size in *ioSize). In/out records are read with the request filled in and *ioSize
// equal to the record's size.
//
// The headless command property 'Cmnd' is how a host without a screen gives the commands a person
// gives in the editor: it names an operation of the plug-in's editor interface with its arguments as
// texts and gets a text back (the plug-in defines the operations and the reply's form; a display
// record comes back as JSON). The plug-in runs the operation on the message thread exactly as its
// editor would; called from another thread the property is refused (notMessageThread). The reply
// stays valid until the next command on the instance or its close.
//
// The editor property 'Edtr' is the stand-in for the view an Audio Unit hands its host. One action
// per read, on the message thread only (else notMessageThread); a processor without an editor
// refuses every action (noEditor):
// - renderPng: makes the editor, sizes it to width x height (0 x 0: the size it opens at; kept within
//   the editor's resize limits, as a window would keep it), shows it, runs the message loop for
//   settleMilliseconds (0: only what is pending) so its timers and pending updates can run, gives it
//   the request's command when there is one (a person's gesture in the editor, such as a click on a
//   name: a headless command as 'Cmnd' runs it, while this editor is the processor's active one; its
//   succeeded and reply are filled as 'Cmnd' fills them, and a refused command is no refusal of the
//   picture), runs what is pending, paints it
//   with the software renderer and writes the picture as a PNG file to path (UTF-8; an existing file
//   is replaced whole, a failed write leaves nothing: fileNotWritten), then deletes the editor as a
//   closing window does, so it keeps its size. Refused (editorInWindow) while its window is open.
// - openWindow: opens the editor in a top-level window at the size it opens at (noDisplay when there
//   is no screen, failed when the display server refuses the window; a server without a window
//   manager serves); with the window open already, nothing more. The window keeps the editor's
//   resize limits for the editor itself, whatever frame a window manager puts around it.
// - closeWindow: closes the window and deletes the editor; nothing when no window is open.
// A window that ended without being closed (the connection to the display lost: displayLost;
// destroyed by another client: windowDestroyed) is closed as closeWindow closes it by the next
// renderPng or openWindow action, which answers with that status instead, once. The loss of the
// display never ends the process, and neither does an error the display server reports.
// Every action answers with the editor's size (the size painted, or the window's editor) and whether
// its window is open afterwards. The window's close button closes it too. Closing the instance closes
// its window, deleting the editor, before the processor is deleted.

#include <cstdint>

namespace au
{

constexpr uint32_t fourCC (const char (&code)[5]) noexcept
{
    return (uint32_t (uint8_t (code[0])) << 24) | (uint32_t (uint8_t (code[1])) << 16)
         | (uint32_t (uint8_t (code[2])) << 8) | uint32_t (uint8_t (code[3]));
}

using PropertyId = uint32_t;

namespace property
{
    constexpr PropertyId streamFormat            = fourCC ("SFmt");
    constexpr PropertyId channelConfigurations   = fourCC ("SCfg");
    constexpr PropertyId maximumFramesPerSlice   = fourCC ("MxFr");
    constexpr PropertyId stateDictionary         = fourCC ("ClsI");
    constexpr PropertyId bypass                  = fourCC ("Bypa");
    constexpr PropertyId parameterList           = fourCC ("PLst");
    constexpr PropertyId parameterInfo           = fourCC ("PInf");
    constexpr PropertyId offlineRender           = fourCC ("Offl");
    constexpr PropertyId name                    = fourCC ("Name");
    constexpr PropertyId tailTime                = fourCC ("Tail");
    constexpr PropertyId araFactory              = fourCC ("AraF");
    constexpr PropertyId araBinding              = fourCC ("AraE");
    constexpr PropertyId command                 = fourCC ("Cmnd");
    constexpr PropertyId editor                  = fourCC ("Edtr");
}

enum class Scope : uint32_t { global = 0, input = 1, output = 2 };

enum Status : int32_t
{
    ok                   = 0,
    invalidInstance      = -1,     // null or closed instance
    invalidProperty      = -2,     // no such property
    invalidScope         = -3,
    invalidElement       = -4,
    invalidPropertySize  = -5,
    invalidPropertyValue = -6,     // includes a missing 'Ara!' magic and a second binding
    propertyNotWritable  = -7,
    formatNotSupported   = -8,     // a channel count or bus layout the processor rejects
    initialized          = -9,     // not allowed while initialized
    uninitialized        = -10,    // needs initialize first
    tooManyFrames        = -11,    // more frames than 'MxFr'
    invalidParameter     = -12,
    notMessageThread     = -13,
    failed               = -14,    // the processor could not be made, or another failure
    noEditor             = -15,    // the processor has no editor
    editorInWindow       = -16,    // the editor is open in its window
    noDisplay            = -17,    // no screen to open a window on
    fileNotWritten       = -18,    // a file the property writes could not be written
    displayLost          = -19,    // the editor's window ended with the display's connection
    windowDestroyed      = -20     // the editor's window was destroyed by another client
};

/** Non-interleaved 32-bit float. */
struct StreamFormat
{
    double sampleRate = 44100.0;
    uint32_t channelCount = 2;
};

struct ChannelConfiguration
{
    int32_t inputChannels = 0;
    int32_t outputChannels = 0;
};

enum ParameterFlags : uint32_t
{
    parameterIsBoolean   = 1u << 0,
    parameterIsAutomatable = 1u << 1
};

/** Values are the parameter's normalised value, 0 to 1. */
struct ParameterInfo
{
    char name[64] = {};
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    uint32_t flags = 0;
};

/** The transport at the first sample of a render call. */
struct RenderContext
{
    bool transportPlaying = false;
    int64_t samplePosition = 0;
};

/** 'Cmnd': the host fills operation and arguments; the plug-in fills succeeded and reply. */
struct CommandRequest
{
    const char* operation = nullptr;
    const char* const* arguments = nullptr;
    uint32_t argumentCount = 0;
    uint32_t succeeded = 0;
    const char* reply = nullptr;
};

/** 'Edtr': the host fills action and its inputs; the component fills width, height and windowOpen. */
struct EditorRequest
{
    enum Action : uint32_t { renderPng = 1, openWindow = 2, closeWindow = 3 };

    uint32_t action = renderPng;
    const char* path = nullptr;          // renderPng: the PNG file to write
    uint32_t width = 0, height = 0;      // renderPng: the size to paint (0 x 0: as it opens); then the editor's size
    uint32_t settleMilliseconds = 0;     // renderPng: the message loop's time with the editor before it is painted
    uint32_t windowOpen = 0;             // after the action
    CommandRequest* command = nullptr;   // renderPng: given to the settled editor before it is painted (null: none)
};

struct ComponentDescription
{
    uint32_t type = 0, subtype = 0, manufacturer = 0;
    uint32_t version = 0;                 // 0xMMMMmmbb
    const char* name = nullptr;
    const char* manufacturerName = nullptr;
};

struct Instance;   // opaque
using InstanceHandle = Instance*;

struct ComponentTable
{
    uint32_t tableVersion = 1;
    ComponentDescription description;

    Status (*open) (InstanceHandle* result);
    Status (*close) (InstanceHandle);
    Status (*initialize) (InstanceHandle);
    Status (*uninitialize) (InstanceHandle);

    Status (*getPropertyInfo) (InstanceHandle, PropertyId, Scope, uint32_t element, uint32_t* size, bool* writable);
    Status (*getProperty) (InstanceHandle, PropertyId, Scope, uint32_t element, void* data, uint32_t* ioSize);
    Status (*setProperty) (InstanceHandle, PropertyId, Scope, uint32_t element, const void* data, uint32_t size);

    Status (*getParameter) (InstanceHandle, uint32_t parameterId, float* value);
    Status (*setParameter) (InstanceHandle, uint32_t parameterId, float value);

    /** Renders frames samples: inputs and outputs hold one buffer per channel of the initialized
        formats (they may be the same buffers). */
    Status (*render) (InstanceHandle, const RenderContext*, uint32_t frames,
                      const float* const* inputs, uint32_t inputChannels,
                      float* const* outputs, uint32_t outputChannels);

    /** Runs JUCE's message loop for about the given time (0: only what is pending) on the message
        thread, the window events already read off the display connection included; nothing when no
        message system exists. */
    Status (*dispatchMessages) (uint32_t milliseconds);
};

using FactoryFunction = const ComponentTable* (*)();

constexpr const char* factoryEntryName = "MB_OrlithAUFactory";
constexpr const char* juceFactoryEntryName = "JuceAUFactory";

} // namespace au
