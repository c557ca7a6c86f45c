#pragma once

// Loading a component and driving its instances, as a workstation does. No JUCE: only the
// component's host-facing headers. Every failure (a library that will not load, a missing entry
// point, a refused call or property) is thrown as host::Error with one clear sentence.

#include "ara/HostApi.h"
#include "au/Component.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace host
{

class Error : public std::runtime_error
{
public:
    explicit Error (const std::string& message, int32_t componentStatus = 0)
        : std::runtime_error (message), statusCode (componentStatus) {}

    /** The component's status when it refused a call, else 0. */
    int32_t status() const noexcept { return statusCode; }

private:
    int32_t statusCode;
};

/** A few words for a component status ("the value is not valid", ...). */
std::string describe (au::Status status);
/** "'AraE'" for a four-character code. */
std::string quoteFourCC (uint32_t code);

//==============================================================================
/** A component library loaded with dlopen; unloaded when destroyed (after its instances). */
class Component
{
public:
    /** entryName: the factory to use (MB_OrlithAUFactory unless told otherwise). */
    explicit Component (const std::string& path, const std::string& entryName = au::factoryEntryName);
    ~Component();

    Component (const Component&) = delete;
    Component& operator= (const Component&) = delete;

    const au::ComponentTable& table() const noexcept { return *functions; }
    const std::string& path() const noexcept { return libraryPath; }

    /** Runs the component's message loop on this thread (the message thread) for about the time given. */
    void dispatchMessages (uint32_t milliseconds) const;

private:
    std::string libraryPath;
    void* library = nullptr;
    const au::ComponentTable* functions = nullptr;
};

//==============================================================================
/** One open instance of a component. */
class Instance
{
public:
    explicit Instance (const Component& component);
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    au::InstanceHandle handle() const noexcept { return instance; }
    const au::ComponentTable& table() const noexcept { return functions; }

    // Unchecked access, for callers that look at the status themselves.
    au::Status getProperty (au::PropertyId, au::Scope, uint32_t element, void* data, uint32_t* ioSize) const noexcept;
    au::Status setProperty (au::PropertyId, au::Scope, uint32_t element, const void* data, uint32_t size) noexcept;

    // Checked access: throws host::Error when the component refuses.
    void setStreamFormat (au::Scope scope, const au::StreamFormat& format);
    au::StreamFormat streamFormat (au::Scope scope) const;
    std::vector<au::ChannelConfiguration> channelConfigurations() const;
    void setMaximumFramesPerSlice (uint32_t frames);
    uint32_t maximumFramesPerSlice() const;
    void initialize();
    void uninitialize();

    std::vector<uint8_t> stateDictionary() const;
    void setStateDictionary (const std::vector<uint8_t>& bytes);

    bool bypass() const;
    void setBypass (bool bypassed);
    bool offline() const;
    void setOffline (bool offlineRendering);

    std::vector<uint32_t> parameterIds() const;
    au::ParameterInfo parameterInfo (uint32_t parameterId) const;
    float parameter (uint32_t parameterId) const;
    void setParameter (uint32_t parameterId, float value);

    std::string name() const;
    double tailSeconds() const;

    /** 'AraF': the component's ARA factory. */
    const ara::Factory& araFactory() const;
    /** 'AraE': binds this instance to a document controller with the roles the host knows and
        assigns (ara::PlugInRole bits); returns what the binding made. */
    ara::PlugInExtensionInstance bind (const ara::DocumentControllerInstance& controller,
                                       uint32_t knownRoles, uint32_t assignedRoles);

    struct CommandResult
    {
        bool ok = false;
        std::string reply;
    };
    /** 'Cmnd': a headless command, on the message thread. */
    CommandResult command (const std::string& operation, const std::vector<std::string>& arguments = {});

    /** The editor's size as 'Edtr' answers it. */
    struct EditorSize
    {
        uint32_t width = 0, height = 0;
    };
    /** A person's gesture in the editor, given as a headless command; result is what it answered. */
    struct Gesture
    {
        std::string operation;
        std::vector<std::string> arguments;
        CommandResult result;
    };
    /** 'Edtr': paints the editor at width x height (0 x 0: the size it opens at; the editor keeps
        it within its limits) into a PNG file at path, after the message loop has run for
        settleMilliseconds with the editor shown and the gesture, when given, was made in it;
        returns the size painted. On the message thread. */
    EditorSize renderEditorToPng (const std::string& path, uint32_t width = 0, uint32_t height = 0,
                                  uint32_t settleMilliseconds = 0, Gesture* gesture = nullptr);
    /** 'Edtr': opens the editor in a window (nothing more when it is open); returns its size. */
    EditorSize openEditorWindow();
    /** 'Edtr': closes the editor's window, if it is open. */
    void closeEditorWindow();

    void render (const au::RenderContext& context, uint32_t frames,
                 const float* const* inputs, uint32_t inputChannels,
                 float* const* outputs, uint32_t outputChannels);

private:
    template <typename T> T getValue (au::PropertyId, au::Scope = au::Scope::global, uint32_t element = 0) const;
    template <typename T> void setValue (au::PropertyId, const T&, au::Scope = au::Scope::global, uint32_t element = 0);
    std::vector<uint8_t> getBytes (au::PropertyId) const;
    void check (au::Status, const std::string& what) const;
    au::EditorRequest editorAction (au::EditorRequest request, const std::string& what);

    const au::ComponentTable& functions;
    std::string componentPath;
    au::InstanceHandle instance = nullptr;
};

} // namespace host
