// Feeds arbitrary bytes to the decoder that reads both the service's pages (as collected) and the
// local copy: it must answer or throw FormatError, never crash, and keep only usable offers. The
// syntax check it starts with must accept whatever a strict parser of another make accepts.
#include "common/errors.h"
#include "common/json_syntax.h"
#include "services/cargo_feed_decoder.h"

#include <QThreadPool>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <string>

namespace {

// The text with every surrogate escape (\ud800 to \udfff) in a string turned into \u0041. The grammar
// allows an unpaired one, which nlohmann/json refuses; so that only this difference is set aside,
// both parsers are compared on the rewritten text.
std::string withoutSurrogateEscapes(std::string_view text) {
    std::string out(text);
    bool inString = false;
    for (size_t at = 0; at < out.size(); ++at) {
        const char c = out[at];
        if (!inString) {
            inString = c == '"';
        } else if (c == '"') {
            inString = false;
        } else if (c == '\\' && at + 1 < out.size()) {
            if (out[at + 1] == 'u' && at + 5 < out.size() && (out[at + 2] == 'd' || out[at + 2] == 'D') &&
                std::string_view("89abcdefABCDEF").find(out[at + 3]) != std::string_view::npos &&
                std::isxdigit(static_cast<unsigned char>(out[at + 4])) &&
                std::isxdigit(static_cast<unsigned char>(out[at + 5])))
                out.replace(at + 2, 4, "0041");
            ++at; // the escaped character is not the string's end
        }
    }
    return out;
}

// A number that a double cannot hold (nlohmann/json refuses it; the grammar does not).
bool holdsHugeNumber(std::string_view text) {
    bool inString = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t end = text.find_first_not_of("+-.0123456789eE", at);
            const std::string token(text.substr(at, end == std::string_view::npos ? text.npos : end - at));
            if (std::isinf(std::strtod(token.c_str(), nullptr)))
                return true;
            at += token.size() - 1;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CargoFeedDecoder decoder;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // Both ways, since the copy is written from what the check accepts. nlohmann/json takes a NUL
    // byte for the end of the text, and refuses what the grammar allows but it cannot hold: numbers
    // beyond a double and unpaired surrogate escapes.
    if (text.find('\0') == std::string_view::npos) {
        const std::string comparable = withoutSurrogateEscapes(text);
        const bool strict = nlohmann::json::accept(comparable);
        if (strict && !isJsonText(comparable))
            std::abort();
        if (!strict && isJsonText(comparable) && simdjson::validate_utf8(comparable.data(), comparable.size()) &&
            !holdsHugeNumber(comparable))
            std::abort();
    }
    // Read in place (with room for the parser's padding after the text) or copied part by part,
    // and by the reader that shares a copy's offers out to workers, the answer is the same.
    const auto outcome = [](std::string_view text, size_t allocated, bool shared = false) {
        std::string told;
        try {
            const DecodedFeed feed =
                shared ? decoder.decodeShared(text, allocated, *QThreadPool::globalInstance())
                       : decoder.decode(text, allocated);
            for (const CargoPtr &cargo : feed.cargoes) {
                if (!isUsableCargo(*cargo) || !cargoOriginCity(*cargo) || !cargoDestinationCity(*cargo))
                    std::abort();
                told += std::to_string(cargo->id()) + ' ' + cargo->description().toStdString() + '\n';
            }
            told += feed.updatedAt ? std::to_string(feed.updatedAt->instant.time_since_epoch().count()) : "-";
        } catch (const FormatError &error) {
            told = "refused: " + error.message().toStdString();
        }
        return told;
    };
    std::string roomy(text);
    roomy.resize(text.size() + simdjson::SIMDJSON_PADDING);
    const std::string copied = outcome(text, 0);
    if (copied != outcome(std::string_view(roomy.data(), text.size()), roomy.size()) ||
        copied != outcome(std::string_view(roomy.data(), text.size()), roomy.size(), true))
        std::abort();
    return 0;
}
