/*
 * Loads a plug-in library, checks the function table its entry point returns, and wraps that table
 * in two layers: Component owns the library handle, and Instance owns one opened instance and
 * turns its status-code calls into typed getters, setters and exceptions. Most features go through
 * the one property call: plain values, variable-sized byte blocks fetched in two steps, and
 * request structs that the host fills and the component completes in place (ARA factory and
 * binding, text commands, editor actions). Instances call through pointers into the loaded
 * library, so a Component must outlive every Instance made from it.
 */
#include "host/Component.h"

#include <cstring>
#include <dlfcn.h>

namespace host
{

// Maps each status to a sentence that callers put inside their own error messages; a value that no
// case covers falls through to the numbered text, so a status code from a newer component still
// gives a readable message.
std::string describe (au::Status status)
{
    switch (status)
    {
        case au::ok:                   return "no error";
        case au::invalidInstance:      return "the instance is not open";
        case au::invalidProperty:      return "the component does not have that property";
        case au::invalidScope:         return "the scope is not valid";
        case au::invalidElement:       return "the element is not valid";
        case au::invalidPropertySize:  return "the size of the data is wrong";
        case au::invalidPropertyValue: return "the value is not accepted";
        case au::propertyNotWritable:  return "the property cannot be written";
        case au::formatNotSupported:   return "the format or channel layout is not supported";
        case au::initialized:          return "the instance is initialized already";
        case au::uninitialized:        return "the instance is not initialized";
        case au::tooManyFrames:        return "the block is longer than the largest block set";
        case au::invalidParameter:     return "there is no such parameter";
        case au::notMessageThread:     return "the call must be made on the message thread";
        case au::failed:               return "the component failed";
        case au::noEditor:             return "the plug-in has no editor";
        case au::editorInWindow:       return "the editor is open in its window";
        case au::noDisplay:            return "there is no display to open a window on";
        case au::fileNotWritten:       return "the file could not be written";
        case au::displayLost:          return "the connection to the display was lost";
        case au::windowDestroyed:      return "another program destroyed the editor's window";
    }
    return "unknown status " + std::to_string ((int) status);
}

// Writes the four bytes from the most significant down, so 0x41424344 gives 'ABCD'; each byte is
// copied as it is, whether or not it is printable.
std::string quoteFourCC (uint32_t code)
{
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (char) ((code >> shift) & 0xff);
    return text + "'";
}

//==============================================================================
Component::Component (const std::string& path, const std::string& entryName) : libraryPath (path)
{
    // RTLD_NOW resolves every symbol now, so a library with a missing dependency fails here and
    // not at its first call; RTLD_LOCAL keeps its symbols out of the global namespace.
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        // dlerror may return null, so a fallback text is used.
        const char* reason = dlerror();
        throw Error ("Cannot load the component " + path + ": " + (reason != nullptr ? reason : "unknown reason") + ".");
    }

    auto factory = reinterpret_cast<au::FactoryFunction> (dlsym (library, entryName.c_str()));
    if (factory == nullptr)
    {
        // The destructor does not run when a constructor throws, so the handle is closed here by
        // hand; the same holds below.
        dlclose (library);
        throw Error ("The component " + path + " has no entry point " + entryName + ".");
    }

    functions = factory();
    // Every entry that other methods call without a check must be present, and the version must be
    // exactly 1, so later calls can use the table without testing each pointer.
    if (functions == nullptr || functions->tableVersion != 1 || functions->open == nullptr || functions->close == nullptr
        || functions->initialize == nullptr || functions->uninitialize == nullptr || functions->getPropertyInfo == nullptr
        || functions->getProperty == nullptr || functions->setProperty == nullptr || functions->getParameter == nullptr
        || functions->setParameter == nullptr || functions->render == nullptr || functions->dispatchMessages == nullptr)
    {
        dlclose (library);
        throw Error ("The component " + path + " returned no usable table from " + entryName + ".");
    }
}

Component::~Component()
{
    // Unmaps the library code that every Instance's table points into.
    dlclose (library);
}

void Component::dispatchMessages (uint32_t milliseconds) const
{
    const auto status = functions->dispatchMessages (milliseconds);
    if (status != au::ok)
        throw Error ("The component could not dispatch its messages: " + describe (status) + ".", status);
}

//==============================================================================
Instance::Instance (const Component& component) : functions (component.table()), componentPath (component.path())
{
    // The component writes its handle through the pointer; a null handle is refused even with an
    // ok status, because every later call passes it back.
    const auto status = functions.open (&instance);
    if (status != au::ok || instance == nullptr)
        throw Error ("The component " + componentPath + " could not open an instance: " + describe (status) + ".", status);
}

Instance::~Instance()
{
    functions.close (instance);
}

// Raw pass-through that returns the status instead of throwing; the typed helpers below are built
// on it, and callers that must handle a particular status themselves (as getBytes does) use it
// directly.
au::Status Instance::getProperty (au::PropertyId id, au::Scope scope, uint32_t element, void* data, uint32_t* ioSize) const noexcept
{
    return functions.getProperty (instance, id, scope, element, data, ioSize);
}

