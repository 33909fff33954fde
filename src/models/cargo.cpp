/*
 * Turns one offer object, read with simdjson On-Demand, into a Cargo and derives the keys that the
 * searches use. CargoReader walks the object's fields once and maps each key through keyOf to a
 * typed reader, which records the field as Absent, Null or Present. build then moves the required
 * and optional values into the Cargo and computes the place keys, the vehicle type hash, the
 * repost key and the trip length. A rejection is kept as two static strings and becomes text only
 * when the caller asks for it. isRepostOf compares the hashed repost keys first and only then the
 * fields they were hashed from.
 */
#include "models/cargo.h"

#include "common/errors.h"

#include <algorithm>
#include <cmath>
#include <simdjson.h>
#include <string>
#include <unordered_map>

namespace ondemand = simdjson::ondemand;

namespace {

// The fields an offer may carry; Unknown stands for every key that is skipped.
enum class Key {
    Unknown,
    Id,
    Origin,
    Destination,
    Description,
    WeightTons,
    VolumeCubicMeters,
    VehicleType,
    Price,
    PublishedAt,
    Temperature,
    Contact,
    Source,
    SourceUrl,
    OriginCountry,
    DestinationCountry,
    OriginLatitude,
    OriginLongitude,
    DestinationLatitude,
    DestinationLongitude,
};

// Keys are matched on their length first: each offer has some twenty of them.
Key keyOf(std::string_view key) {
    // Switching on the length leaves at most five string comparisons per key, and a length that no
    // known key has returns at once.
    switch (key.size()) {
    case 2:
        return key == "id" ? Key::Id : Key::Unknown;
    case 5:
        return key == "price" ? Key::Price : Key::Unknown;
    case 6:
        return key == "origin" ? Key::Origin : key == "source" ? Key::Source : Key::Unknown;
    case 7:
        return key == "contact" ? Key::Contact : Key::Unknown;
    case 9:
        return key == "sourceUrl" ? Key::SourceUrl : Key::Unknown;
    case 10:
        return key == "weightTons" ? Key::WeightTons : Key::Unknown;
    case 11:
        return key == "destination"   ? Key::Destination
               : key == "description" ? Key::Description
               : key == "vehicleType" ? Key::VehicleType
               : key == "publishedAt" ? Key::PublishedAt
               : key == "temperature" ? Key::Temperature
                                      : Key::Unknown;
    case 13:
        return key == "originCountry" ? Key::OriginCountry : Key::Unknown;
    case 14:
        return key == "originLatitude" ? Key::OriginLatitude : Key::Unknown;
    case 15:
        return key == "originLongitude" ? Key::OriginLongitude : Key::Unknown;
    case 17:
        return key == "volumeCubicMeters" ? Key::VolumeCubicMeters : Key::Unknown;
    case 18:
        return key == "destinationCountry" ? Key::DestinationCountry : Key::Unknown;
    case 19:
        return key == "destinationLatitude" ? Key::DestinationLatitude : Key::Unknown;
    case 20:
        return key == "destinationLongitude" ? Key::DestinationLongitude : Key::Unknown;
    default:
        return Key::Unknown;
    }
}

// Why an offer was rejected; kept as plain data so rejecting costs no allocation until asked.
struct Reject {
    // Both point at string literals, so a Reject stays valid with no ownership to manage. An empty
    // key marks a fault of the object itself, which errorText words differently.
    const char *key = nullptr;
    const char *reason = nullptr;
};

// Null is kept apart from Absent so that a required field can report "is null" instead of "is
// missing".
enum class Presence { Absent, Null, Present };

// Types, countries, places and sources repeat across a feed; offers read on this thread share one
// copy of each such text, which saves an allocation per field and lets the searches confirm equal
// types by address.
class SharedTexts {
public:
    QString get(std::string_view utf8) {
        // Texts over maxLength bytes are converted afresh and never stored, which bounds the size
        // of each entry.
        if (utf8.size() > maxLength)
            return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // The transparent hash and std::equal_to<> let the lookup take the string_view directly,
        // without building a std::string.
        if (auto it = texts_.find(utf8); it != texts_.end())
            return it->second;
        // When the table is full it is dropped whole instead of evicting one entry; QStrings
        // already handed out stay usable because each caller holds its own implicitly shared copy.
        if (texts_.size() >= maxEntries)
            texts_.clear();
        // emplace returns the new entry, and the QString returned from it shares its data with the
        // stored one.
        return texts_.emplace(std::string(utf8), QString::fromUtf8(utf8.data(), qsizetype(utf8.size())))
            .first->second;
    }

private:
    static constexpr size_t maxLength = 64;
    static constexpr size_t maxEntries = 4096;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> texts_;
};

// One table per thread, so readers on different threads never touch the same map.
thread_local SharedTexts sharedTexts;

// One value read from the object: Null for a JSON null, Present when it has the wanted type.
template <class T> struct Read {
    Presence presence = Presence::Absent;
    T value{};
};

// The whole part of a JSON number written as `text` (blanks may follow), cut toward zero, when it
// lies in the signed 64-bit range. Exact for any number of digits and any exponent.
std::optional<qint64> wholePart(std::string_view text) {
    // Example: "-12.5e1" gives the digits "125" with point 2, and the exponent adds 1 to make
    // point 3, so the whole part is "125" and the result is -125.
    size_t pos = 0;
    const bool negative = pos < text.size() && text[pos] == '-';
    if (negative)
        ++pos;
    // The significant digits without the point, and where the point falls among them.
    std::string digits;
    long long point = 0;
    bool seenPoint = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '.') {
            seenPoint = true;
        } else if (c >= '0' && c <= '9') {
            // Leading zeros are dropped but still shift the point: "0.05" gives the digits "5"
            // with point -1, which reads as 0.5 shifted one place right.
            if (digits.empty() && c == '0') {
                if (seenPoint)
                    --point; // a leading zero after the point moves the first digit right
                continue;
            }
            // Digits past 40 are not stored but still advance the point, so a long integer keeps
            // its magnitude; at most 19 stored digits are ever used.
            if (digits.size() < 40)
                digits += c;
            if (!seenPoint)
                ++point;
        } else {
            break;
        }
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        const bool negativeExponent = pos < text.size() && text[pos] == '-';
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        long long exponent = 0;
        // The exponent is capped at one billion so that a huge written exponent cannot overflow
        // point; a value with such an exponent ends up far outside the range checked below.
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
            exponent = std::min(exponent * 10 + (text[pos] - '0'), 1'000'000'000ll);
        point += negativeExponent ? -exponent : exponent;
    }
    // No significant digit, or a point at or before the first digit, means the magnitude is below
    // 1, so the whole part is 0: "0.9" and "5e-3" both give 0.
    if (digits.empty() || point <= 0)
        return 0;
    // More than 19 whole digits means at least 10^19, which is beyond any qint64.
    if (point > 19)
        return std::nullopt;
    std::string whole = digits.substr(0, size_t(point));
    // Whole digits that were not written are zeros: "15e3" gives the digits "15" with point 5, and
    // so the whole part "15000".
    whole.resize(size_t(point), '0');
    // Both texts have 19 digits when compared: the order of the texts is that of the numbers.
    const std::string_view bound = negative ? "9223372036854775808" : "9223372036854775807";
    // Only a 19-digit text can exceed the bound, and comparing the texts avoids any overflow. The
    // negative bound is one larger because -2^63 fits.
    if (whole.size() == bound.size() && std::string_view(whole) > bound)
        return std::nullopt;
    const unsigned long long magnitude = std::stoull(whole);
    // 0ull - magnitude wraps in unsigned arithmetic, and C++20 converts it to qint64 modulo 2^64,
    // so -9223372036854775808 comes out exactly without any signed negation.
    return negative ? qint64(0ull - magnitude) : qint64(magnitude);
}

