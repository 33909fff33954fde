/*
 * Checks that a byte string is one complete JSON text without building any value. One loop tracks
 * what may come next (a value, a key, or what follows a value) and keeps the open objects and
 * arrays in a string, innermost last. Helpers skip strings, numbers and literals, answering the
 * end or npos. With a reader, an Outline follows the same walk. It reports a top-level object's
 * keys, each member value's byte range and, inside array members, each element's range.
 */
#include "common/json_syntax.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr size_t npos = std::string_view::npos;

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isHexDigit(char c) {
    return isJsonDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

size_t skipBlanks(const char *s, size_t n, size_t pos) {
    while (pos < n && isBlank(s[pos]))
        ++pos;
    return pos;
}

// The bytes among eight that end a plain run of string content (a quote, a backslash or a control
// character), as the high bit of each. Bits above the lowest may be false; the lowest is exact.
uint64_t stops(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    const auto zeroBytes = [](uint64_t v) { return (v - ones) & ~v & highs; };
    // Subtracting 0x20 sets the high bit of each byte below 0x20; "& ~word" clears it for bytes
    // that had it already (0x80 and up), so UTF-8 bytes do not stop the scan by themselves. A
    // quote or backslash becomes zero after the XOR and is caught the same way.
    const uint64_t control = (word - ones * 0x20) & ~word & highs;
    return control | zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\'));
}

// `pos` is at the opening quote; answers the position after the closing one, or npos.
size_t skipString(const char *s, size_t n, size_t pos) {
    ++pos;
    for (;;) {
        // Eight bytes at a time up to the first that needs a look.
        if constexpr (std::endian::native == std::endian::little) {
            uint64_t word;
            while (pos + sizeof word <= n) {
                std::memcpy(&word, s + pos, sizeof word);
                if (const uint64_t found = stops(word)) {
                    // The lowest set high bit is bit 8k+7 for byte k on a little-endian machine,
                    // so dividing by 8 gives k; other byte orders skip this loop and go byte by
                    // byte.
                    pos += size_t(std::countr_zero(found)) / 8;
                    break;
                }
                pos += sizeof word;
            }
        }
        if (pos >= n)
            return npos;
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c == '"')
            return pos + 1;
        if (c < 0x20)
            return npos;
        if (c != '\\') {
            ++pos;
            continue;
        }
        if (pos + 1 >= n)
            return npos;
        switch (s[pos + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            pos += 2;
            break;
        case 'u':
            if (pos + 6 > n || !isHexDigit(s[pos + 2]) || !isHexDigit(s[pos + 3]) ||
                !isHexDigit(s[pos + 4]) || !isHexDigit(s[pos + 5]))
                return npos;
            pos += 6;
            break;
        default:
            return npos;
        }
    }
}

size_t skipDigits(const char *s, size_t n, size_t pos) {
    while (pos < n && isJsonDigit(s[pos]))
        ++pos;
    return pos;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? from `pos`; answers the end, or npos.
size_t skipNumber(const char *s, size_t n, size_t pos) {
    // pos < n on entry, since the caller checked it; after a '-' the length is checked again.
    if (s[pos] == '-')
        ++pos;
    if (pos >= n || !isJsonDigit(s[pos]))
        return npos;
    // A leading zero stands alone: in "012" the number ends after "0", and the caller rejects the
    // "1" that follows.
    pos = s[pos] == '0' ? pos + 1 : skipDigits(s, n, pos);
    if (pos < n && s[pos] == '.') {
        const size_t digits = pos + 1;
        pos = skipDigits(s, n, digits);
        if (pos == digits)
            return npos;
    }
    if (pos < n && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < n && (s[pos] == '+' || s[pos] == '-'))
            ++pos;
        const size_t digits = pos;
        pos = skipDigits(s, n, digits);
        if (pos == digits)
            return npos;
    }
    return pos;
}

size_t skipLiteral(const char *s, size_t n, size_t pos, std::string_view literal) {
    return n - pos >= literal.size() && std::memcmp(s + pos, literal.data(), literal.size()) == 0
               ? pos + literal.size()
               : npos;
}

} // namespace

namespace {

// Where the reader's member and element begin, told to it as they end.
class Outline {
public:
    explicit Outline(JsonOutlineReader *reader) : reader_(reader) {}

