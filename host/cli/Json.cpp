/*
 * Reads and writes JSON text for host::json::Value. parse hands the text to a Parser that walks it
 * once by recursive descent, keeping one position into the text and building Values through set
 * and push; each fault throws ParseError naming the character position. Value's accessors check
 * the kind and throw ParseError naming what was wanted and what was found, and the keyed ones put
 * the member name in front. dump writes a Value back through write, with quote escaping strings
 * and numberText choosing digits that read back to the same number.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host::json
{

namespace
{
    // Words for the type error message; "?" is reached only for a kind outside the enum.
    const char* kindName (Value::Kind kind)
    {
        switch (kind)
        {
            case Value::Kind::null:    return "null";
            case Value::Kind::boolean: return "a true or false";
            case Value::Kind::number:  return "a number";
            case Value::Kind::string:  return "a string";
            case Value::Kind::array:   return "an array";
            case Value::Kind::object:  return "an object";
        }
        return "?";
    }

    [[noreturn]] void wrongType (Value::Kind wanted, Value::Kind got)
    {
        throw ParseError (std::string ("expected ") + kindName (wanted) + ", found " + kindName (got));
    }

    // Encodes a code point as one to four UTF-8 bytes chosen by its range, e.g. 0xe9 gives 0xc3
    // 0xa9 (0xc0 | 3, then 0x80 | 0x29).
    void appendUtf8 (std::string& out, uint32_t cp)
    {
        if (cp < 0x80)
            out += (char) cp;
        else if (cp < 0x800)
        {
            out += (char) (0xc0 | (cp >> 6));
            out += (char) (0x80 | (cp & 0x3f));
        }
        else if (cp < 0x10000)
        {
            out += (char) (0xe0 | (cp >> 12));
            out += (char) (0x80 | ((cp >> 6) & 0x3f));
            out += (char) (0x80 | (cp & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (cp >> 18));
            out += (char) (0x80 | ((cp >> 12) & 0x3f));
            out += (char) (0x80 | ((cp >> 6) & 0x3f));
            out += (char) (0x80 | (cp & 0x3f));
        }
    }

    // Holds a reference to the text, so the text must outlive the parser; parse builds it as a
    // temporary over its own argument.
    class Parser
    {
    public:
        explicit Parser (const std::string& t) : text (t) {}

        // After the one value only whitespace may remain: "1 2" fails with "unexpected text after
        // the value at character 2".
        Value document()
        {
            auto v = value (0);
            skipSpace();
            if (pos != text.size())
                fail ("unexpected text after the value");
            return v;
        }

    private:
        [[noreturn]] void fail (const std::string& what) const
        {
            // The position is a zero-based byte offset into the text.
            throw ParseError ("JSON: " + what + " at character " + std::to_string (pos));
        }

        void skipSpace()
        {
            // Only the four JSON whitespace characters are skipped; any other byte is left to fail
            // where a value or separator is expected.
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
                ++pos;
        }

        // Moves past the word only when all of it matches at the position, so a failed try leaves
        // pos unchanged for the next one.
        bool literal (const char* word)
        {
            const std::string w (word);
            if (text.compare (pos, w.size(), w) != 0)
                return false;
            pos += w.size();
            return true;
        }

        Value value (int depth)
        {
            // Each nested array or object adds one to depth, so the recursion is capped and deep
            // nesting fails with a message.
            if (depth > 200)
                fail ("nesting too deep");
            skipSpace();
            if (pos >= text.size())
                fail ("unexpected end");

            const char c = text[pos];
            if (c == '{') return objectValue (depth);
            if (c == '[') return arrayValue (depth);
            if (c == '"') return Value (stringValue());
            // Only the first character is checked here; numberValue checks the rest of the
            // number's grammar.
            if (c == '-' || (c >= '0' && c <= '9')) return numberValue();
            if (literal ("true")) return Value (true);
            if (literal ("false")) return Value (false);
            if (literal ("null")) return Value();
            fail ("unexpected character");
        }

        // Called with pos on '{'. Members keep their order; a repeated name goes through set,
        // which replaces the earlier value in its place. After a ',' a name must follow, so a
        // trailing comma fails with "expected a member name".
        Value objectValue (int depth)
        {
            ++pos;
            auto result = Value::object();
            skipSpace();
            if (pos < text.size() && text[pos] == '}')
            {
                ++pos;
                return result;
            }
            for (;;)
            {
                skipSpace();
                if (pos >= text.size() || text[pos] != '"')
                    fail ("expected a member name");
                auto key = stringValue();
                skipSpace();
                if (pos >= text.size() || text[pos] != ':')
                    fail ("expected ':'");
                ++pos;
                result.set (key, value (depth + 1));
                skipSpace();
                if (pos < text.size() && text[pos] == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos < text.size() && text[pos] == '}')
                {
                    ++pos;
                    return result;
                }
                fail ("expected ',' or '}'");
            }
        }

        // Called with pos on '['. After a ',' another value must follow, so "[1,]" fails in value
        // with "unexpected character".
        Value arrayValue (int depth)
        {
            ++pos;
            auto result = Value::array();
            skipSpace();
            if (pos < text.size() && text[pos] == ']')
            {
                ++pos;
                return result;
            }
            for (;;)
            {
                result.push (value (depth + 1));
                skipSpace();
                if (pos < text.size() && text[pos] == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos < text.size() && text[pos] == ']')
                {
                    ++pos;
                    return result;
                }
                fail ("expected ',' or ']'");
            }
        }

        // Reads exactly four hex digits of either case and moves past them, e.g. "00E9" gives
        // 0xe9.
        uint32_t hex4()
        {
            if (pos + 4 > text.size())
                fail ("short \\u escape");
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
            {
                const char c = text[pos++];
                v <<= 4;
                if (c >= '0' && c <= '9') v |= (uint32_t) (c - '0');
                else if (c >= 'a' && c <= 'f') v |= (uint32_t) (c - 'a' + 10);
                else if (c >= 'A' && c <= 'F') v |= (uint32_t) (c - 'A' + 10);
                else fail ("bad \\u escape");
            }
            return v;
        }

        // Called with pos on the opening quote. Bytes from 0x20 up are copied unchanged, so UTF-8
        // text passes through as it is, while raw control bytes fail and must be written as
        // escapes.
        std::string stringValue()
        {
            ++pos;
            std::string out;
            for (;;)
            {
                if (pos >= text.size())
                    fail ("unterminated string");
                const char c = text[pos++];
                if (c == '"')
                    return out;
                if ((unsigned char) c < 0x20)
                    fail ("control character in a string");
                if (c != '\\')
                {
                    out += c;
                    continue;
                }
                if (pos >= text.size())
                    fail ("unterminated string");
                switch (text[pos++])
                {
                    case '"':  out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/':  out += '/'; break;
                    case 'b':  out += '\b'; break;
                    case 'f':  out += '\f'; break;
                    case 'n':  out += '\n'; break;
                    case 'r':  out += '\r'; break;
                    case 't':  out += '\t'; break;
                    case 'u':
                    {
                        auto cp = hex4();
                        if (cp >= 0xd800 && cp < 0xdc00)
                        {
                            if (! literal ("\\u"))
                                fail ("lone surrogate");
                            const auto low = hex4();
                            if (low < 0xdc00 || low >= 0xe000)
                                fail ("bad surrogate pair");
                            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                        }
                        else if (cp >= 0xdc00 && cp < 0xe000)
                            fail ("lone surrogate");
                        appendUtf8 (out, cp);
                        break;
                    }
                    default: fail ("bad escape");
                }
            }
        }

        // Follows the JSON number grammar: a leading 0 takes no more digits, so in "01" the 1 is
        // left behind and fails later as unexpected text; a lone "-", a bare "." or an exponent
        // without digits fail here. Only the checked span is given to strtod.
        Value numberValue()
        {
            const auto start = pos;
            auto digits = [&]
            {
                const auto from = pos;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
                    ++pos;
                return pos - from;
            };
            if (text[pos] == '-')
                ++pos;
            if (pos < text.size() && text[pos] == '0')
                ++pos;
            else if (digits() == 0)
                fail ("bad number");
            if (pos < text.size() && text[pos] == '.')
            {
                ++pos;
                if (digits() == 0)
                    fail ("bad number");
            }
            if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
            {
                ++pos;
                if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
                    ++pos;
                if (digits() == 0)
                    fail ("bad number");
            }
            return Value (std::strtod (text.substr (start, pos - start).c_str(), nullptr));
        }

        const std::string& text;
        size_t pos = 0;
    };

    void indent (std::string& out, int depth)
    {
        out += '\n';
        out.append ((size_t) depth * 2, ' ');
    }

    // JSON has no NaN or infinity, so those are written as null.
    std::string numberText (double n)
    {
        if (! std::isfinite (n))
            return "null";
        // Whole numbers below 1e15 are written without a decimal point or exponent, e.g. 3.0 as
        // "3".
        if (n == std::floor (n) && std::abs (n) < 1e15)
        {
            char buffer[32];
            std::snprintf (buffer, sizeof buffer, "%.0f", n);
            return buffer;
        }
        char buffer[40];
        // Tries 15, 16 and then 17 significant digits and keeps the first that reads back equal,
        // e.g. 0.1 stays "0.1"; when none matches, the 17-digit form is kept.
        for (int precision = 15; precision <= 17; ++precision)
        {
            std::snprintf (buffer, sizeof buffer, "%.*g", precision, n);
            if (std::strtod (buffer, nullptr) == n)
                break;
        }
        return buffer;
    }
}

bool Value::asBool() const
{
    if (kind != Kind::boolean) wrongType (Kind::boolean, kind);
    return flag;
}

double Value::asNumber() const
{
    if (kind != Kind::number) wrongType (Kind::number, kind);
    return num;
}

const std::string& Value::asString() const
{
    if (kind != Kind::string) wrongType (Kind::string, kind);
    return text;
}

const std::vector<Value>& Value::items() const
{
    if (kind != Kind::array) wrongType (Kind::array, kind);
    return elements;
}

const std::vector<std::pair<std::string, Value>>& Value::members() const
{
    if (kind != Kind::object) wrongType (Kind::object, kind);
    return fields;
}

// A missing key, or a value that is not an object, gives a shared null Value rather than throwing,
// so callers can test or chain lookups.
const Value& Value::operator[] (const std::string& key) const
{
    static const Value none;
    if (kind == Kind::object)
        for (auto& field : fields)
            if (field.first == key)
                return field.second;
    return none;
}

bool Value::has (const std::string& key) const
{
    if (kind == Kind::object)
        for (auto& field : fields)
            if (field.first == key)
                return true;
    return false;
}

// Puts the member name in front of a type error, e.g. "\"rate\": expected a number, found null"
// when the key is missing, since operator[] then gives null.
#define HOST_JSON_MEMBER(call)                                            \
    try { return (*this)[key].call(); }                                   \
    catch (const ParseError& e) { throw ParseError ("\"" + key + "\": " + e.what()); }

double Value::number (const std::string& key) const { HOST_JSON_MEMBER (asNumber) }
bool Value::boolean (const std::string& key) const { HOST_JSON_MEMBER (asBool) }
const std::string& Value::string (const std::string& key) const { HOST_JSON_MEMBER (asString) }

#undef HOST_JSON_MEMBER

// Replaces the value of an existing name where it stands, else appends; returns itself so calls
// can be chained.
Value& Value::set (const std::string& key, Value v)
{
    if (kind != Kind::object) wrongType (Kind::object, kind);
    for (auto& field : fields)
        if (field.first == key)
        {
            field.second = std::move (v);
            return *this;
        }
    fields.emplace_back (key, std::move (v));
    return *this;
}

Value& Value::push (Value v)
{
    if (kind != Kind::array) wrongType (Kind::array, kind);
    elements.push_back (std::move (v));
    return *this;
}

std::string quote (const std::string& s)
{
    std::string out = "\"";
    for (const char c : s)
    {
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if ((unsigned char) c < 0x20)
                {
                    char buffer[8];
                    std::snprintf (buffer, sizeof buffer, "\\u%04x", (unsigned) (unsigned char) c);
                    out += buffer;
                }
                else
                    out += c;
        }
    }
    return out + "\"";
}

// When pretty, each element or member goes on its own line indented two spaces per depth, with the
// closing bracket back at the parent's depth; empty arrays and objects stay "[]" and "{}".
void Value::write (std::string& out, bool pretty, int depth) const
{
    switch (kind)
    {
        case Kind::null:    out += "null"; return;
        case Kind::boolean: out += flag ? "true" : "false"; return;
        case Kind::number:  out += numberText (num); return;
        case Kind::string:  out += quote (text); return;
        case Kind::array:
        {
            out += '[';
            for (size_t i = 0; i < elements.size(); ++i)
            {
                if (i > 0) out += ',';
                if (pretty) indent (out, depth + 1);
                elements[i].write (out, pretty, depth + 1);
            }
            if (pretty && ! elements.empty()) indent (out, depth);
            out += ']';
            return;
        }
        case Kind::object:
        {
            out += '{';
            for (size_t i = 0; i < fields.size(); ++i)
            {
                if (i > 0) out += ',';
                if (pretty) indent (out, depth + 1);
                out += quote (fields[i].first);
                out += pretty ? ": " : ":";
                fields[i].second.write (out, pretty, depth + 1);
            }
            if (pretty && ! fields.empty()) indent (out, depth);
            out += '}';
            return;
        }
    }
}

std::string Value::dump (bool pretty) const
{
    std::string out;
    write (out, pretty, 0);
    return out;
}

// Parses the whole text as one JSON value; throws ParseError on any fault.
Value parse (const std::string& text)
{
    return Parser (text).document();
}

} // namespace host::json