void resolvePlaceKeys(const QString &name, const std::optional<QString> &country,
                      std::optional<double> latitude, std::optional<double> longitude, Cargo::PlaceKey &key,
                      Cargo::OwnPlaceKey &own) {
    // A name found in the city directory is placed by its index. Otherwise the offer's own country
    // and coordinates place it, but only when all three are present; with neither, placed and own
    // are not touched here.
    key.directoryIndex = qint16(cityDirectory().indexOf(name));
    if (key.directoryIndex >= 0) {
        key.placed = true;
    } else if (country && latitude && longitude) {
        key.placed = true;
        own.countryHash = qHash(*country, 0);
        own.position = unitVectorOf(*latitude, *longitude);
    }
}

} // namespace

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A contact's digits, read in place: "+998 (90) 111-22-33" and "99890 1112233" are one number.
template <class Visit> void forEachDigit(const std::optional<QString> &contact, Visit visit) {
    if (!contact)
        return;
    // Only ASCII digits count: spaces, punctuation and other scripts' digits are skipped, and an
    // absent contact visits nothing.
    for (const QChar c : *contact)
        if (isAsciiDigit(c))
            visit(c.unicode());
}

bool hasDigits(const Cargo &cargo) {
    bool any = false;
    forEachDigit(cargo.contact(), [&](char16_t) { any = true; });
    return any;
}

