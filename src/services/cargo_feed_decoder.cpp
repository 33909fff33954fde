#include "services/cargo_feed_decoder.h"

#include "common/errors.h"

#include <QUrl>
#include <cmath>
#include <simdjson.h>

namespace ondemand = simdjson::ondemand;

struct CargoFeedDecoder::Parser : ondemand::parser {};

CargoFeedDecoder::CargoFeedDecoder() : parser_(std::make_unique<Parser>()) {}
CargoFeedDecoder::~CargoFeedDecoder() = default;

DecodedFeed CargoFeedDecoder::decode(std::string_view text, size_t allocated) {
    const bool readInPlace = allocated >= text.size() + simdjson::SIMDJSON_PADDING;
    simdjson::padded_string copy;
    if (!readInPlace)
        copy = simdjson::padded_string(text);
    const simdjson::padded_string_view padded =
        readInPlace ? simdjson::padded_string_view(text.data(), text.size(), allocated)
                    : simdjson::padded_string_view(copy);
    ondemand::document document;
    ondemand::object object;
    if (parser_->iterate(padded).get(document) || document.get_object().get(object))
        throw FormatError(QStringLiteral("Cargo feed is not a JSON object"));
    DecodedFeed decoded;
    for (auto field : object) {
        std::string_view key;
        ondemand::value value;
        ondemand::json_type type;
        if (field.unescaped_key().get(key) || field.value().get(value) || value.type().get(type))
            throw FormatError(QStringLiteral("Cargo feed is not well-formed JSON"));
        if (key == "updatedAt") {
            decoded.updatedAt.reset();
            std::string_view time;
            if (type == ondemand::json_type::string && !value.get_string().get(time))
                decoded.updatedAt = parseIsoDateTime(time);
        } else if (key == "cargoes") {
            decoded.cargoes.clear();
            if (type == ondemand::json_type::null)
                continue;
            ondemand::array offers;
            if (value.get_array().get(offers))
                throw FormatError(QStringLiteral("Cargo feed \"cargoes\" is not an array"));
            for (auto element : offers) {
                ondemand::object offer;
                if (element.error())
                    throw FormatError(QStringLiteral("Cargo feed is not well-formed JSON"));
                if (element.get_object().get(offer))
                    continue;
                if (auto cargo = Cargo::tryFromJson(offer); cargo && isUsableCargo(*cargo))
                    decoded.cargoes.push_back(std::make_shared<const Cargo>(std::move(*cargo)));
            }
        }
    }
    const char *end = nullptr;
    if (document.current_location().get(end) != simdjson::OUT_OF_BOUNDS)
        throw FormatError(QStringLiteral("Cargo feed has content after its object"));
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
    const QUrl link(cargo.sourceUrl(), QUrl::StrictMode);
    if (!link.isValid())
        return false;
    const QString scheme = link.scheme().toLower();
    const QString host = link.host().toLower();
    return scheme == u"tg" || (scheme == u"https" && (host == u"t.me" || host == u"telegram.me"));
}