au::Status Instance::setProperty (au::PropertyId id, au::Scope scope, uint32_t element, const void* data, uint32_t size) noexcept
{
    return functions.setProperty (instance, id, scope, element, data, size);
}

// The phrase completes "The component refused …", so callers pass texts such as "to initialize" or
// "property 'xxxx'".
void Instance::check (au::Status status, const std::string& what) const
{
    if (status != au::ok)
        throw Error ("The component refused " + what + ": " + describe (status) + ".", status);
}

// Reads a fixed-size property: the size goes in as sizeof (T), and the size the component reports
// back must still equal it, so a component that writes fewer bytes is caught and not read
// half-filled.
template <typename T>
T Instance::getValue (au::PropertyId id, au::Scope scope, uint32_t element) const
{
    // Zero-initialised so no garbage is returned if the component writes nothing.
    T value {};
    uint32_t size = sizeof (T);
    check (getProperty (id, scope, element, &value, &size), "to give property " + quoteFourCC (id));
    if (size != sizeof (T))
        throw Error ("The component gave property " + quoteFourCC (id) + " with the wrong size.");
    return value;
}

template <typename T>
void Instance::setValue (au::PropertyId id, const T& value, au::Scope scope, uint32_t element)
{
    // Scope and element take their defaults from the declaration when a caller leaves them out.
    check (setProperty (id, scope, element, &value, sizeof (T)), "property " + quoteFourCC (id));
}

// Fetches a property of any size in two calls: the first passes null data to learn the size, and
// the second fills a buffer of that size and may report a smaller size back, which the resize
// trims.
std::vector<uint8_t> Instance::getBytes (au::PropertyId id) const
{
    // The size may change between the two calls (a state that grew): ask again.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        uint32_t size = 0;
        check (getProperty (id, au::Scope::global, 0, nullptr, &size), "to give property " + quoteFourCC (id));
        std::vector<uint8_t> bytes (size);
        const auto status = getProperty (id, au::Scope::global, 0, bytes.data(), &size);
        // Only a size mismatch is retried; any other failure throws from the check below.
        if (status == au::invalidPropertySize)
            continue;
        check (status, "to give property " + quoteFourCC (id));
        bytes.resize (size);
        return bytes;
    }
    throw Error ("The component kept changing the size of property " + quoteFourCC (id) + ".");
}

void Instance::setStreamFormat (au::Scope scope, const au::StreamFormat& format) { setValue (au::property::streamFormat, format, scope); }
au::StreamFormat Instance::streamFormat (au::Scope scope) const                  { return getValue<au::StreamFormat> (au::property::streamFormat, scope); }

std::vector<au::ChannelConfiguration> Instance::channelConfigurations() const
{
    const auto bytes = getBytes (au::property::channelConfigurations);
    // Integer division drops a trailing partial entry: if an entry were 8 bytes, 20 bytes would
    // give 2 entries and the last 4 bytes would be ignored.
    std::vector<au::ChannelConfiguration> result (bytes.size() / sizeof (au::ChannelConfiguration));
    std::memcpy (result.data(), bytes.data(), result.size() * sizeof (au::ChannelConfiguration));
    return result;
}

void Instance::setMaximumFramesPerSlice (uint32_t frames) { setValue (au::property::maximumFramesPerSlice, frames); }
uint32_t Instance::maximumFramesPerSlice() const         { return getValue<uint32_t> (au::property::maximumFramesPerSlice); }

void Instance::initialize()   { check (functions.initialize (instance), "to initialize"); }
void Instance::uninitialize() { check (functions.uninitialize (instance), "to uninitialize"); }

std::vector<uint8_t> Instance::stateDictionary() const { return getBytes (au::property::stateDictionary); }

void Instance::setStateDictionary (const std::vector<uint8_t>& bytes)
{
    check (setProperty (au::property::stateDictionary, au::Scope::global, 0, bytes.data(), (uint32_t) bytes.size()),
           "the state dictionary");
}

// The property is a 32-bit flag, and any non-zero value reads as true.
bool Instance::bypass() const          { return getValue<uint32_t> (au::property::bypass) != 0; }
void Instance::setBypass (bool b)      { setValue (au::property::bypass, (uint32_t) (b ? 1 : 0)); }
bool Instance::offline() const         { return getValue<uint32_t> (au::property::offlineRender) != 0; }
void Instance::setOffline (bool o)     { setValue (au::property::offlineRender, (uint32_t) (o ? 1 : 0)); }

std::vector<uint32_t> Instance::parameterIds() const
{
    const auto bytes = getBytes (au::property::parameterList);
    // The parameter list is read as packed 32-bit ids, and a trailing partial id is dropped as in
    // channelConfigurations.
    std::vector<uint32_t> ids (bytes.size() / sizeof (uint32_t));
    std::memcpy (ids.data(), bytes.data(), ids.size() * sizeof (uint32_t));
    return ids;
}

// For this property the element field carries the parameter id, not a bus number.
au::ParameterInfo Instance::parameterInfo (uint32_t id) const { return getValue<au::ParameterInfo> (au::property::parameterInfo, au::Scope::global, id); }

