/*
 * Checks isJsonText against a table of texts it must accept or refuse, and checks each expectation
 * against nlohmann::json::accept as well. Qt runs judgesTheWholeText once per row that
 * judgesTheWholeText_data adds. The later tests show that numbers beyond a double and unpaired
 * surrogate escapes still pass. They also show that a JsonOutlineReader subclass, passed as the
 * second argument, is told each member key of the outermost object, the span of each member's
 * value, and the span of each element of an array value, flagged when it lies deeper than the
 * reader's limit.
 */
#include "common/json_syntax.h"

#include <QTest>
#include <nlohmann/json.hpp>
#include <string>

// Lets QTest data columns and QFETCH hold std::string values.
Q_DECLARE_METATYPE(std::string)

namespace {
// Wraps inner in levels opening and closing brackets. For example, nested(2, "1") gives "[[1]]",
// and with no inner it gives empty arrays nested levels deep.
std::string nested(int levels, const std::string &inner = {}) {
    return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}
} // namespace

class JsonSyntaxTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void judgesTheWholeText_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<bool>("json");
        QTest::newRow("empty object") << std::string("{}") << true;
        // Space, tab, CR and LF may surround the value.
        QTest::newRow("blanks around") << std::string(" \t\r\n[ ]\n") << true;
        QTest::newRow("every kind of value")
            << std::string(
                   "{\"a\":[1,-2.5e+3,0,-0.0E-0,true,false,null,\"x\\\"\\\\\\/\\b\\f\\n\\r\\tA\\u00e9\"],"
                   "\"b\":{}}")
            << true;
        // A lone scalar is a whole JSON text, not only an object or an array.
        QTest::newRow("a scalar alone") << std::string("\"s\"") << true;
        QTest::newRow("UTF-8 in a string") << std::string("\"Ташкент 🚚\"") << true;
        // Integers beyond 64 bits and an exponent that underflows a double are still grammatical.
        QTest::newRow("many digits") << std::string("[123456789012345678901234567890,1e-400]") << true;
        // The escape comes only after 1000 plain characters, so a long run must not hide it.
        QTest::newRow("long string") << "[\"" + std::string(1000, 'x') + "\\n" + std::string(13, 'y') + "\"]"
                                     << true;
        // Accepted at 100000 levels, so depth alone never refuses a text.
        QTest::newRow("deep nesting") << nested(100000, "{\"a\":[]}") << true;

        QTest::newRow("nothing") << std::string() << false;
        QTest::newRow("blanks only") << std::string("  ") << false;
        // The error sits inside a key's value while the key after it is valid, so the whole text
        // must still be refused.
        QTest::newRow("missing comma under a key") << std::string(R"({"x":[1 2],"cargoes":[]})") << false;
        QTest::newRow("cut literal") << std::string(R"({"extra":tru})") << false;
        QTest::newRow("cut null") << std::string("[nul]") << false;
        // A literal must end where the letters end.
        QTest::newRow("literal with more letters") << std::string("[truex]") << false;
        QTest::newRow("key without value") << std::string(R"({"a":})") << false;
        QTest::newRow("key without colon") << std::string(R"({"a" 1})") << false;
        QTest::newRow("key not a string") << std::string("{1:2}") << false;
        QTest::newRow("trailing comma in object") << std::string(R"({"a":1,})") << false;
        QTest::newRow("trailing comma in array") << std::string("[1,]") << false;
        QTest::newRow("leading zero") << std::string("[01]") << false;
        QTest::newRow("point without digits") << std::string("[1.]") << false;
        QTest::newRow("fraction without whole part") << std::string("[.5]") << false;
        QTest::newRow("minus alone") << std::string("[-]") << false;
        QTest::newRow("exponent without digits") << std::string("[1e+]") << false;
        QTest::newRow("plus sign") << std::string("[+1]") << false;
        QTest::newRow("NaN") << std::string("[NaN]") << false;
        QTest::newRow("single quotes") << std::string("['a']") << false;
        QTest::newRow("open string") << std::string("[\"abc]") << false;
        // Input ends inside an escape, before any closing quote.
        QTest::newRow("backslash at the end") << std::string("\"abc\\") << false;
        QTest::newRow("unknown escape") << std::string(R"(["a\x"])") << false;
        QTest::newRow("short unicode escape") << std::string(R"(["\u12g4"])") << false;
        QTest::newRow("raw control character") << std::string("[\"a\x01\"]") << false;
        QTest::newRow("raw newline in a string") << std::string("[\"a\nb\"]") << false;
        // The control character comes after an escaped quote, so the checker must still know it is
        // inside the string.
        QTest::newRow("raw control character further on")
            << "[\"" + std::string(13, 'x') + "\\\"" + std::string(9, 'y') + "\x1f\"]" << false;
        // The length argument keeps the NUL inside the string. The const char* constructor alone
        // would stop before it.
        QTest::newRow("NUL byte") << std::string("[1\0]", 4) << false;
        QTest::newRow("two values") << std::string("{} {}") << false;
        QTest::newRow("content after") << std::string("{}x") << false;
        QTest::newRow("crossed brackets") << std::string("[}") << false;
        QTest::newRow("unclosed deep nesting") << std::string(100000, '[') << false;
        QTest::newRow("closed too often") << std::string("[]]") << false;
    }
    void judgesTheWholeText() {
        QFETCH(std::string, text);
        QFETCH(bool, json);
        // The second check keeps the table honest against an independent parser.
        QCOMPARE(isJsonText(text), json);
        // The expectations agree with a strict parser of another make.
        QCOMPARE(nlohmann::json::accept(text), json);
    }

    // Numbers beyond a double and escapes of unpaired surrogates fit the grammar; whether such a
    // value is usable is up to its reader, so one odd value does not refuse a whole text.
    void valuesLeftToTheirReaders() {
        QVERIFY(isJsonText("[1e400,-1e400]"));
        QVERIFY(isJsonText("[\"\\ud800\"]"));
    }

    // The outline names each member of the outermost object and the elements of its arrays, with
    // their exact spans, and marks elements nested deeper than the limit.
    void outlinesTheOutermostObject() {
        // Records every callback as a line of text. It keeps the text so that element and value
        // spans, given as offsets, can be cut out of it.
        struct Record : JsonOutlineReader {
            std::string_view text;
            std::vector<std::string> told;
            Record(std::string_view text, int limit) : JsonOutlineReader(limit), text(text) {}
            void member(std::string_view key) override { told.push_back("key " + std::string(key)); }
            // end is exclusive: the span runs from begin up to end.
            void element(size_t begin, size_t end, bool tooDeep) override {
                told.push_back((tooDeep ? "deep " : "element ") +
                               std::string(text.substr(begin, end - begin)));
            }
            void value(size_t begin, size_t end) override {
                told.push_back("value " + std::string(text.substr(begin, end - begin)));
            }
        };
        const std::string deepest = nested(100000);
        // The spans must skip the blanks around tokens. The key with an escape is reported as
        // written, quotes and escape included, not decoded.
        const std::string text = " { \"x\" : 1 ,\"l\\u0069st\":[ {\"a\":[[1]]} , " + nested(4, "1") +
                                 ",{\"b\":{\"c\":[[]]}},\"s\",[]," + deepest +
                                 " ] ,\"o\":{\"in\":[1]},\"e\":[]}\n";
        // At limit 4, the elements of 3 and 4 levels are told as elements and only the
        // 100000-level one is deep.
        Record four(text, 4);
        QVERIFY(isJsonText(text, &four));
        // Order: a key, then the elements of its array value, then the value's span, which covers
        // the whole array with its inner blanks.
        const std::vector<std::string> expected = {
            "key \"x\"", "value 1", "key \"l\\u0069st\"",
            // 3, 4 and 4 levels, a string, an empty array, 100000 levels
            "element {\"a\":[[1]]}", "element " + nested(4, "1"), "element {\"b\":{\"c\":[[]]}}",
            "element \"s\"", "element []", "deep " + deepest,
            "value [ {\"a\":[[1]]} , " + nested(4, "1") + ",{\"b\":{\"c\":[[]]}},\"s\",[]," + deepest + " ]",
            // an object's members are no elements
            "key \"o\"", "value {\"in\":[1]}", "key \"e\"", "value []"};
        QCOMPARE(four.told, expected);

        // At limit 3, the two 4-level elements become deep.
        Record three(text, 3);
        QVERIFY(isJsonText(text, &three));
        QCOMPARE(three.told[4], "deep " + nested(4, "1"));
        QCOMPARE(three.told[5], std::string("deep {\"b\":{\"c\":[[]]}}"));
        // Depth is judged per element, so a deep element does not mark the ones after it.
        QCOMPARE(three.told[6], std::string("element \"s\"")); // the next one judged anew

        // An outermost value that is no object has no members to tell.
        Record array("[{\"a\":[1]}]", 4);
        QVERIFY(isJsonText("[{\"a\":[1]}]", &array));
        QVERIFY(array.told.empty());
    }
};

QTEST_GUILESS_MAIN(JsonSyntaxTest)
#include "json_syntax_test.moc"
