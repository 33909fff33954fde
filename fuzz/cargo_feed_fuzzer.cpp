// Feeds arbitrary bytes to the decoder that reads both the service's pages (as collected) and the
// local copy: it must answer or throw FormatError, never crash, and keep only usable offers.
#include "common/errors.h"
#include "services/cargo_feed_decoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CargoFeedDecoder decoder;
    try {
        const DecodedFeed feed = decoder.decode(std::string_view(reinterpret_cast<const char *>(data), size));
        for (const CargoPtr &cargo : feed.cargoes) {
            if (!isUsableCargo(*cargo) || !cargoOriginCity(*cargo) || !cargoDestinationCity(*cargo))
                std::abort();
        }
    } catch (const FormatError &) {
    }
    return 0;
}
