#pragma once

#include "common/iso_datetime.h"
#include "models/cargo.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QThreadPool;

// Most levels one offer object may span, itself included. A deeper offer is never read (it still
// goes into the copy as received), so nothing walks outside JSON to an unbounded depth.
constexpr int feedOfferDepthLimit = 64;

// What a feed text says beside its offers. For a repeated key the last value counts.
struct FeedFrame {
    // "updatedAt" as text (another JSON value as its JSON text); none when absent or null.
    std::optional<std::string> updatedAt;
    // "totalPages" cut toward zero (kept within ±10^9); 1 when absent or null.
    qint64 totalPages = 1;
    // Breaches of the form; whether each one refuses the text is the reader's rule.
    bool cargoesNotArray = false;
    bool offerNotObject = false;
    bool totalPagesNotNumber = false;
};

class FeedWalker;

// One offer object met by FeedWalker. It is read once: as its text or as a record.
class FeedOffer {
public:
    // Whether the object nests deeper than feedOfferDepthLimit; then cargo() never reads it.
    bool tooDeep() const { return tooDeep_; }
    // The object's text exactly as received.
    std::string_view text() const { return text_; }
    // The record, unless the object is too deep or Cargo::fromJson rejects it.
    std::optional<Cargo> cargo();

private:
    friend class FeedWalker;
    FeedOffer(FeedWalker &walker, std::string_view text, size_t room, bool tooDeep)
        : walker_(walker), text_(text), room_(room), tooDeep_(tooDeep) {}
    FeedWalker &walker_;
    std::string_view text_;
    size_t room_; // bytes readable from text_.data()
    bool tooDeep_;
};

class FeedVisitor {
public:
    virtual ~FeedVisitor() = default;
    // A "cargoes" key begins: offers told before belong to an earlier value of a repeated key.
    virtual void cargoesKey() = 0;
    // Each object of "cargoes", in order.
    virtual void offer(FeedOffer &offer) = 0;
};

// Walks the form that a feed page and the local copy share, {"updatedAt": ..., "cargoes": [...],
// "totalPages": ...}, other keys ignored. The whole text's JSON syntax is checked, under unknown
// keys too, in the same pass that finds the offers: offers told to the visitor before the walk
// throws are void.
class FeedWalker {
public:
    FeedWalker();
    ~FeedWalker();
    // Throws JsonSyntaxError when the text is no JSON object, FormatError when it is not UTF-8.
    // `allocated`: how many bytes from text.data() are readable; with room for simdjson's padding
    // beyond the text, offers are read in place instead of copied.
    FeedFrame walk(std::string_view text, size_t allocated, FeedVisitor &visitor);

private:
    friend class FeedOffer;
    struct State;
    std::unique_ptr<State> state_;
};

struct DecodedFeed {
    CargoList cargoes;
    std::optional<IsoDateTime> updatedAt;
};

// Reads a feed text in the form of the local copy, keeping the usable offers in order; an offer
// that is no object, too deep, or that Cargo::fromJson rejects is skipped. Throws FormatError when
// the text is not such an object.
class CargoFeedDecoder {
public:
    DecodedFeed decode(std::string_view text, size_t allocated = 0);
    // The same answer, the records made on `pool`'s threads and this one at once: a whole saved
    // copy is tens of thousands of them. This thread takes any part no pool thread has begun, so
    // it never waits for a busy pool. Reads in place only: `allocated` must leave simdjson's
    // padding beyond the text, or the text is decoded here alone.
    DecodedFeed decodeShared(std::string_view text, size_t allocated, QThreadPool &pool);
    // The usable records of offers that a walk found in `text` (and did not find too deep), in
    // order, each read where it lies: `allocated` bytes from text.data() must be readable, with
    // room for simdjson's padding beyond the last offer.
    static CargoList decodeOffers(std::string_view text, size_t allocated,
                                  const std::vector<std::string_view> &offers);

private:
    FeedWalker walker_;
};

// Whether an offer is complete enough to be matched and contacted: places named, countries given,
// positive weight and volume, coordinates present, finite and in range, and a contact or a
// Telegram link.
bool isUsableCargo(const Cargo &cargo);