// Whether two contacts have the same digits, read in place.
bool sameDigits(const QString &a, const QString &b) {
    qsizetype i = 0;
    qsizetype j = 0;
    // Two cursors skip non-digits each on its own and compare digit by digit. The contacts are
    // equal only when both cursors run out together, so "90 111" matches "90111" but "9011" does
    // not.
    for (;;) {
        while (i < a.size() && !isAsciiDigit(a[i]))
            ++i;
        while (j < b.size() && !isAsciiDigit(b[j]))
            ++j;
        if (i == a.size() || j == b.size())
            return i == a.size() && j == b.size();
        if (a[i++] != b[j++])
            return false;
    }
}

Cargo::RepostKey repostKeyOf(const Cargo &cargo) {
    // An offer with neither contact digits nor a source URL gets the default key.
    const bool digits = hasDigits(cargo);
    if (!digits && cargo.sourceUrl().isEmpty())
        return {};
    // The identity is the contact's digits when there are any, else the source URL. It is hashed
    // together with the route, the weight rounded to whole tons and the vehicle type, which are
    // the same fields isRepostOf compares.
    const auto hashWith = [&](size_t seed) {
        size_t identity = seed;
        if (digits)
            forEachDigit(cargo.contact(), [&](char16_t d) { identity = qHashMulti(identity, d); });
        else
            identity = qHash(cargo.sourceUrl(), seed);
        const size_t hash = qHashMulti(identity, digits, cargo.origin(), cargo.destination(),
                                       roundedHalfUp(cargo.weightTons()), cargo.vehicleType());
        // 0 is mapped to 1, so a computed hash is never zero; isRepostOf refuses any key whose
        // hash is zero.
        return hash == 0 ? size_t(1) : hash;
    };
    // Two hashes with different seeds must both match, which makes it less likely that different
    // offers reach the field-by-field check.
    return {hashWith(0x9e3779b97f4a7c15), hashWith(0x6a09e667f3bcc908)};
}

double tripKmOf(const Cargo &cargo) {
    // Returns -1 unless all four coordinates are given. When a place was found in the directory,
    // the directory's coordinates are used in place of the offer's own.
    if (!cargo.originLatitude() || !cargo.originLongitude() || !cargo.destinationLatitude() ||
        !cargo.destinationLongitude())
        return -1;
    const CityDirectory &directory = cityDirectory();
    const auto position = [&](Cargo::PlaceKey key, double latitude, double longitude) {
        if (key.directoryIndex < 0)
            return std::pair(latitude, longitude);
        const City &city = directory.at(key.directoryIndex);
        return std::pair(city.latitude, city.longitude);
    };
    const auto [fromLatitude, fromLongitude] =
        position(cargo.originKey(), *cargo.originLatitude(), *cargo.originLongitude());
    const auto [toLatitude, toLongitude] =
        position(cargo.destinationKey(), *cargo.destinationLatitude(), *cargo.destinationLongitude());
    return haversineKm(fromLatitude, fromLongitude, toLatitude, toLongitude);
}

} // namespace

// Rounds halves up toward positive infinity: 2.5 gives 3, and -2.5 gives -2 because its floor is
// -3 and the remainder is 0.5.
double roundedHalfUp(double value) {
    const double floor = std::floor(value);
    const double rounded = value - floor >= 0.5 ? floor + 1 : floor;
    return rounded == 0 ? 0.0 : rounded; // no "-0"
}

bool Cargo::isRepostOf(const Cargo &other) const {
    // The stored keys reject most non-matches cheaply. The checks below then confirm the fields
    // the keys were hashed from, so a hash collision is never taken as a repost.
    if (repostKey_.hash == 0 || repostKey_ != other.repostKey_)
        return false;
    const bool digits = hasDigits(*this);
    if (digits != hasDigits(other))
        return false;
    // When digits is true both contacts hold digits and so are present; the digits are compared in
    // place, so differently formatted numbers still match.
    if (digits ? !sameDigits(*contact_, *other.contact_) : sourceUrl_ != other.sourceUrl_)
        return false;
    return origin_ == other.origin_ && destination_ == other.destination_ &&
           roundedHalfUp(weightTons_) == roundedHalfUp(other.weightTons_) && vehicleType_ == other.vehicleType_;
}

