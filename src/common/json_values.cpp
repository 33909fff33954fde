/*
 * Wraps nlohmann/json reading for the rest of the program. parse first checks UTF-8 with simdjson,
 * then parses with a depth limit and turns the library's exceptions into FormatError or
 * JsonSyntaxError. The lookups and typed readers then take values from the parsed tree. find is
 * the shared gate: an absent key and a null key both give nullptr, so isTrue and its callers treat
 * null as missing. truncatedInteger and string throw FormatError naming the key, so the caller's
 * message says which field was wrong.
 */
#include "common/json_values.h"

#include "common/errors.h"

#include <cmath>
#include <simdjson.h>

namespace jsonvalues {

namespace {
// Thrown from the parser callback to abort the parse at the first container that is too deep;
// parse catches it and reports it as FormatError, so it never leaves this file.
struct TooDeep {};
} // namespace

Json parse(std::string_view text) {
    if (!simdjson::validate_utf8(text.data(), text.size()))
        throw FormatError(QStringLiteral("Text is not valid UTF-8"));
    // The parser reports each array or object it opens with the number of containers around it; it
    // stops at the first one too deep, so no deeper value is ever built.
    const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json &) {
        // depth counts the enclosing containers, so with maxDepth 64 the opening of a container
        // that already has 64 around it is refused; every other event passes.
        if (depth >= maxDepth &&
            (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
            throw TooDeep();
        // Returning true keeps every value: the callback only limits depth and never filters.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limitDepth);
    } catch (const TooDeep &) {
        throw FormatError(QStringLiteral("JSON nests deeper than %1 levels").arg(maxDepth));
    } catch (const nlohmann::json::parse_error &error) {
        // parse_error is caught before its base nlohmann::json::exception, so malformed text stays
        // a JsonSyntaxError and does not fall into the FormatError branch below.
        throw JsonSyntaxError(QString::fromUtf8(error.what()));
    } catch (const nlohmann::json::exception &error) {
        // Valid JSON that cannot be held, such as a number beyond double range.
        throw FormatError(QString::fromUtf8(error.what()));
    }
}

QString textForm(const Json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    // Indent -1 gives compact text, and error_handler_t::replace puts U+FFFD in place of invalid
    // UTF-8 instead of throwing, so a nested string never makes textForm fail.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

const Json *find(const Json &object, const char *key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    // A null value is reported as absent, so callers need no separate null check.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool isTrue(const Json &object, const char *key) {
    const Json *value = find(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

qint64 truncatedInteger(const Json &value, const char *key) {
    // Integer forms are taken exactly; an unsigned value above qint64's maximum throws instead of
    // wrapping to a negative number.
    if (value.is_number_integer())
        return value.is_number_unsigned() &&
                       value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                   ? throw FormatError(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key)))
                   : value.get<qint64>();
    if (!value.is_number())
        throw FormatError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    // A floating value is cut toward zero first: 3.9 gives 3, and -3.9 gives -3.
    const double cut = std::trunc(value.get<double>());
    // The bounds are -2^63, which is inclusive, and 2^63, which is exclusive because it does not
    // fit. The test is written negated, so a value that fails both comparisons, such as NaN, also
    // throws.
    if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0))
        throw FormatError(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key)));
    return qint64(cut);
}

QString string(const Json &value, const char *key) {
    if (!value.is_string())
        throw FormatError(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    return QString::fromStdString(value.get_ref<const std::string &>());
}

} // namespace jsonvalues
