#pragma once

// A small JSON value with a strict parser and a writer: enough for the plug-in's command replies
// and the measurement that orlith-host writes. No JUCE here.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::json
{

class ParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Value
{
public:
    enum class Kind { null, boolean, number, string, array, object };

    Value() = default;
    Value (bool b) : kind (Kind::boolean), flag (b) {}
    Value (double n) : kind (Kind::number), num (n) {}
    Value (int n) : kind (Kind::number), num (n) {}
    Value (int64_t n) : kind (Kind::number), num ((double) n) {}
    Value (const char* s) : kind (Kind::string), text (s) {}
    Value (std::string s) : kind (Kind::string), text (std::move (s)) {}

    static Value array() { Value v; v.kind = Kind::array; return v; }
    static Value object() { Value v; v.kind = Kind::object; return v; }

    Kind type() const noexcept { return kind; }
    bool isNull() const noexcept { return kind == Kind::null; }
    bool isObject() const noexcept { return kind == Kind::object; }
    bool isArray() const noexcept { return kind == Kind::array; }

    /** Typed reads: throw ParseError naming the wanted type when the value is another. */
    bool asBool() const;
    double asNumber() const;
    const std::string& asString() const;
    const std::vector<Value>& items() const;
    const std::vector<std::pair<std::string, Value>>& members() const;

    /** A member of an object; a null value when absent. */
    const Value& operator[] (const std::string& key) const;
    bool has (const std::string& key) const;
    /** Member reads with the member's name in the error. */
    double number (const std::string& key) const;
    bool boolean (const std::string& key) const;
    const std::string& string (const std::string& key) const;

    // Building
    Value& set (const std::string& key, Value v);   // object: adds or replaces, keeping order
    Value& push (Value v);                          // array

    /** Compact text, or indented by two spaces per level when pretty. Numbers are written with up
        to 17 significant digits, so they read back exactly. */
    std::string dump (bool pretty = false) const;

private:
    void write (std::string& out, bool pretty, int depth) const;

    Kind kind = Kind::null;
    bool flag = false;
    double num = 0.0;
    std::string text;
    std::vector<Value> elements;
    std::vector<std::pair<std::string, Value>> fields;
};

/** Parses one JSON text (RFC 8259; whitespace around it only). Throws ParseError. */
Value parse (const std::string& text);

/** The text as a JSON string literal, quotes included. */
std::string quote (const std::string& text);

} // namespace host::json