// Reads one offer object field by field; a repeated key counts with its last value.
struct CargoReader {
    static_assert(offsetof(Cargo, vehicleType_) + sizeof(QString) <= 64,
                  "what every search reads must share one cache line");

    Cargo cargo;
    Read<qint64> id, price;
    Read<QString> origin, destination, description, vehicleType, source, sourceUrl, temperature, contact,
        originCountry, destinationCountry;
    Read<double> weightTons, volumeCubicMeters, originLatitude, originLongitude, destinationLatitude,
        destinationLongitude;
    Read<Instant> publishedAt;
    // Set by fail. readObject and build both stop at their first failure, so this names the first
    // fault found.
    Reject reject;

    // Always returns false, so a reader can end with return fail(...).
    bool fail(const char *key, const char *reason) {
        reject = {key, reason};
        return false;
    }

    // Null is told apart from other types before any typed read.
    static bool isNull(ondemand::value &value, bool &malformed) {
        ondemand::json_type type;
        // A value whose type cannot be read is flagged as malformed, and the caller then rejects
        // it with its own type message.
        if (value.type().get(type) != simdjson::SUCCESS) {
            malformed = true;
            return false;
        }
        if (type != ondemand::json_type::null)
            return false;
        bool null = false;
        // The null type is confirmed with is_null; if that fails or answers false, the value
        // counts as malformed.
        malformed = value.is_null().get(null) != simdjson::SUCCESS || !null;
        return null;
    }

    // repeats sends the text through the per-thread shared table. Free texts such as descriptions,
    // contacts, temperatures and URLs are converted each time instead.
    bool readText(ondemand::value &value, const char *key, Read<QString> &out, bool repeats = false) {
        bool malformed = false;
        if (isNull(value, malformed)) {
            out.presence = Presence::Null;
            return true;
        }
        std::string_view text;
        if (malformed || value.get_string().get(text) != simdjson::SUCCESS)
            return fail(key, "is not a string");
        out = {Presence::Present,
               repeats ? sharedTexts.get(text) : QString::fromUtf8(text.data(), qsizetype(text.size()))};
        return true;
    }

    bool readDouble(ondemand::value &value, const char *key, Read<double> &out) {
        bool malformed = false;
        if (isNull(value, malformed)) {
            out.presence = Presence::Null;
            return true;
        }
        double number = 0;
        if (malformed || value.get_double().get(number) != simdjson::SUCCESS)
            return fail(key, "is not a number of double range");
        out = {Presence::Present, number};
        return true;
    }

    // A number with a fraction is cut toward zero; one outside the signed 64-bit range is rejected.
    bool readInteger(ondemand::value &value, const char *key, Read<qint64> &out) {
        bool malformed = false;
        if (isNull(value, malformed)) {
            out.presence = Presence::Null;
            return true;
        }
        if (malformed)
            return fail(key, "is not a number");
        int64_t whole = 0;
        // An exact integer within int64 range is taken directly; only other forms take the slower
        // path below.
        if (value.get_int64().get(whole) == simdjson::SUCCESS) {
            out = {Presence::Present, whole};
            return true;
        }
        // Another number (a fraction, an exponent, or too many digits): its form is checked by
        // reading it as a double, its whole part is taken from its digits, since a double cannot
        // tell -9223372036854775809 from -2^63.
        double number = 0;
        if (value.get_double().get(number) != simdjson::SUCCESS)
            return fail(key, "is not a number");
        // raw_json_token gives the number as written, possibly followed by blanks, where wholePart
        // stops: "1e3" gives 1000, and "2.9" gives 2.
        const auto cut = wholePart(value.raw_json_token());
        if (!cut)
            return fail(key, "is outside the 64-bit integer range");
        out = {Presence::Present, *cut};
        return true;
    }

    bool readDateTime(ondemand::value &value, const char *key, Read<Instant> &out) {
        bool malformed = false;
        if (isNull(value, malformed)) {
            out.presence = Presence::Null;
            return true;
        }
        std::string_view text;
        if (malformed || value.get_string().get(text) != simdjson::SUCCESS)
            return fail(key, "is not a string");
        // Only the instant is kept from the parsed date-time.
        const auto parsed = parseIsoDateTime(text);
        if (!parsed)
            return fail(key, "is not an ISO-8601 date-time");
        out = {Presence::Present, parsed->instant};
        return true;
    }

