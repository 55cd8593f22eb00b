// The substring scanners over well-formed documents and over the broken
// ones directories and feeds really send.
#include "net/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies each visited object into a string of its own, in callback order. A test can then compare
// the whole list after the scan has ended, without relying on views that are handed out only for
// the length of a callback.
std::vector<std::string> objectsOf(std::string_view json) {
    std::vector<std::string> out;
    forEachJsonObject(json, [&](std::string_view o) { out.emplace_back(o); });
    return out;
}

}  // namespace

// The result is the raw text between the quotes, with no escape decoded, and an empty value looks
// the same as a missing key. A quote with a backslash before it does not close the value, so an
// unclosed value runs to the end of the text. The row with a zero byte passes its length
// explicitly (9 + 10 + 2 = 21), because a string built from a bare literal would stop at that
// byte.
TEST(TextScan, JsonStringField) {
    struct Case {
        std::string json, key, want;
    } cases[] = {
        {R"({"name":"Radio One","url":"http://a"})", "name", "Radio One"},
        {R"({"name":"Say \"hi\" now","x":1})", "name", R"(Say \"hi\" now)"},
        {R"({"name":"","url":"u"})", "name", ""},
        {R"({"url":"u"})", "name", ""},
        {R"({"name": "spaced"})", "name", ""},           // no blank allowed after the colon
        {R"({"name" :"spaced"})", "name", ""},           // nor before it
        {R"({"Name":"case"})", "name", ""},
        {R"({"name":"cut off)", "name", "cut off"},      // never closed: to the end
        {R"({"name":")", "name", ""},                    // the text ends at the opening quote
        {R"({"name":)", "name", ""},
        {R"({"name)", "name", ""},
        {R"({"inner":{"name":"deep"},"name":"top"})", "name", "deep"},  // first occurrence wins
        {R"({"name":1,"x":{"name":"later"}})", "name", "later"},        // the first quoted one
        {R"({"codename":"no","name":"yes"})", "name", "yes"},
        {R"({"name":"a\\"})", "name", R"(a\\"})"},  // an escaped backslash still hides the quote
        {std::string("{\"name\":\"nul\0inside\"}", 21), "name", std::string("nul\0inside", 10)},
        {R"({"name":"caf\u00e9 &amp;"})", "name", R"(caf\u00e9 &amp;)"},  // escapes kept as they stand
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed
    // document tells which row failed.
    for (auto& c : cases) EXPECT_EQ(jsonStringField(c.json, c.key), c.want) << c.json;
}

// Unlike jsonStringField, blanks after the colon are skipped here. A sign may follow, then digits
// are read up to the first other character, so 128k gives 128. No digits, a quoted number, null
// and a missing key all give 0, so a caller cannot tell them from a real zero. Numbers outside 32
// bits stop at the nearest limit instead of wrapping.
TEST(TextScan, JsonIntField) {
    struct Case {
        std::string json;
        int32_t want;
    } cases[] = {
        {R"({"bitrate": 128})", 128},
        {R"({"bitrate":128,"x":2})", 128},
        {"{\"bitrate\":\t-64}", -64},
        {R"({"bitrate":+7})", 7},
        {R"({"bitrate":null})", 0},
        {R"({"bitrate":"96"})", 0},
        {R"({"bitrate":128k})", 128},
        {R"({"rate":5})", 0},
        {R"({"bitrate":)", 0},
        {R"({"bitrate":-)", 0},
        {R"({"bitrate":99999999999999999999})", 2147483647},
        {R"({"bitrate":-99999999999999999999})", -2147483647 - 1},
    };
    for (auto& c : cases) EXPECT_EQ(jsonIntField(c.json, "bitrate"), c.want) << c.json;
}

// Takes quoted and bare values alike. Quotes are removed; a bare value runs to a comma, a closing
// brace or bracket, or the end of the text. Leading blanks are skipped but trailing ones stay, so
// a caller that compares ids has to expect "12 " with its blank.
TEST(TextScan, JsonValueField) {
    struct Case {
        std::string json, want;
    } cases[] = {
        {R"({"id":12345,"name":"x"})", "12345"},
        {R"({"id": "s-77"})", "s-77"},
        {R"({"id":12 })", "12 "},            // up to the delimiter, blanks kept
        {R"({"list":[{"id":9]})", "9"},
        {R"({"id":true})", "true"},
        {R"({"id":"open)", "open"},
        {R"({"id":)", ""},
        {R"({"id":   )", ""},
        {R"({"id":4)", "4"},
        {R"({"x":1})", ""},
    };
    for (auto& c : cases) EXPECT_EQ(jsonValueField(c.json, "id"), c.want) << c.json;
}

