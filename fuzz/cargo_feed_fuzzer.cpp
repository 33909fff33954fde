// Feeds arbitrary bytes to the decoder that reads both the service's pages (as collected) and the
// local copy: it must answer or throw FormatError, never crash, and keep only usable offers. The
// syntax check it starts with must accept whatever a strict parser of another make accepts.
#include "common/errors.h"
#include "common/json_syntax.h"
#include "services/cargo_feed_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CargoFeedDecoder decoder;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // (nlohmann/json takes a NUL byte for the end of the text.)
    if (text.find('\0') == std::string_view::npos && nlohmann::json::accept(text) && !isJsonText(text))
        std::abort();
    try {
        const DecodedFeed feed = decoder.decode(text);
        for (const CargoPtr &cargo : feed.cargoes) {
            if (!isUsableCargo(*cargo) || !cargoOriginCity(*cargo) || !cargoDestinationCity(*cargo))
                std::abort();
        }
    } catch (const FormatError &) {
    }
    return 0;
}
