#include "services/cargo_feed_decoder.h"

#include "common/errors.h"
#include "common/json_syntax.h"
#include "common/url_text.h"
#include "platform/large_buffer.h"

#include <QByteArray>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <simdjson.h>

namespace ondemand = simdjson::ondemand;

namespace {

// A feed's offers are made by the tens of thousands at once: they go into record blocks.
CargoPtr madeRecord(Cargo &&cargo) {
    return std::allocate_shared<const Cargo>(RecordAllocator<Cargo>(), std::move(cargo));
}

JsonSyntaxError notJson(const char *what) {
    return JsonSyntaxError(QStringLiteral("Cargo feed %1").arg(QLatin1String(what)));
}

// Whether a JSON number is below 1 in magnitude: told by where its first significant digit stands
// once its exponent is applied, so for any length and any exponent.
bool isBelowOne(std::string_view number) {
    size_t at = number.front() == '-' ? 1 : 0;
    const size_t wholeStart = at;
    while (at < number.size() && isJsonDigit(number[at]))
        ++at;
    const std::string_view whole = number.substr(wholeStart, at - wholeStart);
    // The first significant digit's place: 0 for units, -1 for tenths.
    long long place = 0;
    if (const size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        place = (long long)(whole.size() - first) - 1;
    } else {
        const size_t fractionStart = at < number.size() && number[at] == '.' ? ++at : at;
        while (at < number.size() && isJsonDigit(number[at]))
            ++at;
        const size_t firstAfterPoint =
            number.substr(fractionStart, at - fractionStart).find_first_not_of('0');
        if (firstAfterPoint == std::string_view::npos)
            return true; // zero
        place = -(long long)firstAfterPoint - 1;
    }
    while (at < number.size() && number[at] != 'e' && number[at] != 'E')
        ++at;
    if (at < number.size()) {
        ++at;
        const bool negative = number[at] == '-';
        if (number[at] == '-' || number[at] == '+')
            ++at;
        long long exponent = 0;
        for (; at < number.size(); ++at)
            exponent = std::min(exponent * 10 + (number[at] - '0'), 1LL << 40);
        place += negative ? -exponent : exponent;
    }
    return place < 0;
}

// "totalPages" cut toward zero and kept within ±10^9. `number` passed the syntax check; it may be
// longer than the parser reads a lone number, so it is read as text in the C locale.
qint64 pageCount(std::string_view number) {
    constexpr double most = 1e9;
    bool inRange = false;
    double pages = QByteArray::fromRawData(number.data(), qsizetype(number.size())).toDouble(&inRange);
    if (!inRange) // beyond the double range either way
        pages = isBelowOne(number) ? 0 : number.front() == '-' ? -most : most;
    return qint64(std::clamp(std::trunc(pages), -most, most));
}

// The record of one offer object that passed the syntax check, unless Cargo::fromJson rejects it.
std::optional<Cargo> cargoOf(ondemand::parser &parser, simdjson::padded_string_view offer) {
    ondemand::document document;
    ondemand::object object;
    if (parser.iterate(offer).get(document) || document.get_object().get(object))
        throw notJson("is not well-formed JSON");
    return Cargo::tryFromJson(object);
}

} // namespace

struct FeedWalker::State {
    ondemand::parser parser;
    // A part of a text without room for the padding after it is read from here: kept, so that part
    // after part is not copied into fresh memory.
    std::unique_ptr<char[]> padded;
    size_t paddedSize = 0;

    // `part` with `room` bytes readable from its start, ready for the parser.
    simdjson::padded_string_view readable(std::string_view part, size_t room) {
        const size_t needed = part.size() + simdjson::SIMDJSON_PADDING;
        if (room >= needed)
            return simdjson::padded_string_view(part.data(), part.size(), room);
        if (paddedSize < needed) {
            // The old room goes first, so that both are never held; should the new one fail, none is.
            padded.reset();
            paddedSize = 0;
            padded = std::make_unique_for_overwrite<char[]>(needed);
            paddedSize = needed;
        }
        std::memcpy(padded.get(), part.data(), part.size());
        std::memset(padded.get() + part.size(), 0, simdjson::SIMDJSON_PADDING);
        return simdjson::padded_string_view(padded.get(), part.size(), paddedSize);
    }

