#pragma once

#include "common/iso_datetime.h"
#include "models/city.h"

#include <QString>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

// One offer of the cargo feed. Immutable; lists share the records instead of copying them.
// Aligned so that what the searches read of every offer fills exactly one cache line.
class alignas(64) Cargo {
public:
    // Builds the offer from one feed object (a simdjson::ondemand::object, kept out of this header
    // because simdjson's is heavy); throws FormatError naming the offending key.
    template <class JsonObject>
    requires(!std::is_convertible_v<JsonObject &, std::string_view>) static Cargo
        fromJson(JsonObject &object);
    // The same from the text of one JSON object.
    static Cargo fromJson(std::string_view jsonText);
    // The same without an exception, for decoding many offers where rejects are expected: the
    // reason goes to `error` when it is given.
    template <class JsonObject>
    requires(!std::is_convertible_v<JsonObject &, std::string_view>) static std::optional<Cargo> tryFromJson(
        JsonObject &object, QString *error = nullptr);

    qint64 id() const { return id_; }
    const QString &origin() const { return origin_; }
    const QString &destination() const { return destination_; }
    const QString &description() const { return description_; }
    double weightTons() const { return weightTons_; }
    double volumeCubicMeters() const { return volumeCubicMeters_; }
    const QString &vehicleType() const { return vehicleType_; }
    // Whole US dollars; 0 when the feed gave none.
    qint64 price() const { return price_; }
    Instant publishedAt() const { return publishedAt_; }
    QDateTime publishedAtLocal() const { return toLocalDateTime(publishedAt_); }
    const std::optional<QString> &temperature() const { return temperature_; }
    const std::optional<QString> &contact() const { return contact_; }
    const QString &source() const { return source_; }
    const QString &sourceUrl() const { return sourceUrl_; }
    const std::optional<QString> &originCountry() const { return originCountry_; }
    const std::optional<QString> &destinationCountry() const { return destinationCountry_; }
    std::optional<double> originLatitude() const { return originLatitude_; }
    std::optional<double> originLongitude() const { return originLongitude_; }
    std::optional<double> destinationLatitude() const { return destinationLatitude_; }
    std::optional<double> destinationLongitude() const { return destinationLongitude_; }

    // One end of the offer as the searches need it, resolved once when the offer is read, so the
    // searches look at no text and call no trigonometry for most offers.
    struct PlaceKey {
        // Position among cityDirectory() entries, or -1 when the text is no key.
        qint16 directoryIndex = -1;
        // Whether the end can be placed at all (a directory key, or own country and coordinates).
        bool placed = false;
    };
    // For an end placed by its own country and coordinates: qHash of the country text (seed 0) and
    // the position.
    struct OwnPlaceKey {
        size_t countryHash = 0;
        UnitVector position;
    };
    PlaceKey originKey() const { return originKey_; }
    PlaceKey destinationKey() const { return destinationKey_; }
    const OwnPlaceKey &ownOriginKey() const { return ownOriginKey_; }
    const OwnPlaceKey &ownDestinationKey() const { return ownDestinationKey_; }
    // qHash of vehicleType() (seed 0), so comparing types rarely reads the text.
    size_t vehicleTypeHash() const { return vehicleTypeHash_; }

    // Whether the other offer is this load posted again: the same contact digits (the same source
    // link when either contact has no digits), origin, destination, weight rounded to whole tonnes
    // and truck type. An offer with neither digits nor a link is nobody's repost.
    bool isRepostOf(const Cargo &other) const;
    // Equal for offers isRepostOf() joins, worked out once when the offer is read: two independent
    // 64-bit hashes of the fields it compares, so a list can be grouped without reading its texts
    // (two different loads share both with a chance of 2^-128). 0 for an offer that is nobody's repost.
    struct RepostKey {
        size_t hash = 0;
        size_t check = 0;
        bool operator==(const RepostKey &) const = default;
    };
    const RepostKey &repostKey() const { return repostKey_; }
    // The haversine length of the trip in km, unrounded, between the places the searches resolve (a
    // directory city's coordinates win over the offer's own); below 0 without the offer's four
    // coordinates. Worked out once when the offer is read, as sorting by it reads it for every match.
    double tripKm() const { return tripKm_; }

private:
    Cargo() = default;
    friend struct CargoReader;

    // What the searches read for every offer: the first 64 bytes.
    Instant publishedAt_{};
    double weightTons_ = 0;
    double volumeCubicMeters_ = 0;
    size_t vehicleTypeHash_ = 0;
    PlaceKey originKey_;
    PlaceKey destinationKey_;
    QString vehicleType_;
    OwnPlaceKey ownOriginKey_;
    OwnPlaceKey ownDestinationKey_;

    std::optional<double> originLatitude_;
    std::optional<double> originLongitude_;
    std::optional<double> destinationLatitude_;
    std::optional<double> destinationLongitude_;

    qint64 id_ = 0;
    qint64 price_ = 0;
    RepostKey repostKey_;
    double tripKm_ = -1;
    QString origin_;
    QString destination_;
    QString description_;
    QString source_;
    QString sourceUrl_;
    std::optional<QString> temperature_;
    std::optional<QString> contact_;
    std::optional<QString> originCountry_;
    std::optional<QString> destinationCountry_;
};

using CargoPtr = std::shared_ptr<const Cargo>;
using CargoList = std::vector<CargoPtr>;

// Nearest whole number, halves upwards (20.5 t is 21 t): how the cards show tonnes and cubic metres,
// and how reposts compare weights.
double roundedHalfUp(double value);

// Where the offer is loaded: the directory entry whose key is exactly `origin` (its country and
// coordinates win over the offer's own), else a place built from the offer's own country and
// coordinates when all three are present, else none.
std::optional<City> cargoOriginCity(const Cargo &cargo);
// Where the offer is unloaded, by the same rule on the destination fields.
std::optional<City> cargoDestinationCity(const Cargo &cargo);