float Instance::parameter (uint32_t id) const
{
    float value = 0.0f;
    check (functions.getParameter (instance, id, &value), "to give parameter " + std::to_string (id));
    return value;
}

void Instance::setParameter (uint32_t id, float value)
{
    check (functions.setParameter (instance, id, value), "parameter " + std::to_string (id));
}

// The string holds exactly the bytes given, including a terminating zero if the component counted
// one in the size.
std::string Instance::name() const
{
    const auto bytes = getBytes (au::property::name);
    return std::string (bytes.begin(), bytes.end());
}

double Instance::tailSeconds() const { return getValue<double> (au::property::tailTime); }

// The property is a request struct: the host writes the magic value and the component fills in the
// factory pointer. The returned reference points into the component's memory, and
// createDocumentController is checked because Document's constructor calls it without a test.
const ara::Factory& Instance::araFactory() const
{
    ara::FactoryRequest request;
    request.magic = ara::araMagic;
    uint32_t size = sizeof (request);
    check (getProperty (au::property::araFactory, au::Scope::global, 0, &request, &size), "to give its ARA factory");
    if (request.factory == nullptr || request.factory->createDocumentController == nullptr)
        throw Error ("The component " + componentPath + " gave no usable ARA factory.");
    return *request.factory;
}

// Sends the document controller and both role masks in the request, and the component writes the
// extension instance back into it.
ara::PlugInExtensionInstance Instance::bind (const ara::DocumentControllerInstance& controller,
                                             uint32_t knownRoles, uint32_t assignedRoles)
{
    ara::BindingRequest request;
    request.magic = ara::araMagic;
    request.documentController = controller.ref;
    request.knownRoles = knownRoles;
    request.assignedRoles = assignedRoles;
    uint32_t size = sizeof (request);
    check (getProperty (au::property::araBinding, au::Scope::global, 0, &request, &size), "the ARA binding");
    return request.extension;
}

Instance::CommandResult Instance::command (const std::string& operation, const std::vector<std::string>& arguments)
{
    // The pointers refer into the caller's strings, which live until the property call returns;
    // the reply is copied into a std::string right away.
    std::vector<const char*> pointers;
    for (auto& argument : arguments)
        pointers.push_back (argument.c_str());

    au::CommandRequest request;
    request.operation = operation.c_str();
    request.arguments = pointers.empty() ? nullptr : pointers.data();
    request.argumentCount = (uint32_t) pointers.size();
    uint32_t size = sizeof (request);
    check (getProperty (au::property::command, au::Scope::global, 0, &request, &size), "the command \"" + operation + "\"");
    return { request.succeeded != 0, request.reply != nullptr ? std::string (request.reply) : std::string() };
}

// The request is taken by value, completed in place by the component, and returned, so callers
// read the sizes the component wrote.
au::EditorRequest Instance::editorAction (au::EditorRequest request, const std::string& what)
{
    uint32_t size = sizeof (request);
    check (getProperty (au::property::editor, au::Scope::global, 0, &request, &size), what);
    return request;
}

Instance::EditorSize Instance::renderEditorToPng (const std::string& path, uint32_t width, uint32_t height,
                                                  uint32_t settleMilliseconds, Gesture* gesture)
{
    // The pointer array and command struct are declared outside the if so that they stay alive
    // through editorAction, which reads them through request.command.
    std::vector<const char*> pointers;
    au::CommandRequest command;
    if (gesture != nullptr)
    {
        for (auto& argument : gesture->arguments)
            pointers.push_back (argument.c_str());
        command.operation = gesture->operation.c_str();
        command.arguments = pointers.empty() ? nullptr : pointers.data();
        command.argumentCount = (uint32_t) pointers.size();
    }

    au::EditorRequest request;
    request.action = au::EditorRequest::renderPng;
    request.path = path.c_str();
    request.width = width;
    request.height = height;
    request.settleMilliseconds = settleMilliseconds;
    request.command = gesture != nullptr ? &command : nullptr;
    const auto result = editorAction (request, "to paint its editor into " + path);
    // The gesture's outcome is read from the nested command, which the component fills during the
    // same call.
    if (gesture != nullptr)
        gesture->result = { command.succeeded != 0, command.reply != nullptr ? std::string (command.reply) : std::string() };
    return { result.width, result.height };
}

Instance::EditorSize Instance::openEditorWindow()
{
    au::EditorRequest request;
    request.action = au::EditorRequest::openWindow;
    const auto result = editorAction (request, "to open its editor window");
    return { result.width, result.height };
}

// Only the status matters here; the returned sizes are ignored.
void Instance::closeEditorWindow()
{
    au::EditorRequest request;
    request.action = au::EditorRequest::closeWindow;
    editorAction (request, "to close its editor window");
}

void Instance::render (const au::RenderContext& context, uint32_t frames,
                       const float* const* inputs, uint32_t inputChannels,
                       float* const* outputs, uint32_t outputChannels)
{
    // The audio thread's call: the sentence is made only when the component refuses.
    const auto status = functions.render (instance, &context, frames, inputs, inputChannels, outputs, outputChannels);
    if (status != au::ok)
        check (status, "to render");
}

} // namespace host
