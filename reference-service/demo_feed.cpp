/*
 * Builds a list of invented cargo offers as compact JSON texts. One 64-bit Mersenne Twister,
 * seeded from the options, drives every random choice, so in a given build the same options and
 * city directory give the same offers. Each offer draws an origin and a destination from the city
 * directory and then its cargo fields, a publication time and sometimes a contact. A share of the
 * offers is then spoiled in one of four ways.
 */
#include "demo_feed.h"

#include "models/city.h"

#include <nlohmann/json.hpp>
#include <random>

namespace {

using json = nlohmann::ordered_json;

// Repeated entries weight a uniform pick: "Тент" comes up 3 times in 8 and "Реф" 2 in 8. Only the
// exact "Реф" gets a temperature below.
const char *const vehicleTypes[] = {"Тент", "Тент", "Тент", "Реф", "Реф", "Изотерм", "Рефрижератор", "Трал"};
const char *const descriptions[] = {"Строительные материалы на паллетах",
                                    "Фрукты, 33 паллеты",
                                    "Текстиль в коробках",
                                    "Оборудование, негабарит",
                                    "Хлопок",
                                    "Бытовая техника",
                                    "Сухофрукты",
                                    "Запчасти, догруз"};
// The load boards are invented: the demo names no real one.
const char *const sources[] = {"Telegram: Грузы Узбекистан", "Telegram: Логистика СНГ", "Биржа «Караван»",
                               "Биржа «Дальний рейс»"};

// Floor rather than truncation keeps instants before a midnight on the earlier day. The remainder
// past midnight becomes the clock time, so 3661.7 s past some midnight prints that date with
// 01:01:01.
std::string isoUtc(Instant instant) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(instant);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    // "YYYY-MM-DDTHH:MM:SSZ" takes 20 characters plus the terminator for four-digit years.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), (long long)time.hours().count(),
                  (long long)time.minutes().count(), (long long)time.seconds().count());
    return buffer;
}

} // namespace

std::vector<std::string> generateDemoOffers(const DemoFeedOptions &options) {
    const CityDirectory &directory = cityDirectory();
    std::mt19937_64 random(options.seed);
    // Every draw comes from the one generator, so the order of draws fixes all later values.
    // Adding, removing or reordering a draw changes every offer after it.
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    // Returns an index in [0, size - 1]; size must be at least 1, so the directory must not be
    // empty.
    auto pick = [&](int size) { return int(std::uniform_int_distribution<int>(0, size - 1)(random)); };
    // Writes prefix, prefixCountry, prefixLatitude and prefixLongitude into a scratch object. With
    // ownPlaceShare 0.25, about one place in four gets the suffix and a shift of up to half a
    // degree each way, while it keeps the directory city's country.
    auto place = [&](json &offer, const char *prefix) {
        const auto &entry = directory.entries()[size_t(pick(directory.size()))];
        const std::string name = entry.key.toStdString();
        std::string key = prefix;
        const bool own = uniform(0, 1) < options.ownPlaceShare;
        // An own place lies near a directory city under another name, as villages and districts do.
        offer[key] = own ? name + " (район)" : name;
        offer[key + "Country"] = entry.city.country.toStdString();
        // The shifts are drawn only for own places, so how many values a place consumes varies.
        offer[key + "Latitude"] = entry.city.latitude + (own ? uniform(-0.5, 0.5) : 0);
        offer[key + "Longitude"] = entry.city.longitude + (own ? uniform(-0.5, 0.5) : 0);
    };

    std::vector<std::string> offers;
    offers.reserve(size_t(options.count));
    const auto maxAgeSeconds = double(options.maxAge.count());
    for (int i = 0; i < options.count; ++i) {
        json offer;
        // Ids rise from 100000 with the index, so they are unique within one list.
        offer["id"] = 100000 + i;
        json origin, destination;
        place(origin, "origin");
        place(destination, "destination");
        // Only the names go in now. Because ordered_json keeps insertion order, the country and
        // coordinate keys copied at the end are written last.
        offer["origin"] = origin["origin"];
        offer["destination"] = destination["destination"];
        offer["description"] = descriptions[pick(std::size(descriptions))];
        // Rounded to one decimal: 12.345 becomes 123.45, then 123, then 12.3 tons.
        offer["weightTons"] = std::round(uniform(0.5, 26) * 10) / 10;
        offer["volumeCubicMeters"] = double(std::lround(uniform(5, 120)));
        offer["vehicleType"] = vehicleTypes[pick(std::size(vehicleTypes))];
        // One offer in four has price 0; the rest get 100 × (5..64), that is 500 to 6400.
        offer["price"] = pick(4) == 0 ? 0 : 100 * (5 + pick(60));
        // With the default 6 hours, an offer is at most 21600 s older than now.
        const auto age = std::chrono::seconds(std::llround(uniform(0, maxAgeSeconds)));
        offer["publishedAt"] = isoUtc(options.now - age);
        offer["temperature"] = offer["vehicleType"] == "Реф" ? json("+2..+6") : json(nullptr);
        // Four offers in five get a contact. Its groups are one digit, then 100–999, then two of
        // 10–99, so each group has a fixed width.
        const bool hasContact = pick(5) != 0;
        offer["contact"] =
            hasContact ? json("+998 9" + std::to_string(pick(10)) + " " + std::to_string(100 + pick(900)) +
                              " " + std::to_string(10 + pick(90)) + " " + std::to_string(10 + pick(90)))
                       : json(nullptr);
        offer["source"] = sources[pick(std::size(sources))];
        offer["sourceUrl"] = "https://t.me/kestrun_demo/" + std::to_string(500000 + i);
        for (const char *key : {"Country", "Latitude", "Longitude"}) {
            offer[std::string("origin") + key] = origin[std::string("origin") + key];
            offer[std::string("destination") + key] = destination[std::string("destination") + key];
        }

        // This draw happens for every offer, even at share 0. The four damages are about equally
        // likely, and each leaves the rest of the offer intact.
        if (uniform(0, 1) < options.unusableShare) {
            switch (pick(4)) {
            case 0: // nobody to call
                offer["contact"] = nullptr;
                offer["sourceUrl"] = "https://example.com/cargo/" + std::to_string(i);
                break;
            case 1:
                offer["originLatitude"] = 91.5;
                break;
            case 2:
                offer.erase("publishedAt");
                break;
            default:
                offer["destinationCountry"] = " ";
                break;
            }
        }
        // dump() with no indent gives a one-line text.
        offers.push_back(offer.dump());
    }
    return offers;
}
