#pragma once

// The host's JSON is nlohmann-json, with members kept in the order they were set. These few reads
// turn its errors into ParseError with the member's name, as the plug-in's replies and the
// measurement are read. No JUCE here.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace host::json
{

using Value = nlohmann::ordered_json;

class ParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** Parses one JSON text (RFC 8259; whitespace around it only). Throws ParseError. */
inline Value parse (const std::string& text)
{
    try
    {
        return Value::parse (text);
    }
    catch (const nlohmann::json::exception& e)
    {
        throw ParseError (std::string ("JSON: ") + e.what());
    }
}

/** A member of an object, or null when the value is no object or has no such member. */
inline const Value* member (const Value& object, const std::string& key)
{
    if (! object.is_object())
        return nullptr;
    const auto found = object.find (key);
    return found != object.end() ? &*found : nullptr;
}

namespace detail
{
    [[noreturn]] inline void wrongMember (const Value& object, const std::string& key, const char* wanted)
    {
        const auto* v = member (object, key);
        throw ParseError ("\"" + key + "\": expected " + wanted + ", found " + (v != nullptr ? v->type_name() : "nothing"));
    }
}

/** Member reads that throw ParseError naming the member when it is absent or of another type. */
inline double number (const Value& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (v == nullptr || ! v->is_number())
        detail::wrongMember (object, key, "a number");
    return v->get<double>();
}

inline bool boolean (const Value& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (v == nullptr || ! v->is_boolean())
        detail::wrongMember (object, key, "a true or false");
    return v->get<bool>();
}

inline const std::string& string (const Value& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (v == nullptr || ! v->is_string())
        detail::wrongMember (object, key, "a string");
    return v->get_ref<const std::string&>();
}

inline const Value& array (const Value& object, const std::string& key)
{
    const auto* v = member (object, key);
    if (v == nullptr || ! v->is_array())
        detail::wrongMember (object, key, "an array");
    return *v;
}

// What these give lives inside the value: asking a temporary, which is gone at the end of the
// statement (a range-for over it, say), is refused at compile time.
const Value* member (Value&&, const std::string&) = delete;
const std::string& string (Value&&, const std::string&) = delete;
const Value& array (Value&&, const std::string&) = delete;

/** Indented by two spaces per level when pretty; text that is not UTF-8 is written with U+FFFD
    in its place rather than refused. */
inline std::string dump (const Value& v, bool pretty = false)
{
    return v.dump (pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace host::json
