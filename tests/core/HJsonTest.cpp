#include "_core/_helpers/HJson.h"
#include "_core/_helpers/HBase64.h"
#include "_core/_helpers/HUtf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json = boost::json;

TEST(HJsonGetters, IntIsExactAndKeepsOutputOtherwise) {
    struct Case {
        const char* text;
        bool accepted;
        int expected;
    };
    const Case cases[] = {
        {"4", true, 4},
        {"-4", true, -4},
        {"4.0", true, 4},
        {"1e3", true, 1000},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 77},
        {"-2147483649", false, 77},
        {"4294967297", false, 77},
        {"4.5", false, 77},
        {"1e999", false, 77},
        {"18446744073709551615", false, 77},
        {"\"4\"", false, 77},
        {"true", false, 77},
        {"null", false, 77},
    };
    for (const auto& c : cases) {
        int out = 77;
        EXPECT_EQ(getInt(json::parse(c.text), out), c.accepted) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(HJsonGetters, KindsAreStrict) {
    bool flag = false;
    EXPECT_FALSE(getBool(json::parse("1"), flag));
    EXPECT_TRUE(getBool(json::parse("true"), flag));
    EXPECT_TRUE(flag);

    std::string text = "kept";
    EXPECT_FALSE(getString(json::parse("5"), text));
    EXPECT_EQ(text, "kept");
    json::value withZero = json::string(std::string("ab\0cd", 5));
    EXPECT_TRUE(getString(withZero, text));
    EXPECT_EQ(text, "ab");

    json::object object;
    EXPECT_FALSE(getObject(json::parse("[]"), object));
    json::array array;
    EXPECT_FALSE(getArray(json::parse("{}"), array));
}

TEST(HJsonGetters, KeysAndIndexes) {
    const json::value doc = json::parse(R"({"a":"x","list":["p",1]})");
    std::string out;
    EXPECT_FALSE(getString(doc.get_object(), "A", out));
    EXPECT_TRUE(getString(doc.get_object(), "a", out));
    EXPECT_EQ(out, "x");
    const json::array& list = doc.at("list").get_array();
    EXPECT_TRUE(getString(list, 0, out));
    EXPECT_EQ(out, "p");
    EXPECT_FALSE(getString(list, 2, out));
    EXPECT_FALSE(getString(list, -1, out));
}

TEST(HJsonView, ObjectAndValueViewsAnswerAlike) {
    const json::value doc = json::parse(R"({"s":"t","i":3,"b":true,"o":{"k":1},"a":[1]})");
    const HJson overValue(doc);
    const HJson overObject(doc.get_object());
    for (const HJson* view : {&overValue, &overObject}) {
        std::string s;
        int i = 0;
        bool b = false;
        json::object o;
        json::array a;
        EXPECT_TRUE(view->getString("s", s));
        EXPECT_TRUE(view->getInt("i", i));
        EXPECT_TRUE(view->getBool("b", b));
        EXPECT_TRUE(view->getObject("o", o));
        EXPECT_TRUE(view->getArray("a", a));
        EXPECT_EQ(s, "t");
        EXPECT_EQ(i, 3);
        EXPECT_EQ(view->size(), 5);
    }
}

TEST(HJsonView, SizeAndCopies) {
    const json::value doc = json::parse(R"({"l":["a",1,null,"b"]})");

    const json::value five = 5;
    const json::value empty = json::array();
    EXPECT_EQ(HJson(five).size(), -1);
    EXPECT_EQ(HJson(empty).size(), 0);
    EXPECT_EQ(HJson().size(), -1);
    EXPECT_TRUE(HJson().json().is_null());
    EXPECT_EQ(HJson(doc.get_object()).json(), doc);

    std::string text;
    EXPECT_FALSE(HJson().getString(text));
    EXPECT_FALSE(HJson(five).getString(text));
}

TEST(HJsonView, ParseRejectsWhatStrictJsonRejects) {
    const char* rejected[] = {"", "{\"a\":1,}", "{\"a\":1} x", "[1] [2]", "// c\n1", "\"\xff\""};
    for (const char* text : rejected)
        EXPECT_TRUE(HJson::parse(text).is_null()) << text;
    std::string deep(33, '[');
    deep += std::string(33, ']');
    EXPECT_TRUE(HJson::parse(deep).is_null());
    EXPECT_EQ(HJson::parse(R"({"a":[1,2.5,"x"]})"), json::parse(R"({"a":[1,2.5,"x"]})"));
    EXPECT_EQ(HJson::stringify(json::parse(R"({ "a" : [ 1 , 2 ] })")), R"({"a":[1,2]})");
}

// A request's body: lone surrogate escapes read as U+FFFD, pairs and escaped backslashes stay;
// what is not JSON, nests too deep or passes the memory given is told apart.
TEST(HJsonRequest, ReadsLoneSurrogatesAndTellsWhatItRefuses) {
    struct Case {
        std::string text;
        HJsonRead read;
        std::string rewritten; // the text after the surrogates' pass
    };
    const std::string deep = std::string(HJson::maxDepth, '[') + std::string(HJson::maxDepth, ']');
    const Case cases[] = {
        {R"(["a\ud800b"])", HJsonRead::parsed, R"(["a\uFFFDb"])"},
        {R"(["\uDC00\uD800"])", HJsonRead::parsed, R"(["\uFFFD\uFFFD"])"},
        {R"(["\ud83d\ude00", "\\ud800", "\"\ud800"])", HJsonRead::parsed,
         R"(["\ud83d\ude00", "\\ud800", "\"\uFFFD"])"},
        {R"({"\ud800": "\udbff"})", HJsonRead::parsed, R"({"\uFFFD": "\uFFFD"})"},
        {R"(["\ud800)", HJsonRead::invalid, R"(["\uFFFD)"},
        {R"(["\ud8)", HJsonRead::invalid, R"(["\ud8)"},
        {"", HJsonRead::parsed, ""},
        {"{'a': 1}", HJsonRead::invalid, "{'a': 1}"},
        {deep, HJsonRead::parsed, deep},
        {"[" + deep + "]", HJsonRead::tooDeep, "[" + deep + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(HJson::parseRequest(text, {}).read, c.read);
        EXPECT_EQ(text, c.rewritten);
    }

    // The document comes from the memory given, and what that refuses reads as too large.
    std::string text = R"({"a": ["\ud800", 1]})";
    json::monotonic_resource memory;
    const HJsonRequest read = HJson::parseRequest(text, &memory);
    ASSERT_EQ(read.read, HJsonRead::parsed);
    EXPECT_EQ(read.value, json::parse(R"({"a": ["\uFFFD", 1]})"));
    EXPECT_EQ(read.value.storage().get(), &memory);
    unsigned char small[64];
    json::static_resource tooSmall(small);
    text = "[" + std::string(1000, '1') + "]";
    EXPECT_EQ(HJson::parseRequest(text, &tooSmall).read, HJsonRead::tooLarge);
}

TEST(HJsonView, SettersWriteThroughWritableViews) {
    json::object object{{"a", "old"}};
    HJson view(object);
    EXPECT_TRUE(view.setString("a", "new"));
    EXPECT_TRUE(view.setString("b", "added"));
    EXPECT_EQ(HJson::stringify(object), R"({"a":"new","b":"added"})");

    json::value value = json::object{{"k", 1}};
    HJson valueView(value);
    EXPECT_TRUE(valueView.setValue("k", json::array{1, 2}));
    EXPECT_EQ(HJson::stringify(value), R"({"k":[1,2]})");

    const json::object constant;
    HJson readOnly(constant);
    EXPECT_FALSE(readOnly.setString("a", "b"));

    json::array array{"x"};
    HJson arrayView(array);
    EXPECT_TRUE(arrayView.setString(0, "y"));
    EXPECT_FALSE(arrayView.setString(1, "z"));
    EXPECT_EQ(HJson::stringify(array), R"(["y"])");
}

TEST(HJsonView, ToArrayKeepsOrder) {
    EXPECT_EQ(HJson::stringify(HJson::toArray({"b", "a", ""})), R"(["b","a",""])");
}

TEST(HJsonText, IsAlwaysJsonAndUtf8) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        json::value value;
        std::string text;
    };
    const Case cases[] = {
        {"finite numbers as they are", json::value(1.5), "1.5E0"},
        {"non-finite numbers are null", json::array{infinity, -infinity, std::nan(""), 2.0},
         "[null,null,null,2E0]"},
        {"deep inside too", json::object{{"a", json::array{json::object{{"b", infinity}}}}},
         R"({"a":[{"b":null}]})"},
        {"bytes that are not UTF-8 become U+FFFD",
         json::array{"a\xff"
                     "b",
                     "\xc3\xa9", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"},
         "[\"a\xef\xbf\xbd"
         "b\",\"\xc3\xa9\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\","
         "\"\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"]"},
        {"a cut sequence at the end", json::value("ok\xe2\x82"), "\"ok\xef\xbf\xbd\xef\xbf\xbd\""},
        {"valid four-byte text stays", json::value("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) {
        const std::string text = HJson::stringify(c.value);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_TRUE(hutf8::isValid(text)) << c.name;
        EXPECT_FALSE(HJson::parse(text).is_null()) << c.name;
    }
}

TEST(HJsonText, Utf8ValidPrefix) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xc3\xa9x", 3},
        {"x\x80", 1},
        {"\xe2\x82", 0},
        {"\xe2\x82\xac", 3},
        {"ab\xf5\x80", 2},
        {"\xef\xbf\xbf", 3},
        {"\xed\x9f\xbf\xed\xa0\x80", 3},
        {"\xf0\x8f\xbf\xbf", 0},
    };
    for (const auto& [text, prefix] : cases)
        EXPECT_EQ(hutf8::validPrefix(text), prefix) << testing::PrintToString(text);
}

TEST(Base64, RoundTripsAndRefusesAnyOtherText) {
    const std::pair<std::string, std::string> encoded[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : encoded) {
        EXPECT_EQ(hbase64::encode(bytes), text);
        ASSERT_EQ(hbase64::decodedSize(text), bytes.size()) << text;
        std::string decoded(bytes.size(), '\0');
        hbase64::decode(text, reinterpret_cast<unsigned char*>(decoded.data()));
        EXPECT_EQ(decoded, bytes) << text;
    }
    // Unpadded, wrong alphabet, padding inside, stray bits after the last byte.
    for (const char* text : {"Zg", "Zm9v=", "Zm-v", "Z===", "Zg=a", "Zh==", "Zm9=", " Zm9v"})
        EXPECT_FALSE(hbase64::decodedSize(text).has_value()) << text;
}
