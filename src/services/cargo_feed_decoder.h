#pragma once

#include "common/iso_datetime.h"
#include "models/cargo.h"

#include <memory>
#include <optional>
#include <string_view>

struct DecodedFeed {
    CargoList cargoes;
    std::optional<IsoDateTime> updatedAt;
};

// Reads a feed text in the form of the local copy ({"updatedAt": ..., "cargoes": [...]}), keeping
// the usable offers in order; an offer that is no object or that Cargo::fromJson rejects is
// skipped. Throws FormatError when the text is no such object. Keeps its parser's buffers between
// calls, since allocating them anew for a whole feed is costly.
class CargoFeedDecoder {
public:
    CargoFeedDecoder();
    ~CargoFeedDecoder();
    // `allocated`: how many bytes from text.data() are readable; with room for simdjson's padding
    // beyond the text, the text is read in place instead of copied.
    DecodedFeed decode(std::string_view text, size_t allocated = 0);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// Whether an offer is complete enough to be matched and contacted: places named, countries given,
// positive weight and volume, coordinates present, finite and in range, and a contact or a
// Telegram link.
bool isUsableCargo(const Cargo &cargo);
