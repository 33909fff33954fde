#include "services/cargo_feed_decoder.h"

#include "common/errors.h"
#include "common/json_syntax.h"
#include "common/url_text.h"

#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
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
    simdjson::padded_string copy;
    if (!readInPlace)
        copy = simdjson::padded_string(text);
    const simdjson::padded_string_view padded =
        readInPlace ? simdjson::padded_string_view(text.data(), text.size(), allocated)
                    : simdjson::padded_string_view(copy);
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

// The offers of one text, found by a first walk and made into records part by part by whichever
// thread claims each part first.
struct SharedDecoding {
    std::string_view text;
    size_t allocated = 0;
    std::vector<std::string_view> offers; // their texts; an offer too deep is left out
    std::vector<CargoList> parts;
    // What a helper reads, never `parts`, whose lists this thread moves out once all are done.
    size_t partCount = 0;
    std::atomic<size_t> nextPart{0};
    QSemaphore partsDone;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};

    void claimParts() {
        for (size_t part; (part = nextPart.fetch_add(1)) < partCount; partsDone.release()) {
            try {
                decodePart(part);
            } catch (...) {
                if (!failed.exchange(true))
                    failure = std::current_exception();
            }
        }
    }

    void decodePart(size_t part) {
        thread_local ondemand::parser parser;
        const size_t begin = offers.size() * part / partCount;
        const size_t end = offers.size() * (part + 1) / partCount;
        CargoList &cargoes = parts[part];
        cargoes.reserve(end - begin);
        for (size_t i = begin; i < end; ++i) {
            const std::string_view offer = offers[i];
            // Read where it lies: the rest of the text and its padding follow it.
            const size_t room = allocated - size_t(offer.data() - text.data());
            ondemand::document document;
            ondemand::object object;
            if (parser.iterate(simdjson::padded_string_view(offer.data(), offer.size(), room))
                    .get(document) ||
                document.get_object().get(object))
                throw notJson("is not well-formed JSON");
            if (auto cargo = Cargo::tryFromJson(object); cargo && isUsableCargo(*cargo))
                cargoes.push_back(std::make_shared<const Cargo>(std::move(*cargo)));
        }
    }
};

} // namespace

DecodedFeed CargoFeedDecoder::decodeShared(std::string_view text, size_t allocated, QThreadPool &pool) {
    if (allocated < text.size() + simdjson::SIMDJSON_PADDING)
        return decode(text, allocated);
    // Found in order by one walk, which also checks the whole text; only the records are shared.
    struct Find : FeedVisitor {
        std::vector<std::string_view> offers;
        void cargoesKey() override { offers.clear(); }
        void offer(FeedOffer &offer) override {
            if (!offer.tooDeep())
                offers.push_back(offer.text());
        }
    } find;
    const FeedFrame frame = walker_.walk(text, allocated, find);
    if (frame.cargoesNotArray)
        throw FormatError(QStringLiteral("Cargo feed \"cargoes\" is not an array"));

    const auto work = std::make_shared<SharedDecoding>();
    work->text = text;
    work->allocated = allocated;
    work->offers = std::move(find.offers);
    // Parts small enough that the threads finish close together, large enough to be worth a claim.
    constexpr size_t offersPerPart = 2000;
    work->partCount = std::clamp<size_t>(work->offers.size() / offersPerPart, 1, 16);
    work->parts.resize(work->partCount);
    const int helpers = std::min(int(work->partCount) - 1, std::max(1, pool.maxThreadCount()) - 1);
    // A helper that starts once every part is claimed finds nothing to do; it holds the work, not
    // the text, which it then never reads.
    for (int i = 0; i < helpers; ++i)
        pool.start([work] { work->claimParts(); });
    work->claimParts();
    // The parts claimed by helpers are under way, so this wait ends.
    work->partsDone.acquire(int(work->partCount));
    if (work->failure)
        std::rethrow_exception(work->failure);

    DecodedFeed decoded;
    size_t count = 0;
    for (const CargoList &part : work->parts)
        count += part.size();
    decoded.cargoes.reserve(count);
    for (CargoList &part : work->parts)
        decoded.cargoes.insert(decoded.cargoes.end(), std::make_move_iterator(part.begin()),
                               std::make_move_iterator(part.end()));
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