    // One JSON value of a text that passed the syntax check, as a document.
    ondemand::document document(std::string_view value, size_t room) {
        ondemand::document document;
        if (parser.iterate(readable(value, room)).get(document))
            throw notJson("is not well-formed JSON");
        return document;
    }
};

std::optional<Cargo> FeedOffer::cargo() {
    if (tooDeep_)
        return std::nullopt;
    FeedWalker::State &state = *walker_.state_;
    return cargoOf(state.parser, state.readable(text_, room_));
}

FeedWalker::FeedWalker() : state_(std::make_unique<State>()) {}
FeedWalker::~FeedWalker() = default;

FeedFrame FeedWalker::walk(std::string_view text, size_t allocated, FeedVisitor &visitor) {
    // The syntax check finds the members and offers as it goes, so the text is parsed once: each
    // value wanted is read alone. It checks the values skipped too, so that no text that is not
    // JSON is accepted (and written into the copy).
    struct Reader : JsonOutlineReader {
        enum class Key { Other, UpdatedAt, TotalPages, Cargoes };
        FeedWalker &walker;
        State &state;
        std::string_view text;
        size_t allocated;
        FeedVisitor *visitor; // none for a text that is not UTF-8: it is refused whatever it holds
        FeedFrame frame;
        Key key = Key::Other;

        Reader(FeedWalker &walker, std::string_view text, size_t allocated, FeedVisitor *visitor)
            : JsonOutlineReader(feedOfferDepthLimit), walker(walker), state(*walker.state_), text(text),
              allocated(allocated), visitor(visitor) {}

        size_t roomAt(size_t offset) const { return allocated > offset ? allocated - offset : 0; }

        void member(std::string_view quoted) override {
            std::string_view name = quoted.substr(1, quoted.size() - 2);
            if (name.find('\\') != std::string_view::npos &&
                state.document(quoted, roomAt(size_t(quoted.data() - text.data()))).get_string().get(name)) {
                key = Key::Other; // a key that is no text (an unpaired surrogate) is none of ours
                return;
            }
            key = name == "updatedAt"    ? Key::UpdatedAt
                  : name == "totalPages" ? Key::TotalPages
                  : name == "cargoes"    ? Key::Cargoes
                                         : Key::Other;
            if (key == Key::Cargoes) {
                visitor->cargoesKey();
                frame.cargoesNotArray = false;
                frame.offerNotObject = false;
            }
        }

        void element(size_t begin, size_t end, bool tooDeep) override {
            if (key != Key::Cargoes)
                return;
            if (text[begin] != '{') {
                frame.offerNotObject = true;
                return;
            }
            FeedOffer offer(walker, text.substr(begin, end - begin), roomAt(begin), tooDeep);
            visitor->offer(offer);
        }

        void value(size_t begin, size_t end) override {
            const std::string_view value = text.substr(begin, end - begin);
            const char first = value.front();
            switch (key) {
            case Key::Other:
                break;
            case Key::Cargoes:
                if (first != '[' && first != 'n')
                    frame.cargoesNotArray = true;
                break;
            case Key::UpdatedAt: {
                // A string as its characters, another value as its JSON text; none for null and for a
                // string that cannot be read as characters.
                std::string_view characters;
                if (first == 'n')
                    frame.updatedAt.reset();
                else if (first != '"')
                    frame.updatedAt = std::string(value);
                else if (state.document(value, roomAt(begin)).get_string().get(characters))
                    frame.updatedAt.reset();
                else
                    frame.updatedAt = std::string(characters);
                break;
            }
            case Key::TotalPages:
                frame.totalPagesNotNumber = false;
                if (first == 'n') {
                    frame.totalPages = 1;
                } else if (first == '-' || isJsonDigit(first)) {
                    frame.totalPages = pageCount(value);
                } else {
                    frame.totalPagesNotNumber = true;
                }
                break;
            }
        }
    };

    // A text that is not UTF-8 is refused without a look at its values, for any check of theirs
    // would refuse them on that alone.
    const bool utf8 = simdjson::validate_utf8(text.data(), text.size());
    Reader reader(*this, text, allocated, utf8 ? &visitor : nullptr);
    if (!isJsonText(text, utf8 ? &reader : nullptr))
        throw notJson("is not JSON");
    if (!utf8)
        throw FormatError(QStringLiteral("Cargo feed is not valid UTF-8"));
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (text[first] != '{')
        throw notJson("is not a JSON object");
    return reader.frame;
}

