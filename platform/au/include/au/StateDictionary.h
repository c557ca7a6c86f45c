#pragma once

// The state dictionary of the 'ClsI' property: the stand-in for the property-list dictionary that an
// Audio Unit hands its host. Plain C++17, shared by the component and the host.
//
// Encoding (all integers little-endian): the magic "ODic" as four bytes, a uint32 entry count, then
// per entry a uint32 key length, the key's UTF-8 bytes, a type byte (1 integer, 2 text, 3 data), a
// uint32 value length and the value (an integer as 8 bytes, two's complement). decode refuses
// anything that does not follow this exactly, without reading outside the given bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace au
{

class StateDictionary
{
public:
    enum class Type : uint8_t { integer = 1, text = 2, data = 3 };

    struct Value
    {
        Type type = Type::integer;
        int64_t integer = 0;
        std::vector<uint8_t> bytes;    // text or data
    };

    void setInteger (const std::string& key, int64_t v)  { entries[key] = Value { Type::integer, v, {} }; }
    void setText (const std::string& key, const std::string& v) { entries[key] = Value { Type::text, 0, { v.begin(), v.end() } }; }
    void setData (const std::string& key, std::vector<uint8_t> v) { entries[key] = Value { Type::data, 0, std::move (v) }; }
    void remove (const std::string& key) { entries.erase (key); }

    bool contains (const std::string& key) const { return entries.count (key) != 0; }
    std::optional<int64_t> getInteger (const std::string& key) const
    {
        auto it = entries.find (key);
        if (it == entries.end() || it->second.type != Type::integer) return std::nullopt;
        return it->second.integer;
    }
    std::optional<std::string> getText (const std::string& key) const
    {
        auto it = entries.find (key);
        if (it == entries.end() || it->second.type != Type::text) return std::nullopt;
        return std::string (it->second.bytes.begin(), it->second.bytes.end());
    }
    std::optional<std::vector<uint8_t>> getData (const std::string& key) const
    {
        auto it = entries.find (key);
        if (it == entries.end() || it->second.type != Type::data) return std::nullopt;
        return it->second.bytes;
    }
    const std::map<std::string, Value>& getEntries() const noexcept { return entries; }

    std::vector<uint8_t> encode() const
    {
        std::vector<uint8_t> out { 'O', 'D', 'i', 'c' };
        putWord (out, (uint32_t) entries.size());
        for (auto& [key, value] : entries)
        {
            putWord (out, (uint32_t) key.size());
            out.insert (out.end(), key.begin(), key.end());
            out.push_back ((uint8_t) value.type);
            if (value.type == Type::integer)
            {
                putWord (out, 8);
                for (int i = 0; i < 8; ++i)
                    out.push_back ((uint8_t) ((uint64_t) value.integer >> (8 * i)));
            }
            else
            {
                putWord (out, (uint32_t) value.bytes.size());
                out.insert (out.end(), value.bytes.begin(), value.bytes.end());
            }
        }
        return out;
    }

    static std::optional<StateDictionary> decode (const uint8_t* data, size_t size)
    {
        size_t pos = 0;
        auto have = [&] (size_t n) { return n <= size - pos; };
        auto word = [&] (uint32_t& w)
        {
            if (! have (4)) return false;
            w = uint32_t (data[pos]) | (uint32_t (data[pos + 1]) << 8) | (uint32_t (data[pos + 2]) << 16) | (uint32_t (data[pos + 3]) << 24);
            pos += 4;
            return true;
        };

        if (data == nullptr || size < 8 || data[0] != 'O' || data[1] != 'D' || data[2] != 'i' || data[3] != 'c')
            return std::nullopt;
        pos = 4;

        uint32_t count = 0;
        if (! word (count))
            return std::nullopt;

        StateDictionary result;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t keyLength = 0, valueLength = 0;
            if (! word (keyLength) || ! have (keyLength))
                return std::nullopt;
            std::string key ((const char*) data + pos, keyLength);
            pos += keyLength;

            if (! have (1))
                return std::nullopt;
            const auto type = data[pos++];
            if (! word (valueLength) || ! have (valueLength))
                return std::nullopt;

            Value value;
            if (type == (uint8_t) Type::integer)
            {
                if (valueLength != 8)
                    return std::nullopt;
                uint64_t v = 0;
                for (int b = 0; b < 8; ++b)
                    v |= uint64_t (data[pos + (size_t) b]) << (8 * b);
                value.integer = (int64_t) v;
            }
            else if (type == (uint8_t) Type::text || type == (uint8_t) Type::data)
            {
                value.type = (Type) type;
                value.bytes.assign (data + pos, data + pos + valueLength);
            }
            else
            {
                return std::nullopt;
            }
            pos += valueLength;
            result.entries[key] = std::move (value);
        }

        if (pos != size)
            return std::nullopt;
        return result;
    }

private:
    static void putWord (std::vector<uint8_t>& out, uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((uint8_t) (w >> (8 * i)));
    }

    std::map<std::string, Value> entries;
};

/** Keys the component writes: the component's codes, a version, a preset name, and the plug-in's
    state block under "jucePluginState" when that block is not empty. */
namespace stateKey
{
    constexpr const char* version = "version";
    constexpr const char* type = "type";
    constexpr const char* subtype = "subtype";
    constexpr const char* manufacturer = "manufacturer";
    constexpr const char* name = "name";
    constexpr const char* pluginState = "jucePluginState";
}

} // namespace au
