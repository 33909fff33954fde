#pragma once

#include <cstddef>
#include <string_view>

// Told, while isJsonText checks a text, what its outermost object holds: each member's key, the
// span of its value and, when that value is an array, the span of each element. A reader finds the
// values it wants this way without parsing the whole text again; an outermost value that is no
// object tells nothing. The calls come in text order
// before the whole text is judged: when isJsonText answers false, what was told is void.
class JsonOutlineReader {
public:
    // Most levels an element may span, itself included; a deeper one is told as too deep.
    explicit JsonOutlineReader(int elementLevelLimit) : elementLevelLimit(elementLevelLimit) {}
    virtual ~JsonOutlineReader() = default;
    const int elementLevelLimit;

    // A member begins: its key exactly as written, quotes and escapes included.
    virtual void member(std::string_view quotedKey) = 0;
    // An element of the member's array, from its first byte to the one after its last.
    virtual void element(size_t begin, size_t end, bool tooDeep) = 0;
    // The member's value, told after its elements.
    virtual void value(size_t begin, size_t end) = 0;
};

// A digit as JSON's numbers write them: ASCII only, whatever the locale.
constexpr bool isJsonDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `text` is one JSON value with nothing but JSON white space around it: literals, the
// form of numbers, string escapes, no raw control characters in strings, balanced nesting. It does
// not judge UTF-8, the range of numbers or unpaired surrogate escapes: those are the rules of the
// reader of each value. Iterative, so any depth is checked without deep recursion; linear in the
// length, and it allocates only when the nesting grows past a few levels.
bool isJsonText(std::string_view text, JsonOutlineReader *reader = nullptr);
