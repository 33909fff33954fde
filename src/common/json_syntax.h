#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Containers that nest too deep below one level, noted while the syntax is checked, so that a
// reader can leave such a value alone instead of failing the whole text.
struct JsonDepthWatch {
    // Nesting level of the values watched; the outermost value is level 1.
    int level = 1;
    // Most levels a watched container may span, itself included.
    int limit = 64;
    // Out: the byte offsets of the watched containers that nest deeper than `limit`, in text order.
    std::vector<size_t> tooDeep;
};

// Whether `text` is one JSON value with nothing but JSON white space around it: literals, the
// form of numbers, string escapes, no raw control characters in strings, balanced nesting. It does
// not judge UTF-8, the range of numbers or unpaired surrogate escapes: those are the rules of the
// reader of each value. Iterative, so any depth is checked without deep recursion; linear in the
// length, and it allocates only when the nesting grows past a few levels.
bool isJsonText(std::string_view text, JsonDepthWatch *watch = nullptr);
