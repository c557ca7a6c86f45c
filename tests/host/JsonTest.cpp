/*
 * Tests for the host's JSON module. parse turns text into a Value, the typed readers fetch a
 * member by key and throw ParseError naming it when it is absent or of another type, and dump
 * writes a Value back as text that parse reads to the same numbers, texts and member order.
 */
#include "Json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace json = host::json;
using json::parse;
using json::ParseError;
using json::Value;

TEST (Json, ReadsTheDisplaysShapes)
{
    const auto v = parse (R"( {"rows":[{"name":"Kick \"In\"","lag":-179.125,"isReference":false}],
                               "sampleRate":48000,"problemText":"","envelope":[],"none":null,
                               "text":"a\u00e9\ud83d\ude00\t\/"} )");
    ASSERT_TRUE (v.is_object());
    EXPECT_EQ (json::number (v, "sampleRate"), 48000.0);
    const auto& row = json::array (v, "rows").at (0);
    EXPECT_EQ (json::string (row, "name"), "Kick \"In\"");
    EXPECT_EQ (json::number (row, "lag"), -179.125);
    EXPECT_FALSE (json::boolean (row, "isReference"));
    ASSERT_NE (json::member (v, "none"), nullptr);
    EXPECT_TRUE (json::member (v, "none")->is_null());
    // member gives a null pointer only for an absent key; a member holding null, as "none" does,
    // gives a Value that is null.
    EXPECT_EQ (json::member (v, "missing"), nullptr);
    EXPECT_TRUE (json::array (v, "envelope").empty());
    EXPECT_EQ (json::string (v, "text"), "a\xc3\xa9\xf0\x9f\x98\x80\t/");
}

TEST (Json, RefusesWhatIsNotJson)
{
    // Among these are trailing commas, single quotes, a leading zero, a lone high surrogate, text
    // after the value, and a raw tab inside a string.
    for (const char* bad : { "", "{", "[1,]", "{\"a\":1,}", "{'a':1}", "01", "1.", "-", "tru", "\"a", "\"\\x\"",
                             "\"\\ud800\"", "{\"a\" 1}", "[1] [2]", "nan", "\"tab\there\"" })
        EXPECT_THROW (parse (bad), ParseError) << bad;
}

TEST (Json, TypedReadsNameTheMember)
{
    const auto v = parse (R"({"lag":"soon"})");
    for (const char* key : { "lag", "absent" })
    {
        try
        {
            json::number (v, key);
            FAIL() << "no throw";
        }
        catch (const ParseError& e)
        {
            // The message holds the key in double quotes, both where the member is of the wrong
            // type and where it is absent.
            EXPECT_NE (std::string (e.what()).find (std::string ("\"") + key + "\""), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW (json::boolean (v, "absent"), ParseError);
    EXPECT_THROW (json::array (v, "lag"), ParseError);
    const auto notAnObject = parse ("[1]");
    EXPECT_THROW (json::string (notAnObject, "lag"), ParseError);
}

TEST (Json, WrittenNumbersAndTextsReadBackExactly)
{
    auto o = Value::object();
    const double values[] = { 0.1, -179.12588921282798, 1e-300, 123456789012.0, -0.0, 48000.0, 1.0 / 3.0 };
    auto list = Value::array();
    for (double d : values)
        list.push_back (d);
    o["values"] = list;
    o["name"] = "tab\there \"quoted\" \x01 back\\slash";
    o["flag"] = true;
    o["nothing"] = Value();
    // Assigning a key already held replaces its value in place, so "flag" stays third of the four
    // members.
    o["flag"] = false;   // replaces, keeps the order

    for (const bool pretty : { false, true })
    {
        const auto back = parse (json::dump (o, pretty));
        ASSERT_EQ (json::array (back, "values").size(), std::size (values));
        // Doubles are compared exactly, so the written text must carry enough digits to read back
        // to the same value.
        for (size_t i = 0; i < std::size (values); ++i)
            EXPECT_EQ (json::array (back, "values")[i].get<double>(), values[i]);
        EXPECT_EQ (json::string (back, "name"), json::string (o, "name"));
        EXPECT_FALSE (json::boolean (back, "flag"));
        ASSERT_EQ (back.size(), 4u);
        EXPECT_EQ (std::next (back.begin(), 2).key(), "flag");
    }
    EXPECT_EQ (json::dump (o, true).substr (0, 14), "{\n  \"values\": ");

    auto inf = Value::array();
    inf.push_back (std::nan (""));
    // NaN has no JSON form and is written as null.
    EXPECT_EQ (json::dump (inf), "[null]");

    // A name that is not UTF-8 (a file name can be anything) is still written, not refused.
    EXPECT_EQ (json::dump (Value ("Kick \xff")), "\"Kick \xef\xbf\xbd\"");
}