DecodedFeed CargoFeedDecoder::decode(std::string_view text, size_t allocated) {
    struct Collect : FeedVisitor {
        CargoList cargoes;
        void cargoesKey() override { cargoes.clear(); }
        void offer(FeedOffer &offer) override {
            if (auto cargo = offer.cargo(); cargo && isUsableCargo(*cargo))
                cargoes.push_back(madeRecord(std::move(*cargo)));
        }
    } collect;
    const FeedFrame frame = walker_.walk(text, allocated, collect);
    if (frame.cargoesNotArray)
        throw FormatError(QStringLiteral("Cargo feed \"cargoes\" is not an array"));
    DecodedFeed decoded;
    decoded.cargoes = std::move(collect.cargoes);
    if (frame.updatedAt)
        decoded.updatedAt = parseIsoDateTime(*frame.updatedAt);
    return decoded;
}

namespace {

// The offers of one text, made into records part by part while the walk still finds them: helper
// threads take the parts found so far, the walking thread those left when the walk is done.
struct SharedDecoding {
    struct Part {
        std::vector<std::string_view> offers; // their texts; an offer too deep is left out
        int cargoesKey = 0;                   // which "cargoes" of a repeated key they belong to
        CargoList cargoes;
    };

    std::string_view text;
    size_t allocated = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Part> parts; // in text order; a claimed part stays where it is while parts are added
    size_t nextPart = 0;
    int busy = 0; // parts claimed and not yet made
    bool walkDone = false;
    std::exception_ptr failure;

    void add(Part part) {
        {
            const std::lock_guard lock(mutex);
            parts.push_back(std::move(part));
        }
        changed.notify_one();
    }

    // Makes the parts nobody has claimed; a helper also waits for more until the walk is done.
    void claimParts(bool helper) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (nextPart < parts.size()) {
                Part &part = parts[nextPart++];
                ++busy;
                lock.unlock();
                std::exception_ptr failed;
                try {
                    decodePart(part);
                } catch (...) {
                    failed = std::current_exception();
                }
                lock.lock();
                if (failed && !failure)
                    failure = failed;
                --busy;
                changed.notify_all();
            } else if (!helper || walkDone) {
                return;
            } else {
                changed.wait(lock);
            }
        }
    }

    // The walk has ended (`done`) or failed: the walking thread makes what is left, or drops it,
    // and waits for the parts under way, which read the text it is about to let go.
    void endWalk(bool done) {
        {
            const std::lock_guard lock(mutex);
            walkDone = true;
            if (!done)
                nextPart = parts.size();
        }
        changed.notify_all();
        if (done)
            claimParts(false);
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return busy == 0; });
    }

    void decodePart(Part &part) {
        part.cargoes = CargoFeedDecoder::decodeOffers(text, allocated, part.offers);
    }
};

} // namespace

