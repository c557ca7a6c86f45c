#include "Json.h"

#include <gtest/gtest.h>

#include <cmath>

using host::json::parse;
using host::json::ParseError;
using host::json::Value;

TEST (Json, ReadsTheDisplaysShapes)
{
    const auto v = parse (R"( {"rows":[{"name":"Kick \"In\"","lag":-179.125,"isReference":false}],
                               "sampleRate":48000,"problemText":"","envelope":[],"none":null,
                               "text":"a\u00e9\ud83d\ude00\t\/"} )");
    ASSERT_TRUE (v.isObject());
    EXPECT_EQ (v.number ("sampleRate"), 48000.0);
    const auto& row = v["rows"].items().at (0);
    EXPECT_EQ (row.string ("name"), "Kick \"In\"");
    EXPECT_EQ (row.number ("lag"), -179.125);
    EXPECT_FALSE (row.boolean ("isReference"));
    EXPECT_TRUE (v["none"].isNull());
    EXPECT_TRUE (v["missing"].isNull());
    EXPECT_TRUE (v["envelope"].items().empty());
    EXPECT_EQ (v.string ("text"), "a\xc3\xa9\xf0\x9f\x98\x80\t/");
}

TEST (Json, RefusesWhatIsNotJson)
{
    for (const char* bad : { "", "{", "[1,]", "{\"a\":1,}", "{'a':1}", "01", "1.", "-", "tru", "\"a", "\"\\x\"",
                             "\"\\ud800\"", "{\"a\" 1}", "[1] [2]", "nan", "\"tab\there\"" })
        EXPECT_THROW (parse (bad), ParseError) << bad;
}

TEST (Json, TypedReadsNameTheMember)
{
    const auto v = parse (R"({"lag":"soon"})");
    try
    {
        v.number ("lag");
        FAIL() << "no throw";
    }
    catch (const ParseError& e)
    {
        EXPECT_NE (std::string (e.what()).find ("\"lag\""), std::string::npos) << e.what();
    }
    EXPECT_THROW (v.boolean ("absent"), ParseError);
}

TEST (Json, WrittenNumbersAndTextsReadBackExactly)
{
    auto o = Value::object();
    const double values[] = { 0.1, -179.12588921282798, 1e-300, 123456789012.0, -0.0, 48000.0, 1.0 / 3.0 };
    auto list = Value::array();
    for (double d : values)
        list.push (d);
    o.set ("values", list);
    o.set ("name", "tab\there \"quoted\" \x01 back\\slash");
    o.set ("flag", true);
    o.set ("nothing", Value());
    o.set ("flag", false);   // replaces, keeps the order

    for (const bool pretty : { false, true })
    {
        const auto back = parse (o.dump (pretty));
        ASSERT_EQ (back["values"].items().size(), std::size (values));
        for (size_t i = 0; i < std::size (values); ++i)
            EXPECT_EQ (back["values"].items()[i].asNumber(), values[i]);
        EXPECT_EQ (back.string ("name"), o.string ("name"));
        EXPECT_FALSE (back.boolean ("flag"));
        EXPECT_EQ (back.members().size(), 4u);
        EXPECT_EQ (back.members()[2].first, "flag");
    }
    auto inf = Value::array();
    inf.push (std::nan (""));
    EXPECT_EQ (inf.dump(), "[null]");
}
