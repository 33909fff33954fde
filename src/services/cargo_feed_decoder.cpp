#include "services/cargo_feed_decoder.h"

#include "common/errors.h"
#include "common/json_syntax.h"
#include "common/url_text.h"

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

// Offers are the elements of "cargoes" in the outermost object: the third level.
constexpr int offerLevel = 3;

JsonSyntaxError notJson(const char *what) {
    return JsonSyntaxError(QStringLiteral("Cargo feed %1").arg(QLatin1String(what)));
}

std::string_view trimmedRight(std::string_view text) {
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A value's text form: a string as its characters, anything else as its JSON text; none for null
// and for a string that cannot be read as characters.
std::optional<std::string> textForm(ondemand::value &value, ondemand::json_type type) {
    std::string_view text;
    switch (type) {
    case ondemand::json_type::null:
        return std::nullopt;
    case ondemand::json_type::string:
        if (value.get_string().get(text))
            return std::nullopt;
        return std::string(text);
    case ondemand::json_type::object: {
        ondemand::object object;
        if (value.get_object().get(object) || object.raw_json().get(text))
            throw notJson("is not well-formed JSON");
        return std::string(text);
    }
    case ondemand::json_type::array: {
        ondemand::array array;
        if (value.get_array().get(array) || array.raw_json().get(text))
            throw notJson("is not well-formed JSON");
        return std::string(text);
    }
    default:
        // The token runs up to the next one, blanks included.
        return std::string(trimmedRight(value.raw_json_token()));
    }
}

qint64 pageCount(ondemand::value &value) {
    constexpr double most = 1e9;
    double pages = 0;
    if (value.get_double().get(pages))
        // A number beyond the double range: only its sign matters here.
        return value.raw_json_token().front() == '-' ? qint64(-most) : qint64(most);
    return qint64(std::clamp(std::trunc(pages), -most, most));
}

} // namespace

struct FeedOffer::Object {
    ondemand::object object;
};

std::string_view FeedOffer::text() {
    std::string_view raw;
    if (object_.object.raw_json().get(raw))
        throw notJson("is not well-formed JSON");
    return raw;
}

std::optional<Cargo> FeedOffer::cargo() {
    if (tooDeep_)
        return std::nullopt;
    return Cargo::tryFromJson(object_.object);
}

struct FeedWalker::State {
    ondemand::parser parser;
    JsonDepthWatch watch{offerLevel, feedOfferDepthLimit, {}};
    // A text without room for the padding is read from here: kept, so that page after page is not
    // copied into fresh memory.
    std::unique_ptr<char[]> padded;
    size_t paddedSize = 0;
};

FeedWalker::FeedWalker() : state_(std::make_unique<State>()) {}
FeedWalker::~FeedWalker() = default;

FeedFrame FeedWalker::walk(std::string_view text, size_t allocated, FeedVisitor &visitor) {
    // On-demand reading checks only what it reads; skipped values are checked here, so that no
    // text that is not JSON is accepted (and written into the copy).
    state_->watch.tooDeep.clear();
    if (!isJsonText(text, &state_->watch))
        throw notJson("is not JSON");
    const std::vector<size_t> &tooDeep = state_->watch.tooDeep;

    const bool readInPlace = allocated >= text.size() + simdjson::SIMDJSON_PADDING;
    if (!readInPlace) {
        const size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        if (state_->paddedSize < needed) {
            // The old room goes first, so that both are never held; should the new one fail, none is.
            state_->padded.reset();
            state_->paddedSize = 0;
            state_->padded = std::make_unique_for_overwrite<char[]>(needed);
            state_->paddedSize = needed;
        }
        std::memcpy(state_->padded.get(), text.data(), text.size());
        std::memset(state_->padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    }
    const simdjson::padded_string_view padded =
        readInPlace ? simdjson::padded_string_view(text.data(), text.size(), allocated)
                    : simdjson::padded_string_view(state_->padded.get(), text.size(), state_->paddedSize);
    ondemand::document document;
    if (auto code = state_->parser.iterate(padded).get(document))
        throw code == simdjson::UTF8_ERROR ? FormatError(QStringLiteral("Cargo feed is not valid UTF-8"))
                                           : notJson("is not JSON");
    ondemand::object object;
    if (document.get_object().get(object))
        throw notJson("is not a JSON object");

    FeedFrame frame;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key))
            continue; // a key that is no text (an unpaired surrogate) is none of ours
        ondemand::value value;
        ondemand::json_type type;
        if (field.value().get(value) || value.type().get(type))
            throw notJson("is not well-formed JSON");
        if (key == "updatedAt") {
            frame.updatedAt = textForm(value, type);
        } else if (key == "totalPages") {
            frame.totalPagesNotNumber = false;
            if (type == ondemand::json_type::null)
                frame.totalPages = 1;
            else if (type == ondemand::json_type::number)
                frame.totalPages = pageCount(value);
            else
                frame.totalPagesNotNumber = true;
        } else if (key == "cargoes") {
            visitor.cargoesKey();
            frame.cargoesNotArray = false;
            frame.offerNotObject = false;
            if (type == ondemand::json_type::null)
                continue;
            ondemand::array elements;
            if (type != ondemand::json_type::array || value.get_array().get(elements)) {
                frame.cargoesNotArray = true;
                continue;
            }
            for (auto element : elements) {
                ondemand::value offerValue;
                ondemand::json_type offerType;
                if (element.get(offerValue) || offerValue.type().get(offerType))
                    throw notJson("is not well-formed JSON");
                FeedOffer::Object offer;
                if (offerType != ondemand::json_type::object) {
                    frame.offerNotObject = true;
                    continue;
                }
                // Where the text was copied for padding, the offset is taken in the copy.
                const size_t offset = size_t(offerValue.raw_json_token().data() - padded.data());
                if (offerValue.get_object().get(offer.object))
                    throw notJson("is not well-formed JSON");
                FeedOffer handle(offer, std::binary_search(tooDeep.begin(), tooDeep.end(), offset));
                visitor.offer(handle);
            }
        }
    }
    return frame;
}

DecodedFeed CargoFeedDecoder::decode(std::string_view text, size_t allocated) {
    struct Collect : FeedVisitor {
        CargoList cargoes;
        void cargoesKey() override { cargoes.clear(); }
        void offer(FeedOffer &offer) override {
            if (auto cargo = offer.cargo(); cargo && isUsableCargo(*cargo))
                cargoes.push_back(std::make_shared<const Cargo>(std::move(*cargo)));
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
        thread_local ondemand::parser parser;
        part.cargoes.reserve(part.offers.size());
        for (const std::string_view offer : part.offers) {
            // Read where it lies: the rest of the text and its padding follow it.
            const size_t room = allocated - size_t(offer.data() - text.data());
            ondemand::document document;
            ondemand::object object;
            if (parser.iterate(simdjson::padded_string_view(offer.data(), offer.size(), room))
                    .get(document) ||
                document.get_object().get(object))
                throw notJson("is not well-formed JSON");
            if (auto cargo = Cargo::tryFromJson(object); cargo && isUsableCargo(*cargo))
                part.cargoes.push_back(std::make_shared<const Cargo>(std::move(*cargo)));
        }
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
