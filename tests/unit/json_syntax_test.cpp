#include "common/json_syntax.h"

#include <QTest>
#include <nlohmann/json.hpp>
#include <string>

Q_DECLARE_METATYPE(std::string)

namespace {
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
        QTest::newRow("blanks around") << std::string(" \t\r\n[ ]\n") << true;
        QTest::newRow("every kind of value")
            << std::string(
                   "{\"a\":[1,-2.5e+3,0,-0.0E-0,true,false,null,\"x\\\"\\\\\\/\\b\\f\\n\\r\\tA\\u00e9\"],"
                   "\"b\":{}}")
            << true;
        QTest::newRow("a scalar alone") << std::string("\"s\"") << true;
        QTest::newRow("UTF-8 in a string") << std::string("\"Ташкент 🚚\"") << true;
        QTest::newRow("many digits") << std::string("[123456789012345678901234567890,1e-400]") << true;
        QTest::newRow("long string") << "[\"" + std::string(1000, 'x') + "\\n" + std::string(13, 'y') + "\"]"
                                     << true;
        QTest::newRow("deep nesting") << nested(100000, "{\"a\":[]}") << true;

        QTest::newRow("nothing") << std::string() << false;
        QTest::newRow("blanks only") << std::string("  ") << false;
        QTest::newRow("missing comma under a key") << std::string(R"({"x":[1 2],"cargoes":[]})") << false;
        QTest::newRow("cut literal") << std::string(R"({"extra":tru})") << false;
        QTest::newRow("cut null") << std::string("[nul]") << false;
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
        QTest::newRow("backslash at the end") << std::string("\"abc\\") << false;
        QTest::newRow("unknown escape") << std::string(R"(["a\x"])") << false;
        QTest::newRow("short unicode escape") << std::string(R"(["\u12g4"])") << false;
        QTest::newRow("raw control character") << std::string("[\"a\x01\"]") << false;
        QTest::newRow("raw newline in a string") << std::string("[\"a\nb\"]") << false;
        QTest::newRow("raw control character further on")
            << "[\"" + std::string(13, 'x') + "\\\"" + std::string(9, 'y') + "\x1f\"]" << false;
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

    void notesContainersNestedTooDeep() {
        // Watched: the elements of arrays and objects under the outermost value (the third level).
        const std::string elements[] = {
            "{\"a\":[[1]]}",        // 3 levels
            nested(4, "1"),         // 4 levels
            "{\"b\":{\"c\":[[]]}}", // 4 levels
            nested(100000),
        };
        std::string text = R"({"x":1,"list":[)";
        std::vector<size_t> offsets;
        for (const std::string &element : elements) {
            if (offsets.size())
                text += ',';
            offsets.push_back(text.size());
            text += element;
        }
        text += "]}";

        JsonDepthWatch four{3, 4, {}};
        QVERIFY(isJsonText(text, &four));
        QCOMPARE(four.tooDeep, (std::vector<size_t>{offsets[3]}));
        JsonDepthWatch three{3, 3, {}};
        QVERIFY(isJsonText(text, &three));
        QCOMPARE(three.tooDeep, (std::vector<size_t>{offsets[1], offsets[2], offsets[3]}));
    }
};

QTEST_GUILESS_MAIN(JsonSyntaxTest)
#include "json_syntax_test.moc"
