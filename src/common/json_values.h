#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// Small rules for reading the service's replies and the program's own files with nlohmann/json.
namespace jsonvalues {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted from outside. Dumping, copying and comparing a
// value recurse once per level, so deeper text is refused while it is parsed (which does not recurse).
constexpr int maxDepth = 64;

// Parses strict UTF-8 JSON text. Throws FormatError for bytes that are not UTF-8 or values nested
// deeper than maxDepth, and JsonSyntaxError for text that is not JSON.
Json parse(std::string_view text);

// A value's text form: a string as it is, anything else as its compact JSON text (2 gives "2").
QString textForm(const Json &value);

// The value of `key` when present and not null.
const Json *find(const Json &object, const char *key);

// Whether `key` holds the JSON value true (not the text "true", not 1).
bool isTrue(const Json &object, const char *key);

// A JSON number cut toward zero; throws FormatError outside the 64-bit range or for another type.
qint64 truncatedInteger(const Json &value, const char *key);

// The text of a string value, else FormatError naming the key.
QString string(const Json &value, const char *key);

} // namespace jsonvalues