    bool readField(Key key, ondemand::value &value) {
        switch (key) {
        // An unknown key succeeds without its value being read.
        case Key::Unknown:
            return true;
        case Key::Id:
            return readInteger(value, "id", id);
        case Key::Price:
            return readInteger(value, "price", price);
        case Key::Origin:
            return readText(value, "origin", origin, true);
        case Key::Destination:
            return readText(value, "destination", destination, true);
        case Key::Description:
            return readText(value, "description", description);
        case Key::VehicleType:
            return readText(value, "vehicleType", vehicleType, true);
        case Key::Source:
            return readText(value, "source", source, true);
        case Key::SourceUrl:
            return readText(value, "sourceUrl", sourceUrl);
        case Key::Temperature:
            return readText(value, "temperature", temperature);
        case Key::Contact:
            return readText(value, "contact", contact);
        case Key::OriginCountry:
            return readText(value, "originCountry", originCountry, true);
        case Key::DestinationCountry:
            return readText(value, "destinationCountry", destinationCountry, true);
        case Key::WeightTons:
            return readDouble(value, "weightTons", weightTons);
        case Key::VolumeCubicMeters:
            return readDouble(value, "volumeCubicMeters", volumeCubicMeters);
        case Key::OriginLatitude:
            return readDouble(value, "originLatitude", originLatitude);
        case Key::OriginLongitude:
            return readDouble(value, "originLongitude", originLongitude);
        case Key::DestinationLatitude:
            return readDouble(value, "destinationLatitude", destinationLatitude);
        case Key::DestinationLongitude:
            return readDouble(value, "destinationLongitude", destinationLongitude);
        case Key::PublishedAt:
            return readDateTime(value, "publishedAt", publishedAt);
        }
        return true;
    }

    bool readObject(ondemand::object &object) {
        // Fields are read in text order, so a repeated key overwrites the earlier Read, and that
        // is how the last value wins.
        for (auto field : object) {
            std::string_view name;
            // A key that cannot be unescaped (an unpaired surrogate) names nothing we read.
            const Key key = field.unescaped_key().get(name) == simdjson::SUCCESS ? keyOf(name) : Key::Unknown;
            ondemand::value value;
            // A field whose value cannot be reached makes the object unreadable; the empty key
            // turns the message into an object-level one.
            if (field.value().get(value) != simdjson::SUCCESS)
                return fail("", "is not a well-formed JSON object");
            if (!readField(key, value))
                return false;
        }
        return true;
    }

    // Moves the value into the Cargo. Joined with &&, these calls stop at the first required field
    // that is missing or null, so the message names that field.
    template <class T> bool required(Read<T> &read, const char *key, T &target) {
        if (read.presence != Presence::Present)
            return fail(key, read.presence == Presence::Null ? "is null" : "is missing");
        target = std::move(read.value);
        return true;
    }

    template <class T> static std::optional<T> optional(Read<T> &read) {
        return read.presence == Presence::Present ? std::optional<T>(std::move(read.value)) : std::nullopt;
    }

    bool build() {
        Cargo &c = cargo;
        if (!(required(id, "id", c.id_) && required(origin, "origin", c.origin_) &&
              required(destination, "destination", c.destination_) &&
              required(description, "description", c.description_) &&
              required(weightTons, "weightTons", c.weightTons_) &&
              required(volumeCubicMeters, "volumeCubicMeters", c.volumeCubicMeters_) &&
              required(vehicleType, "vehicleType", c.vehicleType_) &&
              required(publishedAt, "publishedAt", c.publishedAt_) && required(source, "source", c.source_) &&
              required(sourceUrl, "sourceUrl", c.sourceUrl_)))
            return false;
        // A missing or null price becomes 0 instead of rejecting the offer.
        c.price_ = price.presence == Presence::Present ? price.value : 0;
        c.temperature_ = optional(temperature);
        c.contact_ = optional(contact);
        c.originCountry_ = optional(originCountry);
        c.destinationCountry_ = optional(destinationCountry);
        c.originLatitude_ = optional(originLatitude);
        c.originLongitude_ = optional(originLongitude);
        c.destinationLatitude_ = optional(destinationLatitude);
        c.destinationLongitude_ = optional(destinationLongitude);
        // The place keys need the optional country and coordinate fields that were just set, so
        // they run after them.
        resolvePlaceKeys(c.origin_, c.originCountry_, c.originLatitude_, c.originLongitude_, c.originKey_,
                         c.ownOriginKey_);
        resolvePlaceKeys(c.destination_, c.destinationCountry_, c.destinationLatitude_,
                         c.destinationLongitude_, c.destinationKey_, c.ownDestinationKey_);
        // The derived values come last, because repostKeyOf and tripKmOf read the finished fields
        // and the place keys through Cargo's accessors.
        c.vehicleTypeHash_ = qHash(c.vehicleType_, 0);
        c.repostKey_ = repostKeyOf(c);
        c.tripKm_ = tripKmOf(c);
        return true;
    }