// An object is reported when its outermost brace closes, so nested objects arrive only as part of
// their parent. Braces inside strings do not count, and an escaped quote does not end a string.
TEST(TextScan, ForEachJsonObjectVisitsOutermostObjects) {
    // A nested object in the first, a closing brace inside a string in the second.
    const std::string two = R"([{"a":{"b":1}},{"name":"x}y"}])";
    // Two results, not three: the inner {"b":1} is not visited on its own, and the brace in "x}y"
    // does not end the second object early.
    EXPECT_EQ(objectsOf(two), (std::vector<std::string>{R"({"a":{"b":1}})", R"({"name":"x}y"})"}));

    struct Case {
        std::string json;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"[]", {}},
        {"{}", {"{}"}},
        {R"([{"a":1},{"b":2)", {R"({"a":1})"}},             // the unfinished one is dropped
        {R"([{"a":"}"},{"b":"\"}"}])", {R"({"a":"}"})", R"({"b":"\"}"})"}},
        {R"({"a":"{"} junk {"b":2})", {R"({"a":"{"})", R"({"b":2})"}},
        {R"(}}{"a":1}]])", {R"({"a":1})"}},                   // stray closers before
        {R"({"s":"unterminated})", {}},                       // the string swallows the brace
        {"{{{{", {}},
        {R"([[{"x":[1,{"y":2}]}]])", {R"({"x":[1,{"y":2}]})"}},
    };
    for (auto& c : cases) EXPECT_EQ(objectsOf(c.json), c.want) << c.json;
}

// The array starts at the first opening bracket found from the given position on, and ends at the
// bracket that matches it. With no such bracket the result is empty.
TEST(TextScan, JsonArrayAfter) {
    const std::string doc = R"({"hits":[{"n":"a]"},[1,2]],"more":[3]})";
    // The bracket inside "a]" is text and the one after 2 closes the inner array, so the result
    // ends at the second of the two adjacent brackets and leaves "more" out.
    EXPECT_EQ(jsonArrayAfter(doc, doc.find("\"hits\"")), R"([{"n":"a]"},[1,2]])");
    EXPECT_EQ(jsonArrayAfter(doc, doc.find("\"more\"")), "[3]");
    EXPECT_EQ(jsonArrayAfter(R"({"hits":[{"a":1},{"b")", 0), R"([{"a":1},{"b")");  // never closed
    EXPECT_EQ(jsonArrayAfter(R"({"hits":{}})", 0), "");
    EXPECT_EQ(jsonArrayAfter("[1]", 1), "");
    EXPECT_EQ(jsonArrayAfter("[1]", 3), "");
    // npos is what find returns for a missing key, so a caller can pass the result of find
    // straight on and get an empty array text.
    EXPECT_EQ(jsonArrayAfter("[1]", std::string::npos), "");
}

// Values come back as written, with &amp; still in place; decodeXmlReferences is the separate step
// that turns it into a plain ampersand.
TEST(TextScan, MarkupAttribute) {
    const std::string outline =
        R"(<outline type="audio" text="Jazz &amp; Blues" subtext="Paris" URL="http://x/Tune.ashx?id=1&amp;f=pls" bitrate="128"/>)";
    EXPECT_EQ(markupAttribute(outline, "type"), "audio");
    EXPECT_EQ(markupAttribute(outline, "URL"), "http://x/Tune.ashx?id=1&amp;f=pls");
    EXPECT_EQ(markupAttribute(outline, "bitrate"), "128");
    // No word boundary: "text" is found inside "subtext" when that comes first.
    EXPECT_EQ(markupAttribute(R"(<outline subtext="Paris" text="Name"/>)", "text"), "Paris");
    // Attribute names are matched with letter case, so "url" does not find "URL".
    EXPECT_EQ(markupAttribute(outline, "url"), "");
    // An unclosed value gives nothing here, whereas jsonStringField returns the rest of the text.
    EXPECT_EQ(markupAttribute(R"(<outline text="never closed)", "text"), "");
    EXPECT_EQ(markupAttribute(R"(<outline text=single'>)", "text"), "");
    EXPECT_EQ(markupAttribute(R"(<outline text=")", "text"), "");
    EXPECT_EQ(markupAttribute(R"(<outline text="">)", "text"), "");
}

// One pass over the text: what a reference produces is not read again, so "&amp;lt;" becomes
// "&lt;" and not "<". Decimal 233 and hexadecimal E9 are the same character, two bytes in UTF-8,
// while 1F600 needs four. Unknown or malformed references and lone ampersands stay as they are.
TEST(TextScan, XmlReferencesDecodedOnce) {
    struct Case {
        const char* text;
        std::string want;
    } cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#233;&#xE9;&#x1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
        {"& alone &unknown; &#xZZ; &", "& alone &unknown; &#xZZ; &"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeXmlReferences(c.text), c.want) << c.text;
}
