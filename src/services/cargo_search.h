#pragma once

#include "common/iso_datetime.h"
#include "models/cargo.h"
#include "models/city.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// An offer found by a search, with its distances in whole kilometres.
struct CargoMatch {
    CargoPtr cargo;
    // From the chosen loading city (or the current position) to the offer's loading place.
    std::optional<int> pickupDistanceKm;
    // From the chosen unloading city to the offer's unloading place.
    std::optional<int> deliveryDistanceKm;

    // The ordering key of the route search; a missing distance counts as 0.
    int totalDeviationKm() const { return pickupDistanceKm.value_or(0) + deliveryDistanceKm.value_or(0); }
};
using CargoMatchList = std::vector<CargoMatch>;

// Haversine great-circle distance in kilometres on a sphere of diameter 12742 km.
double distanceKm(const City &from, const City &to);

// The words the searches share.
namespace cargosearch {
inline constexpr auto anyVehicleType = u"Все";
inline constexpr auto refrigeratorFleetType = u"Рефрижератор";
inline constexpr auto refrigeratorFeedType = u"Реф";
inline constexpr double payloadToleranceTons = 5;
inline constexpr auto freshnessWindow = std::chrono::hours(6);
inline constexpr int nearbyResultLimit = 100;
// The name of the current position as the nearby search places it.
inline constexpr auto currentPositionName = u"Моя геопозиция";
} // namespace cargosearch

// What the driver asks the route search for. Cities are cityDirectory() keys; none means any.
struct CargoCriteria {
    std::optional<QString> pickupCity;
    std::optional<QString> pickupCountry;
    int pickupRadiusKm = 0;
    std::optional<QString> deliveryCity;
    std::optional<QString> deliveryCountry;
    int deliveryRadiusKm = 0;
    double maxPayloadTons = 0;
    double maxVolumeCubicMeters = 0;
    // As the feed spells it; "Все" means any type.
    QString vehicleType = QString::fromUtf16(cargosearch::anyVehicleType);

    friend bool operator==(const CargoCriteria &, const CargoCriteria &) = default;
};

// The offers published within the last 6 hours (inclusive) that lie within the radii and countries
// and fit the truck, ordered by totalDeviationKm; matches with equal keys come in no fixed order.
// A chosen city that is no directory key gives an empty list. Never fails. A list of thousands is
// searched in two halves at once when the shared thread pool has a thread free.
CargoMatchList findCargo(const CargoList &cargoes, const CargoCriteria &criteria,
                         Instant now = currentInstant());

// The truck as the driver's profile describes it, and where the machine is now.
struct NearbyCriteria {
    // Fleet types as the profile stores them; "Рефрижератор" stands for the feed's "Реф", an empty
    // list or one holding "Все" accepts every type.
    QStringList vehicleTypes;
    double latitude = 0;
    double longitude = 0;
    double maxPayloadTons = 0;
    double maxVolumeCubicMeters = 0;
    // Offers with this id are left out (a back-haul never lists the offer it starts from).
    std::optional<qint64> excludedCargoId;
};

// The fresh offers the truck can carry, nearest loading place first, at most 100; no radius and no
// country limit. deliveryDistanceKm is always none. Never fails.
CargoMatchList findNearbyCargo(const CargoList &cargoes, const NearbyCriteria &criteria,
                               Instant now = currentInstant());

// The straight-line length of the offer's own trip, between its places as the matching resolves them,
// in whole kilometres as the searches round them; none without the offer's four coordinates.
std::optional<int> tripDistanceKm(const Cargo &cargo);

// Orders of the matches shown. AsFound is the search's own order; the others sort by their key
// and keep the found order among equals, with matches that lack the key last.
enum class MatchOrder { AsFound, PriceDown, PricePerKmDown, NewestFirst, NearestPickup };
// `found` in `order`; stable.
CargoMatchList sortedMatches(const CargoMatchList &found, MatchOrder order);

// A route search as the search screen lists it.
struct RouteSearch {
    CargoCriteria criteria;
    MatchOrder order = MatchOrder::AsFound;
    // As findCargo gives them, and in `order`.
    CargoMatchList found;
    CargoMatchList shown;
    // With no match for the truck type asked for: the types that have offers on the same route,
    // with their counts, in the order they come. Empty when any type was asked for.
    std::vector<std::pair<QString, int>> otherTypeCounts;
};
// Never fails; may run on any thread (a whole feed's search borrows a free thread of the shared
// pool, as findCargo does).
RouteSearch searchRoute(const CargoList &cargoes, const CargoCriteria &criteria, MatchOrder order,
                        Instant now);