    QString errorText() const {
        // An empty key means a fault of the object rather than of one field, so the message names
        // no key.
        if (!*reject.key)
            return QStringLiteral("Cargo object %1").arg(QLatin1String(reject.reason));
        return QStringLiteral("Cargo key \"%1\" %2")
            .arg(QLatin1String(reject.key), QLatin1String(reject.reason));
    }
};

// Instantiated only for ondemand::object. The constraint leaves string arguments to the
// string_view overload of fromJson below.
template <class JsonObject>
requires(!std::is_convertible_v<JsonObject &, std::string_view>) std::optional<Cargo> Cargo::tryFromJson(
    JsonObject &object, QString *error) {
    static_assert(std::is_same_v<JsonObject, ondemand::object>, "offers are read with simdjson On-Demand");
    CargoReader reader;
    // The reader's cargo is moved out only when both reading and building succeed; otherwise the
    // error text is produced on request.
    if (reader.readObject(object) && reader.build())
        return std::move(reader.cargo);
    if (error)
        *error = reader.errorText();
    return std::nullopt;
}

template <class JsonObject>
requires(!std::is_convertible_v<JsonObject &, std::string_view>) Cargo Cargo::fromJson(JsonObject &object) {
    QString error;
    auto cargo = tryFromJson(object, &error);
    if (!cargo)
        throw FormatError(error);
    return std::move(*cargo);
}

template std::optional<Cargo> Cargo::tryFromJson<ondemand::object>(ondemand::object &, QString *);
template Cargo Cargo::fromJson<ondemand::object>(ondemand::object &);

Cargo Cargo::fromJson(std::string_view jsonText) {
    // On-Demand needs padding after the text, so the text is copied into a padded_string. The
    // parser and document live through the whole read, because the object is read from them.
    const simdjson::padded_string padded(jsonText);
    ondemand::parser parser;
    ondemand::document document;
    ondemand::object object;
    if (parser.iterate(padded).get(document) != simdjson::SUCCESS ||
        document.get_object().get(object) != simdjson::SUCCESS)
        throw FormatError(QStringLiteral("Cargo is not a JSON object"));
    Cargo cargo = fromJson(object);
    // Reading stops at the object's end; anything after it makes the text no single object.
    const char *end = nullptr;
    // After the object, the document's location must be past the end, which simdjson reports as
    // OUT_OF_BOUNDS; any other answer means more text follows and is rejected.
    if (document.current_location().get(end) != simdjson::OUT_OF_BOUNDS)
        throw FormatError(QStringLiteral("Cargo text has content after the object"));
    return cargo;
}

namespace {

std::optional<City> resolvePlace(Cargo::PlaceKey key, const QString &name,
                                 const std::optional<QString> &country, std::optional<double> latitude,
                                 std::optional<double> longitude) {
    // A directory match gives the directory's city. Otherwise placed is set only when the country
    // and both coordinates were present, so those values build the City; with neither there is no
    // city.
    if (key.directoryIndex >= 0)
        return cityDirectory().at(key.directoryIndex);
    if (key.placed)
        return City{*country, name, *latitude, *longitude};
    return std::nullopt;
}

} // namespace

// Origin and destination resolve the same way, each from its own key and fields.
std::optional<City> cargoOriginCity(const Cargo &cargo) {
    return resolvePlace(cargo.originKey(), cargo.origin(), cargo.originCountry(), cargo.originLatitude(),
                        cargo.originLongitude());
}

std::optional<City> cargoDestinationCity(const Cargo &cargo) {
    return resolvePlace(cargo.destinationKey(), cargo.destination(), cargo.destinationCountry(),
                        cargo.destinationLatitude(), cargo.destinationLongitude());
}