DecodedFeed CargoFeedDecoder::decodeShared(std::string_view text, size_t allocated, QThreadPool &pool) {
    if (allocated < text.size() + simdjson::SIMDJSON_PADDING)
        return decode(text, allocated);
    const auto work = std::make_shared<SharedDecoding>();
    work->text = text;
    work->allocated = allocated;
    // Parts small enough that the threads finish close together, large enough to be worth a claim.
    // A text of fewer offers than one part is made here alone.
    constexpr size_t offersPerPart = 2000;
    struct Find : FeedVisitor {
        const std::shared_ptr<SharedDecoding> &work;
        QThreadPool &pool;
        SharedDecoding::Part part;
        int cargoesKeys = 0;
        bool helped = false;
        Find(const std::shared_ptr<SharedDecoding> &work, QThreadPool &pool) : work(work), pool(pool) {}
        void cargoesKey() override { part = {{}, ++cargoesKeys, {}}; }
        void offer(FeedOffer &offer) override {
            if (offer.tooDeep())
                return;
            part.offers.push_back(offer.text());
            if (part.offers.size() < offersPerPart)
                return;
            work->add(std::exchange(part, {{}, cargoesKeys, {}}));
            if (!helped) {
                helped = true;
                // A helper that starts after the walk finds nothing left and ends at once.
                for (int i = 1; i < pool.maxThreadCount(); ++i)
                    pool.start([held = work] { held->claimParts(true); });
            }
        }
    } find(work, pool);
    FeedFrame frame;
    try {
        frame = walker_.walk(text, allocated, find);
    } catch (...) {
        work->endWalk(false);
        throw;
    }
    if (!find.part.offers.empty())
        work->add(std::move(find.part));
    work->endWalk(true);
    if (work->failure)
        std::rethrow_exception(work->failure);
    if (frame.cargoesNotArray)
        throw FormatError(QStringLiteral("Cargo feed \"cargoes\" is not an array"));

    // Only the last "cargoes" counts, as in decode().
    DecodedFeed decoded;
    size_t count = 0;
    for (const SharedDecoding::Part &part : work->parts)
        if (part.cargoesKey == find.cargoesKeys)
            count += part.cargoes.size();
    decoded.cargoes.reserve(count);
    for (SharedDecoding::Part &part : work->parts)
        if (part.cargoesKey == find.cargoesKeys)
            decoded.cargoes.insert(decoded.cargoes.end(), std::make_move_iterator(part.cargoes.begin()),
                                   std::make_move_iterator(part.cargoes.end()));
    if (frame.updatedAt)
        decoded.updatedAt = parseIsoDateTime(*frame.updatedAt);
    return decoded;
}

CargoList CargoFeedDecoder::decodeOffers(std::string_view text, size_t allocated,
                                         const std::vector<std::string_view> &offers) {
    thread_local ondemand::parser parser;
    CargoList cargoes;
    cargoes.reserve(offers.size());
    for (const std::string_view offer : offers) {
        // Read where it lies: the rest of the text and its padding follow it.
        const size_t room = allocated - size_t(offer.data() - text.data());
        if (auto cargo = cargoOf(parser, simdjson::padded_string_view(offer.data(), offer.size(), room));
            cargo && isUsableCargo(*cargo))
            cargoes.push_back(madeRecord(std::move(*cargo)));
    }
    return cargoes;
}

bool isUsableCargo(const Cargo &cargo) {
    const auto blank = [](const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); };
    if (cargo.origin().trimmed().isEmpty() || cargo.destination().trimmed().isEmpty())
        return false;
    if (blank(cargo.originCountry()) || blank(cargo.destinationCountry()))
        return false;
    if (!(cargo.weightTons() > 0) || !(cargo.volumeCubicMeters() > 0))
        return false;
    const std::optional<double> latitudes[] = {cargo.originLatitude(), cargo.destinationLatitude()};
    const std::optional<double> longitudes[] = {cargo.originLongitude(), cargo.destinationLongitude()};
    for (int i = 0; i < 2; ++i) {
        if (!latitudes[i] || !longitudes[i] || !std::isfinite(*latitudes[i]) ||
            !std::isfinite(*longitudes[i]))
            return false;
        if (*latitudes[i] < -90 || *latitudes[i] > 90 || *longitudes[i] < -180 || *longitudes[i] > 180)
            return false;
    }
    if (!blank(cargo.contact()))
        return true;
    // Read as a browser reads a link: path and query do not matter, only scheme and host.
    const QUrl link = urlFromText(cargo.sourceUrl());
    if (!link.isValid())
        return false;
    const QString scheme = link.scheme().toLower();
    const QString host = link.host().toLower();
    return scheme == u"tg" || (scheme == u"https" && (host == u"t.me" || host == u"telegram.me"));
}
