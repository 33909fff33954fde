/*
 * Tests the cargo searches against a fixed instant. findCargo filters offers by age, payload,
 * volume, vehicle type, resolved countries and radii around directory cities, and orders matches
 * by total deviation. findNearbyCargo keeps up to the hundred nearest fitting offers to a point,
 * and sortedMatches reorders a match list it is given. Offers come from the fixture object with
 * chosen fields overridden, then pass through Cargo::fromJson. plainRouteSearch restates the route
 * filter step by step and is the reference the fast search must agree with over a large generated
 * feed.
 */
#include "cargo_fixtures.h"
#include "demo_feed.h"
#include "services/cargo_search.h"

#include <QTest>
#include <cmath>

using namespace std::chrono;
using fixtures::ids;
using fixtures::sortedIds;

namespace {

// Every age below is measured from this instant; for example, 06:00Z is exactly six hours earlier.
const Instant now = parseIsoDateTime(std::string_view("2026-12-16T12:00:00Z"))->instant;

// The defaults describe a fresh 10 t, 50 m³ Тент offer from Ташкент to Москва, which fits
// anyRoute(), so a test overrides only the field it probes.
struct Offer {
    qint64 id = 1;
    QString origin = u"Ташкент"_qs;
    QString destination = u"Москва"_qs;
    QString publishedAt = u"2026-12-16T09:00:00Z"_qs;
    double weightTons = 10;
    double volumeCubicMeters = 50;
    QString vehicleType = u"Тент"_qs;
    // Keys copied over everything else last, so they can replace fixture values or the fields
    // above.
    QJsonObject extra = {};
};

// Fixture values first, then the Offer fields, then extra; because of this order, extra always
// wins.
CargoPtr make(const Offer &o) {
    QJsonObject object = fixtures::offer();
    object.insert(u"id"_qs, o.id);
    object.insert(u"origin"_qs, o.origin);
    object.insert(u"destination"_qs, o.destination);
    object.insert(u"publishedAt"_qs, o.publishedAt);
    object.insert(u"weightTons"_qs, o.weightTons);
    object.insert(u"volumeCubicMeters"_qs, o.volumeCubicMeters);
    object.insert(u"vehicleType"_qs, o.vehicleType);
    for (auto it = o.extra.begin(); it != o.extra.end(); ++it)
        object.insert(it.key(), it.value());
    return fixtures::cargo(object);
}

// An offer loaded at a place of its own (no directory key), due north of Tashkent and no nearer
// than `km` by the smallest step a double allows.
CargoPtr northOfTashkent(qint64 id, double km) {
    const City &tashkent = *cityDirectory().find(u"Ташкент"_qs);
    // First guess: km / 6371 is the central angle in radians, turned into degrees; 300 km gives
    // about 2.698°.
    double latitude = tashkent.latitude + km / 6371 * 180 / 3.141592653589793;
    // Rounding can leave the guess a hair short, so latitude climbs one representable double at a
    // time until distanceKm reaches km. The radius test needs this at 300.5.
    while (distanceKm(tashkent, City{{}, {}, latitude, tashkent.longitude}) < km)
        latitude = std::nextafter(latitude, 90.0);
    // "Точка N" is no directory key, so the offer's own country and coordinates are what resolve
    // its origin.
    return make({.id = id,
                 .origin = QStringLiteral("Точка %1").arg(id),
                 .extra = {{u"originCountry"_qs, u"Узбекистан"_qs},
                           {u"originLatitude"_qs, latitude},
                           {u"originLongitude"_qs, tashkent.longitude}}});
}

// Names no directory key and carries no country of its own: such a place cannot be resolved.
const QJsonObject unplacedOrigin = {{u"origin"_qs, u"Нигде"_qs}, {u"originCountry"_qs, QJsonValue::Null}};

// The route search's steps as plainly as they can be written, to check the fast one against.
CargoMatchList plainRouteSearch(const CargoList &cargoes, const CargoCriteria &c, Instant at) {
    // A chosen city missing from the directory empties the whole result, not just the distance.
    const City *pickup = c.pickupCity ? cityDirectory().find(*c.pickupCity) : nullptr;
    const City *delivery = c.deliveryCity ? cityDirectory().find(*c.deliveryCity) : nullptr;
    if ((c.pickupCity && !pickup) || (c.deliveryCity && !delivery))
        return {};
    CargoMatchList result;
    for (const CargoPtr &cargo : cargoes) {
        // Offers whose origin or destination cannot be resolved are dropped even when no city is
        // chosen.
        const auto from = cargoOriginCity(*cargo);
        const auto to = cargoDestinationCity(*cargo);
        if (!from || !to)
            continue;
        // Distances exist only for chosen cities and are rounded with lround, and the radius check
        // uses the rounded value, so 300.4 km counts as 300.
        std::optional<int> pickupKm, deliveryKm;
        if (pickup)
            pickupKm = int(std::lround(distanceKm(*pickup, *from)));
        if (delivery)
            deliveryKm = int(std::lround(distanceKm(*delivery, *to)));
        const auto age = at - cargo->publishedAt();
        // The window is inclusive at both ends, zero to six hours; a negative age means an offer
        // dated after `at`.
        if (age < microseconds(0) || age > hours(6))
            continue;
        if ((c.pickupCountry && from->country != *c.pickupCountry) ||
            (c.deliveryCountry && to->country != *c.deliveryCountry))
            continue;
        if ((pickupKm && *pickupKm > c.pickupRadiusKm) || (deliveryKm && *deliveryKm > c.deliveryRadiusKm))
            continue;
        // Payload may exceed maxPayloadTons by up to 5 t (20 allows 25); volume has no tolerance.
        if (cargo->weightTons() > c.maxPayloadTons + 5 || cargo->volumeCubicMeters() > c.maxVolumeCubicMeters)
            continue;
        // "Все" accepts any type; anything else must equal the offer's type exactly.
        if (c.vehicleType != u"Все"_qs && cargo->vehicleType() != c.vehicleType)
            continue;
        result.push_back({cargo, pickupKm, deliveryKm});
    }
    return result;
}

using MatchKey = std::tuple<qint64, std::optional<int>, std::optional<int>>;
// Sorting the tuples lets two searches be compared as sets of id and both distances, regardless of
// their orders.
QList<MatchKey> keys(const CargoMatchList &matches) {
    QList<MatchKey> result;
    for (const CargoMatch &m : matches)
        result.append({m.cargo->id(), m.pickupDistanceKm, m.deliveryDistanceKm});
    std::sort(result.begin(), result.end());
    return result;
}

// No cities or countries, 20 t and 86 m³. The default vehicle type accepts any type, as the
// Изотерм offer in noCriteriaListsEveryFreshPlaceableFittingOffer shows.
CargoCriteria anyRoute() {
    return {.maxPayloadTons = 20, .maxVolumeCubicMeters = 86};
}

} // namespace

class CargoSearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each order on one table of matches, ties in the found order; "Как нашлось" is the found order
    // itself. Columns: id, price, trip (origin Ташкент, destination city), published minutes ago,
    // pickup km.
    void matchOrders_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("as found") << int(MatchOrder::AsFound) << QList<qint64>{1, 2, 3, 4, 5, 6};
        // Price high to low, with ties in found order: 3 (3000), then 2 and 5 (2000), then 1 and 6
        // (1000), then 4 (0).
        QTest::newRow("price") << int(MatchOrder::PriceDown) << QList<qint64>{3, 2, 5, 1, 6, 4};
        // Per km: 5 is about 7.4 (2000 / 270), 3 about 1.07, 2 about 0.72, 1 and 6 about 0.36, and
        // 4 is zero.
        QTest::newRow("price per km") << int(MatchOrder::PricePerKmDown) << QList<qint64>{5, 3, 2, 1, 6, 4};
        // Minutes ago: 4 (5), then 1 and 6 (10), then 2 and 3 (30), then 5 (40).
        QTest::newRow("newest") << int(MatchOrder::NewestFirst) << QList<qint64>{4, 1, 6, 2, 3, 5};
        // Pickup km: 2 and 5 (5), then 1 and 3 (50), then 4 (80); 6 has no distance and goes last.
        QTest::newRow("nearest pickup") << int(MatchOrder::NearestPickup) << QList<qint64>{2, 5, 1, 3, 4, 6};
    }
    void matchOrders() {
        QFETCH(int, order);
        QFETCH(QList<qint64>, ids);
        struct Row {
            qint64 id;
            int price;
            const char16_t *destination;
            int minutesAgo;
            std::optional<int> pickupKm;
        };
        const Row rows[] = {
            {1, 1000, u"Москва", 10, 50},   // 1000 / 2791 km
            {2, 2000, u"Москва", 30, 5},    // 2000 / 2791
            {3, 3000, u"Москва", 30, 50},   // 3000 / 2791
            {4, 0, u"Москва", 5, 80},       // no price: last by price and by price per km
            {5, 2000, u"Самарканд", 40, 5}, // 2000 / 270 km: the most per km
            {6, 1000, u"Москва", 10, {}},   // as 1 but no pickup distance: last by pickup
        };
        CargoMatchList found;
        const CityDirectory &d = cityDirectory();
        for (const Row &r : rows) {
            QJsonObject object = fixtures::offer();
            // The destination's directory name and coordinates are written into the offer, so its
            // trip length is the real Ташкент distance behind the per-km prices above.
            const City *to = d.find(QString::fromUtf16(r.destination));
            object.insert(u"id"_qs, r.id);
            object.insert(u"price"_qs, r.price);
            object.insert(u"destination"_qs, to->name);
            object.insert(u"destinationLatitude"_qs, to->latitude);
            object.insert(u"destinationLongitude"_qs, to->longitude);
            // Written as UTC ISO text, the given number of minutes before 12:00Z.
            object.insert(u"publishedAt"_qs,
                          QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC).addSecs(-60 * r.minutesAgo).toString(Qt::ISODate));
            // The pickup distance is set on the match directly; sortedMatches is given this list
            // with no search involved.
            found.push_back({fixtures::cargo(object), r.pickupKm, std::nullopt});
        }
        QCOMPARE(fixtures::ids(sortedMatches(found, MatchOrder(order))), ids);
        // sortedMatches returns a new list and leaves its input in found order.
        QCOMPARE(fixtures::ids(found), (QList<qint64>{1, 2, 3, 4, 5, 6})); // the found order kept
    }

    void distanceIsHaversine() {
        const CityDirectory &d = cityDirectory();
        const double km = distanceKm(*d.find(u"Ташкент"_qs), *d.find(u"Москва"_qs));
        // Ташкент to Москва must come within 1 km of 2791.
        QVERIFY2(std::abs(km - 2791) < 1, qPrintable(QString::number(km)));
        QCOMPARE(distanceKm(*d.find(u"Ташкент"_qs), *d.find(u"Ташкент"_qs)), 0.0);
        // Antipodal points: the whole half circumference, not NaN.
        QCOMPARE(distanceKm(City{{}, {}, 0, 0}, City{{}, {}, 0, 180}), 12742 * 3.141592653589793 / 2);
    }

    // 2 and 3 have an unresolvable place, 4 is 7 h old, 5 weighs 26 t (over 25) and 6 has 90 m³
    // (over 86). 7 passes because no type is chosen, and 8 because its destination is a directory
    // key.
    void noCriteriaListsEveryFreshPlaceableFittingOffer() {
        const CargoList cargoes = {
            make({.id = 1}),
            make({.id = 2, .extra = unplacedOrigin}),
            make({.id = 3,
                  .destination = u"Нигде"_qs,
                  .extra = {{u"destinationCountry"_qs, QJsonValue::Null}}}),
            make({.id = 4, .publishedAt = u"2026-12-16T05:00:00Z"_qs}), // 7 hours old
            make({.id = 5, .weightTons = 26}),
            make({.id = 6, .volumeCubicMeters = 90}),
            make({.id = 7, .vehicleType = u"Изотерм"_qs}),
            make({.id = 8, .destination = u"Бельгия — город не указан"_qs}),
        };
        const CargoMatchList matches = findCargo(cargoes, anyRoute(), now);
        QCOMPARE(sortedIds(matches), (QList<qint64>{1, 7, 8}));
        for (const CargoMatch &match : matches) {
            // With no city chosen, no distance is filled and the total deviation is zero.
            QVERIFY(!match.pickupDistanceKm && !match.deliveryDistanceKm);
            QCOMPARE(match.totalDeviationKm(), 0);
        }
    }

    void freshnessWindowIsInclusiveToTheMicrosecond() {
        const CargoList cargoes = {
            make({.id = 1, .publishedAt = u"2026-12-16T06:00:00Z"_qs}),        // exactly 6 hours
            make({.id = 2, .publishedAt = u"2026-12-16T05:59:59.999999Z"_qs}), // a microsecond more
            make({.id = 3, .publishedAt = u"2026-12-16T12:00:00.000001Z"_qs}), // in the future
            make({.id = 4, .publishedAt = u"2026-12-16T12:00:00Z"_qs}),        // just now
            make({.id = 5, .publishedAt = u"2026-12-16 11:00:00"_qs}),         // local: 06:00Z
            make({.id = 6, .publishedAt = u"2026-12-16 10:59:59"_qs}),         // local: 05:59:59Z
        };
        // 2 is a microsecond too old and 3 a microsecond early, so both are out; the local-time
        // texts rely on the test machine's zone being five hours ahead of UTC.
        QCOMPARE(sortedIds(findCargo(cargoes, anyRoute(), now)), (QList<qint64>{1, 4, 5}));
        // The nearby search applies the same window; with no vehicle types given, only age decides
        // here.
        QCOMPARE(
            sortedIds(findNearbyCargo(
                cargoes, {.latitude = 41, .longitude = 69, .maxPayloadTons = 20, .maxVolumeCubicMeters = 86},
                now)),
            (QList<qint64>{1, 4, 5}));
    }

    void payloadHasFiveTonnesToleranceVolumeNone() {
        const CargoList cargoes = {
            make({.id = 1, .weightTons = 25}),
            make({.id = 2, .weightTons = 25.01}),
            make({.id = 3, .volumeCubicMeters = 86}),
            make({.id = 4, .volumeCubicMeters = 86.1}),
        };
        // 25 t is exactly the tolerance and passes while 25.01 fails; 86 m³ passes while 86.1
        // fails.
        QCOMPARE(sortedIds(findCargo(cargoes, anyRoute(), now)), (QList<qint64>{1, 3}));
        QCOMPARE(sortedIds(findNearbyCargo(cargoes, {.maxPayloadTons = 20, .maxVolumeCubicMeters = 86}, now)),
                 (QList<qint64>{1, 3}));
    }

    // 300.4 km rounds to 300 and fits a 300 km radius, while 300.5 or more rounds to 301 and needs
    // a radius of 301.
    void radiusComparesRoundedKilometres() {
        const CargoPtr near = northOfTashkent(1, 300.4);
        const CargoPtr far = northOfTashkent(2, 300.5);
        const City &tashkent = *cityDirectory().find(u"Ташкент"_qs);
        // Guards that the far offer really lies at 300.5 or more, so the exclusion comes from
        // rounding up and not from a shorter distance.
        QVERIFY(distanceKm(tashkent, *cargoOriginCity(*far)) >= 300.5);
        CargoCriteria criteria = anyRoute();
        criteria.pickupCity = u"Ташкент"_qs;
        criteria.pickupRadiusKm = 300;
        const CargoMatchList matches = findCargo({near, far}, criteria, now);
        QCOMPARE(ids(matches), (QList<qint64>{1}));
        QCOMPARE(matches[0].pickupDistanceKm, 300);
        QCOMPARE(matches[0].deliveryDistanceKm, std::nullopt);
        criteria.pickupRadiusKm = 301;
        QCOMPARE(sortedIds(findCargo({near, far}, criteria, now)), (QList<qint64>{1, 2}));
    }

    // Lookup is exact: a directory display name, a lowercase name and a name with a trailing blank
    // all empty the result, even with a 100000 km radius.
    void chosenCityMustBeADirectoryKey() {
        const CargoList cargoes = {make({.origin = u"Германия — город не указан"_qs})};
        for (const QString city : {u"Город не указан"_qs, u"ташкент"_qs, u"Ташкент "_qs}) {
            CargoCriteria criteria = anyRoute();
            criteria.pickupCity = city;
            criteria.pickupRadiusKm = 100000;
            QVERIFY(findCargo(cargoes, criteria, now).empty());
            criteria = anyRoute();
            criteria.deliveryCity = city;
            criteria.deliveryRadiusKm = 100000;
            QVERIFY(findCargo(cargoes, criteria, now).empty());
        }
        CargoCriteria criteria = anyRoute();
        criteria.pickupCity = u"Германия — город не указан"_qs;
        // The full key resolves, and radius 0 still admits the offer because its origin is that
        // same key, at distance 0.
        criteria.pickupRadiusKm = 0;
        QCOMPARE(findCargo(cargoes, criteria, now).size(), size_t(1));
    }

    void orderedByTotalDeviation() {
        // Loading near Tashkent, unloading near Moscow; the sums decide the order.
        const CargoList cargoes = {
            make({.id = 1, .origin = u"Самарканд"_qs, .destination = u"Москва"_qs}), // ~270 + 0
            make({.id = 2, .origin = u"Ташкент"_qs, .destination = u"Тула"_qs}),     // 0 + ~173
            make({.id = 3, .origin = u"Келес"_qs, .destination = u"Москва"_qs}),     // ~16 + 0
            make({.id = 4, .origin = u"Джизак"_qs, .destination = u"Калуга"_qs}),    // ~180 + ~160
        };
        CargoCriteria criteria = anyRoute();
        criteria.pickupCity = u"Ташкент"_qs;
        criteria.pickupRadiusKm = 500;
        criteria.deliveryCity = u"Москва"_qs;
        criteria.deliveryRadiusKm = 500;
        const CargoMatchList both = findCargo(cargoes, criteria, now);
        // Totals of about 16, 173, 270 and 340 km give the order 3, 2, 1, 4.
        QCOMPARE(ids(both), (QList<qint64>{3, 2, 1, 4}));
        for (const CargoMatch &match : both) {
            // Each pickup distance is the lround of the haversine distance to the resolved origin.
            QCOMPARE(*match.pickupDistanceKm, int(std::lround(distanceKm(*cityDirectory().find(u"Ташкент"_qs),
                                                                         *cargoOriginCity(*match.cargo)))));
            QCOMPARE(match.totalDeviationKm(), *match.pickupDistanceKm + *match.deliveryDistanceKm);
        }

        // Without a delivery city, the totals are pickup only: 2 (0) and 3 (~16), then 4 (~180)
        // and 1 (~270).
        criteria.deliveryCity.reset();
        const CargoMatchList pickupOnly = findCargo(cargoes, criteria, now);
        QCOMPARE(ids(pickupOnly).mid(0, 2), (QList<qint64>{2, 3}));
        QCOMPARE(ids(pickupOnly).mid(2), (QList<qint64>{4, 1}));
        for (const CargoMatch &match : pickupOnly) {
            QVERIFY(!match.deliveryDistanceKm);
            QCOMPARE(match.totalDeviationKm(), *match.pickupDistanceKm);
        }
    }

    void vehicleTypeIsExact() {
        const CargoList cargoes = {
            make({.id = 1, .vehicleType = u"Реф"_qs}),  make({.id = 2, .vehicleType = u"реф"_qs}),
            make({.id = 3, .vehicleType = u"Реф "_qs}), make({.id = 4, .vehicleType = u"Рефрижератор"_qs}),
            make({.id = 5, .vehicleType = u"Тент"_qs}),
        };
        CargoCriteria criteria = anyRoute();
        criteria.vehicleType = u"Реф"_qs;
        // Lowercase, a trailing blank and the full word "Рефрижератор" all miss "Реф" here, unlike
        // the nearby search, which reads that word as Реф.
        QCOMPARE(ids(findCargo(cargoes, criteria, now)), (QList<qint64>{1}));
        criteria.vehicleType = u"Все"_qs;
        QCOMPARE(findCargo(cargoes, criteria, now).size(), size_t(5));
    }

    void countryIsTheResolvedPlaces() {
        // 1's origin Москва is a key, so the directory's country replaces the offer's Казахстан.
        // 2's Село is no key, so its own country and coordinates apply. 3's destination Алматы
        // resolves to Казахстан.
        const CargoList cargoes = {
            make({.id = 1, .origin = u"Москва"_qs, .extra = {{u"originCountry"_qs, u"Казахстан"_qs}}}),
            make({.id = 2,
                  .origin = u"Село"_qs,
                  .extra = {{u"originCountry"_qs, u"Казахстан"_qs},
                            {u"originLatitude"_qs, 43.0},
                            {u"originLongitude"_qs, 77.0}}}),
            make({.id = 3, .destination = u"Алматы"_qs, .extra = {{u"destinationCountry"_qs, u"Россия"_qs}}}),
        };
        CargoCriteria criteria = anyRoute();
        criteria.pickupCountry = u"Россия"_qs;
        QCOMPARE(ids(findCargo(cargoes, criteria, now)), (QList<qint64>{1}));
        criteria.pickupCountry = u"Казахстан"_qs;
        QCOMPARE(ids(findCargo(cargoes, criteria, now)), (QList<qint64>{2}));
        criteria = anyRoute();
        criteria.deliveryCountry = u"Казахстан"_qs;
        QCOMPARE(ids(findCargo(cargoes, criteria, now)), (QList<qint64>{3}));
        criteria.deliveryCountry = u"Россия"_qs;
        // 1 and 2 keep the fixture destination Москва, which resolves to Россия.
        QCOMPARE(sortedIds(findCargo(cargoes, criteria, now)), (QList<qint64>{1, 2}));
    }

    // The fast paths (directory tables, chord bounds, hashed types, a large list searched in two
    // halves at once) must find exactly what the plain steps find, over a feed with many own places
    // and boundary distances.
    void agreesWithThePlainSteps() {
        // 20000 offers from a fixed seed, so every run sees the same feed. Ages reach eight hours,
        // so the six-hour window rejects some, and half sit at places of their own.
        DemoFeedOptions options;
        options.count = 20000;
        options.now = now;
        options.maxAge = hours(8);
        options.ownPlaceShare = 0.5;
        options.seed = 7;
        CargoList cargoes;
        for (const std::string &text : generateDemoOffers(options))
            cargoes.push_back(std::make_shared<const Cargo>(Cargo::fromJson(text)));
        // The criteria cover two cities with a type, a city with a country, countries only, one
        // huge delivery radius, and a zero pickup radius.
        const QList<CargoCriteria> criteriaList = {
            {.pickupCity = u"Ташкент"_qs,
             .pickupRadiusKm = 300,
             .deliveryCity = u"Москва"_qs,
             .deliveryRadiusKm = 800,
             .maxPayloadTons = 20,
             .maxVolumeCubicMeters = 86,
             .vehicleType = u"Тент"_qs},
            {.pickupCity = u"Алматы"_qs,
             .pickupCountry = u"Казахстан"_qs,
             .pickupRadiusKm = 40,
             .maxPayloadTons = 10,
             .maxVolumeCubicMeters = 120},
            {.pickupCountry = u"Узбекистан"_qs,
             .deliveryCountry = u"Россия"_qs,
             .maxPayloadTons = 25,
             .maxVolumeCubicMeters = 100,
             .vehicleType = u"Реф"_qs},
            {.deliveryCity = u"Мадрид"_qs,
             .deliveryRadiusKm = 20000,
             .maxPayloadTons = 30,
             .maxVolumeCubicMeters = 200},
            {.pickupCity = u"Берлин"_qs,
             .pickupRadiusKm = 0,
             .deliveryCity = u"Дубай"_qs,
             .deliveryRadiusKm = 3000,
             .maxPayloadTons = 30,
             .maxVolumeCubicMeters = 200},
        };
        for (const CargoCriteria &criteria : criteriaList) {
            const CargoMatchList fast = findCargo(cargoes, criteria, now);
            // Both searches must find the same offers with the same distances, and the fast one
            // must come out in non-decreasing total deviation.
            QCOMPARE(keys(fast), keys(plainRouteSearch(cargoes, criteria, now)));
            for (size_t i = 1; i < fast.size(); ++i)
                QVERIFY(fast[i - 1].totalDeviationKm() <= fast[i].totalDeviationKm());
        }
        // Keeps the comparison from passing trivially on an empty result.
        QVERIFY(!findCargo(cargoes, criteriaList[0], now).empty());

        // Nearby: the answer is the 100 smallest distances of all offers that fit, whichever of
        // several equal ones is taken.
        for (const auto &[latitude, longitude] : {std::pair{41.31, 69.28}, {52.0, 13.0}, {-33.9, 18.4}}) {
            const NearbyCriteria nearby{.vehicleTypes = {u"Тент"_qs, u"Рефрижератор"_qs},
                                        .latitude = latitude,
                                        .longitude = longitude,
                                        .maxPayloadTons = 20,
                                        .maxVolumeCubicMeters = 86};
            const City here{{}, {}, latitude, longitude};
            QList<int> allKm;
            for (const CargoPtr &cargo : cargoes) {
                const auto from = cargoOriginCity(*cargo);
                const auto age = now - cargo->publishedAt();
                // The nearby reference filter: resolvable origin, age within six hours, at most 25
                // t and 86 m³, type Тент or Реф (the fleet's "Рефрижератор" reads as Реф); the
                // destination is not checked.
                if (from && age >= microseconds(0) && age <= hours(6) && cargo->weightTons() <= 25 &&
                    cargo->volumeCubicMeters() <= 86 &&
                    (cargo->vehicleType() == u"Тент"_qs || cargo->vehicleType() == u"Реф"_qs))
                    allKm.append(int(std::lround(distanceKm(here, *from))));
            }
            std::sort(allKm.begin(), allKm.end());
            const CargoMatchList fast = findNearbyCargo(cargoes, nearby, now);
            QList<int> fastKm;
            for (const CargoMatch &m : fast) {
                fastKm.append(*m.pickupDistanceKm);
                QCOMPARE(*m.pickupDistanceKm, int(std::lround(distanceKm(here, *cargoOriginCity(*m.cargo)))));
            }
            // Only distances are compared, since among equal distances either offer may be taken.
            QCOMPARE(fastKm, allKm.mid(0, 100));
        }
    }

    // An empty fleet or one containing "Все" accepts every type. "Рефрижератор" matches only
    // offers typed Реф, and a repeated type changes nothing.
    void nearbyVehicleTypes_data() {
        QTest::addColumn<QStringList>("fleet");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("empty accepts all") << QStringList{} << QList<qint64>{1, 2, 3};
        QTest::newRow("refrigerator reads as Реф") << QStringList{u"Рефрижератор"_qs} << QList<qint64>{1};
        QTest::newRow("Все among others accepts all")
            << QStringList{u"Тент"_qs, u"Все"_qs} << QList<qint64>{1, 2, 3};
        QTest::newRow("exact types") << QStringList{u"Тент"_qs, u"Тент"_qs} << QList<qint64>{3};
    }
    void nearbyVehicleTypes() {
        QFETCH(QStringList, fleet);
        QFETCH(QList<qint64>, expected);
        const CargoList cargoes = {make({.id = 1, .vehicleType = u"Реф"_qs}),
                                   make({.id = 2, .vehicleType = u"Рефрижератор"_qs}),
                                   make({.id = 3, .vehicleType = u"Тент"_qs})};
        QCOMPARE(
            sortedIds(findNearbyCargo(
                cargoes, {.vehicleTypes = fleet, .maxPayloadTons = 20, .maxVolumeCubicMeters = 86}, now)),
            expected);
    }

    // 250 offers at 7 km steps, fed farthest first. The answer must be ids 1 to 100, nearest
    // first, at 7, 14, …, 700 km.
    void nearbyKeepsTheHundredNearest() {
        const City &tashkent = *cityDirectory().find(u"Ташкент"_qs);
        CargoList cargoes;
        for (int i = 250; i >= 1; --i) // farthest first, so the feed order is not the answer
            cargoes.push_back(northOfTashkent(i, i * 7.0));
        const NearbyCriteria here{.latitude = tashkent.latitude,
                                  .longitude = tashkent.longitude,
                                  .maxPayloadTons = 20,
                                  .maxVolumeCubicMeters = 86};
        const CargoMatchList matches = findNearbyCargo(cargoes, here, now);
        QCOMPARE(matches.size(), size_t(100));
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(matches[size_t(i)].cargo->id(), i + 1);
            QCOMPARE(matches[size_t(i)].pickupDistanceKm, int(std::lround((i + 1) * 7.0)));
            QVERIFY(!matches[size_t(i)].deliveryDistanceKm);
            QCOMPARE(matches[size_t(i)].totalDeviationKm(), *matches[size_t(i)].pickupDistanceKm);
        }
        // An empty feed gives an empty answer.
        QVERIFY(findNearbyCargo({}, here, now).empty());
    }

    void nearbyHasNoRadiusAndIgnoresTheDestination() {
        const City &tashkent = *cityDirectory().find(u"Ташкент"_qs);
        const CargoList cargoes = {
            northOfTashkent(1, 2000),
            make({.id = 2,
                  .origin = u"Москва"_qs,
                  .destination = u"Нигде"_qs,
                  .extra = {{u"destinationCountry"_qs, QJsonValue::Null}}}),
            make({.id = 3, .extra = unplacedOrigin}),
        };
        const CargoMatchList matches = findNearbyCargo(cargoes,
                                                       {.latitude = tashkent.latitude,
                                                        .longitude = tashkent.longitude,
                                                        .maxPayloadTons = 20,
                                                        .maxVolumeCubicMeters = 86},
                                                       now);
        // 1 is kept at 2000 km, since there is no radius. 2 is kept despite an unresolvable
        // destination, and it follows 1 because Москва is farther. 3 drops out because its origin
        // cannot be resolved.
        QCOMPARE(ids(matches), (QList<qint64>{1, 2}));
        QCOMPARE(matches[0].pickupDistanceKm, 2000);
    }
};

QTEST_GUILESS_MAIN(CargoSearchTest)
#include "cargo_search_test.moc"