    // `open`: the containers open around the value.
    void valueBegins(const std::string &open, size_t pos) {
        // Only values inside a top-level object count: open "{" means a member's value, and "{["
        // means an element of an array member. Deeper values and top-level arrays report nothing.
        if (!reader_ || open.empty() || open[0] != '{')
            return;
        if (open.size() == 1) {
            memberBegin_ = pos;
        } else if (open.size() == 2 && open[1] == '[') {
            elementBegin_ = pos;
            elementTooDeep_ = false;
        }
    }
    // With elementLevelLimit 1, an element {"a":1} reaches depth 3 and passes, while {"a":{}}
    // opens depth 4 and is marked too deep; the mark stays until the next element begins.
    void containerOpened(const std::string &open) {
        // Elements are the third level, so their deepest allowed level is 2 + the limit.
        if (reader_ && open.size() == size_t(2 + reader_->elementLevelLimit) + 1 && open[1] == '[' &&
            open[0] == '{')
            elementTooDeep_ = true;
    }
    // A value has ended just before `pos`; `open` as after it.
    void valueEnded(const std::string &open, size_t pos) {
        // Called with open as it is after any closing pop, so an array member ends when open is
        // back to "{". Begin was taken after blanks, making [begin, pos) the value's own bytes.
        if (!reader_ || open.empty() || open[0] != '{')
            return;
        if (open.size() == 1)
            reader_->value(memberBegin_, pos);
        else if (open.size() == 2 && open[1] == '[')
            reader_->element(elementBegin_, pos, elementTooDeep_);
    }
    void key(const std::string &open, std::string_view quoted) {
        if (reader_ && open.size() == 1)
            reader_->member(quoted);
    }

private:
    JsonOutlineReader *reader_;
    size_t memberBegin_ = 0;
    size_t elementBegin_ = 0;
    bool elementTooDeep_ = false;
};

} // namespace

// True only when the whole text, blanks around it allowed, is one value; empty or blank text
// fails. Reports reach the reader as the walk passes them, so some may come before a failure found
// later.
bool isJsonText(std::string_view text, JsonOutlineReader *reader) {
    const char *s = text.data();
    const size_t n = text.size();
    // The open containers, innermost last: '{' or '['. Short enough to stay in place for feeds.
    std::string open;
    Outline outline(reader);
    enum class Expect { Value, Key, AfterValue } expect = Expect::Value;
    size_t pos = skipBlanks(s, n, 0);
    for (;;) {
        switch (expect) {
        case Expect::Value: {
            if (pos >= n)
                return false;
            const char c = s[pos];
            outline.valueBegins(open, pos);
            if (c == '{' || c == '[') {
                open.push_back(c);
                outline.containerOpened(open);
                pos = skipBlanks(s, n, pos + 1);
                // An empty container closes at once, while "[,]" still fails because ',' is then
                // read as a value.
                if (pos < n && s[pos] == (c == '{' ? '}' : ']')) {
                    open.pop_back();
                    ++pos;
                    outline.valueEnded(open, pos);
                    expect = Expect::AfterValue;
                } else {
                    expect = c == '{' ? Expect::Key : Expect::Value;
                }
                continue;
            }
            switch (c) {
            case '"':
                pos = skipString(s, n, pos);
                break;
            case 't':
                pos = skipLiteral(s, n, pos, "true");
                break;
            case 'f':
                pos = skipLiteral(s, n, pos, "false");
                break;
            case 'n':
                pos = skipLiteral(s, n, pos, "null");
                break;
            default:
                pos = skipNumber(s, n, pos);
                break;
            }
            if (pos == npos)
                return false;
            outline.valueEnded(open, pos);
            expect = Expect::AfterValue;
            continue;
        }
        case Expect::Key: {
            if (pos >= n || s[pos] != '"')
                return false;
            const size_t keyBegin = pos;
            pos = skipString(s, n, pos);
            if (pos == npos)
                return false;
            outline.key(open, text.substr(keyBegin, pos - keyBegin));
            pos = skipBlanks(s, n, pos);
            if (pos >= n || s[pos] != ':')
                return false;
            pos = skipBlanks(s, n, pos + 1);
            expect = Expect::Value;
            continue;
        }
        case Expect::AfterValue:
            pos = skipBlanks(s, n, pos);
            // With no container open, the first value must end the text: "1 2" fails here.
            if (open.empty())
                return pos == n;
            if (pos >= n)
                return false;
            if (s[pos] == ',') {
                pos = skipBlanks(s, n, pos + 1);
                // A trailing comma, as in "[1,]", fails when ']' is then read as a value.
                expect = open.back() == '{' ? Expect::Key : Expect::Value;
                continue;
            }
            if (s[pos] != (open.back() == '{' ? '}' : ']'))
                return false;
            open.pop_back();
            ++pos;
            outline.valueEnded(open, pos);
            continue;
        }
    }
}
