#include "services/cargo_search.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <exception>
#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif
#include <cmath>
#include <limits>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double earthRadiusKm = earthDiameterKm / 2;

// Halves away from zero. Absurd coordinates (which the store never keeps) can make the distance
// NaN; such a place counts as farther than anything.
int roundKm(double km) {
    return std::isfinite(km) ? int(std::lround(km)) : std::numeric_limits<int>::max();
}

// A squared chord computed from unit vectors and the haversine term of the same two places agree
// (chord² = 4h) up to rounding; this slack keeps every chord comparison on the safe side.
double withRoundingSlack(double squaredChord) {
    return squaredChord * (1 + 1e-9) + 1e-14;
}

// The tests on an offer's own fields, combined without short-circuit: their outcomes vary from
// offer to offer, and one branch on the combined answer mispredicts far less than four.
bool passesCheapTests(const Cargo &cargo, Instant now, double maxPayloadTons, double maxVolumeCubicMeters) {
    const auto age = now - cargo.publishedAt();
    return (age >= Instant::duration::zero()) & (age <= cargosearch::freshnessWindow) &
           !(cargo.weightTons() > maxPayloadTons + cargosearch::payloadToleranceTons) &
           !(cargo.volumeCubicMeters() > maxVolumeCubicMeters) & cargo.originKey().placed;
}

enum class End { Origin, Destination };

// What an offer says of its own place; read only for ends that are no directory key, and only as far
// as a verdict needs, since it lies away from the fields read for every offer.
const Cargo::OwnPlaceKey &ownKey(const Cargo &cargo, End end) {
    return end == End::Origin ? cargo.ownOriginKey() : cargo.ownDestinationKey();
}
const QString &ownCountry(const Cargo &cargo, End end) {
    return *(end == End::Origin ? cargo.originCountry() : cargo.destinationCountry());
}
City ownPlace(const Cargo &cargo, End end) {
    return end == End::Origin ? City{{}, {}, *cargo.originLatitude(), *cargo.originLongitude()}
                              : City{{}, {}, *cargo.destinationLatitude(), *cargo.destinationLongitude()};
}

// One end of the route (loading or unloading) with its chosen city, country and radius. The verdict
// on every directory place is worked out once per search, so an offer placed by a directory key
// costs a table read; an own place far outside the radius is ruled out by its chord.
class RouteEnd {
public:
    static constexpr int rejected = -1;

    RouteEnd(const City *city, const std::optional<QString> &country, int radiusKm)
        : city_(city), country_(country), countryHash_(country ? qHash(*country, 0) : 0),
          radiusKm_(radiusKm) {
        if (city_) {
            cityPosition_ = unitVectorOf(city_->latitude, city_->longitude);
            // Anything at least radius + 0.5 km away rounds above the radius.
            const double maxAngle = (radiusKm + 0.5) / earthRadiusKm;
            const double halfChord = std::sin(std::min(maxAngle, pi) / 2);
            maxSquaredChord_ = maxAngle >= pi ? std::numeric_limits<double>::infinity()
                                              : withRoundingSlack(4 * halfChord * halfChord);
        }
        const CityDirectory &directory = cityDirectory();
        directoryVerdicts_.resize(size_t(directory.size()));
        for (int i = 0; i < directory.size(); ++i) {
            const City &place = directory.at(i);
            directoryVerdicts_[size_t(i)] = country_ && place.country != *country_ ? rejected
                                            : city_                                ? distanceVerdict(place)
                                                                                   : 0;
        }
    }

    // The rounded distance to the place (0 when no city was chosen), or `rejected`.
    // `key` must be placed.
    int verdict(Cargo::PlaceKey key, const Cargo &cargo, End end) const {
        if (key.directoryIndex >= 0)
            return directoryVerdicts_[size_t(key.directoryIndex)];
        const Cargo::OwnPlaceKey &own = ownKey(cargo, end);
        if (country_ && (own.countryHash != countryHash_ || ownCountry(cargo, end) != *country_))
            return rejected;
        if (!city_)
            return 0;
        if (own.position.squaredChordTo(cityPosition_) > maxSquaredChord_)
            return rejected;
        return distanceVerdict(ownPlace(cargo, end));
    }

    std::optional<int> distance(int verdict) const {
        return city_ ? std::optional<int>(verdict) : std::nullopt;
    }

private:
    int distanceVerdict(const City &place) const {
        const int km = roundKm(distanceKm(*city_, place));
        return km > radiusKm_ ? rejected : km;
    }

    const City *city_;
    std::optional<QString> country_;
    size_t countryHash_;
    int radiusKm_;
    UnitVector cityPosition_;
    double maxSquaredChord_ = std::numeric_limits<double>::infinity();
    std::vector<int> directoryVerdicts_;
};

// A set of vehicle types compared by hash first, so most offers are told apart without their text.
// Offers read from one feed share the text of equal types, so once a shared text has compared
// equal, its address alone confirms the next offers.
class VehicleTypes {
public:
    void add(const QString &type) {
        for (const Entry &entry : entries_)
            if (entry.type == type)
                return;
        entries_.push_back({type, qHash(type, 0), nullptr});
    }
    bool contains(const Cargo &cargo) const {
        for (const Entry &entry : entries_) {
            if (entry.hash != cargo.vehicleTypeHash())
                continue;
            const QChar *text = cargo.vehicleType().constData();
            if (text == entry.confirmedText)
                return true;
            if (entry.type == cargo.vehicleType()) {
                entry.confirmedText = text;
                return true;
            }
        }
        return false;
    }

private:
    struct Entry {
        QString type;
        size_t hash;
        mutable const QChar *confirmedText;
    };
    std::vector<Entry> entries_;
};

// The offers lie scattered on the heap and the filters branch on what they read, which keeps the
// processor from fetching ahead by itself; each loop asks for the offer a few steps ahead.
constexpr size_t prefetchDistance = 16;
inline void prefetch(const CargoList &cargoes, size_t index) {
    if (index + prefetchDistance < cargoes.size()) {
        const Cargo *cargo = cargoes[index + prefetchDistance].get();
#if defined(_MSC_VER) && !defined(__clang__)
        _mm_prefetch(reinterpret_cast<const char *>(cargo), _MM_HINT_T0);
#else
        __builtin_prefetch(cargo);
#endif
    }
}

} // namespace

double distanceKm(const City &from, const City &to) {
    return haversineKm(from.latitude, from.longitude, to.latitude, to.longitude);
}

CargoMatchList findCargo(const CargoList &cargoes, const CargoCriteria &criteria, Instant now) {
    const CityDirectory &directory = cityDirectory();
    const City *pickupCity = nullptr;
    const City *deliveryCity = nullptr;
    if (criteria.pickupCity && !(pickupCity = directory.find(*criteria.pickupCity)))
        return {};
    if (criteria.deliveryCity && !(deliveryCity = directory.find(*criteria.deliveryCity)))
        return {};

    const RouteEnd pickup(pickupCity, criteria.pickupCountry, criteria.pickupRadiusKm);
    const RouteEnd delivery(deliveryCity, criteria.deliveryCountry, criteria.deliveryRadiusKm);
    const bool anyType = criteria.vehicleType == QStringView(cargosearch::anyVehicleType);

    // Every test is a plain condition on one offer, so the cheap ones run first; the result is the
    // same in any order.
    const auto searchPart = [&](size_t from, size_t to, CargoMatchList &matches) {
        // Its confirmed texts are written as it goes: one set per thread.
        VehicleTypes wantedType;
        wantedType.add(criteria.vehicleType);
        // Room for every offer: a whole feed often fits, and growing the list step by step copies
        // it again and again into fresh memory; room left unused is never touched.
        matches.reserve(matches.size() + (to - from));
        for (size_t i = from; i < to; ++i) {
            prefetch(cargoes, i);
            const CargoPtr &cargoPtr = cargoes[i];
            if (!cargoPtr)
                continue;
            const Cargo &cargo = *cargoPtr;
            if (!(passesCheapTests(cargo, now, criteria.maxPayloadTons, criteria.maxVolumeCubicMeters) &
                  cargo.destinationKey().placed))
                continue;
            const int pickupVerdict = pickup.verdict(cargo.originKey(), cargo, End::Origin);
            if (pickupVerdict == RouteEnd::rejected)
                continue;
            const int deliveryVerdict = delivery.verdict(cargo.destinationKey(), cargo, End::Destination);
            if (deliveryVerdict == RouteEnd::rejected)
                continue;
            if (!anyType && !wantedType.contains(cargo))
                continue;
            matches.push_back({cargoPtr, pickup.distance(pickupVerdict), delivery.distance(deliveryVerdict)});
        }
    };
    // A whole feed is searched in two halves at once when the shared pool has a thread free right
    // now (never queued behind other work); the halves joined in order give the same list.
    constexpr size_t halvedFrom = 8192;
    const size_t half = cargoes.size() >= halvedFrom ? cargoes.size() / 2 : cargoes.size();
    CargoMatchList secondHalf;
    std::exception_ptr secondFailure;
    QSemaphore secondDone;
    const bool halved = half < cargoes.size() && QThreadPool::globalInstance()->tryStart([&] {
        try {
            searchPart(half, cargoes.size(), secondHalf);
        } catch (...) {
            secondFailure = std::current_exception();
        }
        secondDone.release();
    });
    // The helper writes into this frame: it is waited for however this thread leaves.
    auto joined = qScopeGuard([&] {
        if (halved)
            secondDone.acquire();
    });
    CargoMatchList matches;
    if (halved)
        matches.reserve(cargoes.size()); // the second half joins it in place
    searchPart(0, halved ? half : cargoes.size(), matches);
    joined.dismiss();
    if (halved) {
        secondDone.acquire();
        if (secondFailure)
            std::rethrow_exception(secondFailure);
        matches.insert(matches.end(), std::make_move_iterator(secondHalf.begin()),
                       std::make_move_iterator(secondHalf.end()));
    }
    if (matches.size() < matches.capacity() / 2)
        matches.shrink_to_fit();
    // Without a chosen city every deviation is 0: the list is in order as it stands.
    if (pickupCity || deliveryCity)
        std::sort(matches.begin(), matches.end(), [](const CargoMatch &a, const CargoMatch &b) {
            return a.totalDeviationKm() < b.totalDeviationKm();
        });
    return matches;
}

CargoMatchList findNearbyCargo(const CargoList &cargoes, const NearbyCriteria &criteria, Instant now) {
    VehicleTypes acceptedTypes;
    bool anyType = criteria.vehicleTypes.isEmpty();
    for (const QString &type : criteria.vehicleTypes) {
        anyType = anyType || type == QStringView(cargosearch::anyVehicleType);
        acceptedTypes.add(type == QStringView(cargosearch::refrigeratorFleetType)
                              ? QString::fromUtf16(cargosearch::refrigeratorFeedType)
                              : type);
    }

    const City here{QString(), QString::fromUtf16(cargosearch::currentPositionName), criteria.latitude,
                    criteria.longitude};
    const UnitVector herePosition = unitVectorOf(here.latitude, here.longitude);
    const CityDirectory &directory = cityDirectory();
    std::vector<double> directoryChords(size_t(directory.size()));
    std::vector<int> directoryKm(size_t(directory.size()));
    for (int i = 0; i < directory.size(); ++i) {
        const City &place = directory.at(i);
        directoryChords[size_t(i)] =
            herePosition.squaredChordTo(unitVectorOf(place.latitude, place.longitude));
        directoryKm[size_t(i)] = roundKm(distanceKm(here, place));
    }

    // The nearest offers are chosen by chord first, cheaply; only those near the cut get the exact
    // rounded distance that decides.
    struct Candidate {
        double squaredChord;
        int km;
        const CargoPtr *cargo;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < cargoes.size(); ++i) {
        prefetch(cargoes, i);
        const CargoPtr &cargoPtr = cargoes[i];
        if (!cargoPtr)
            continue;
        const Cargo &cargo = *cargoPtr;
        const Cargo::PlaceKey origin = cargo.originKey();
        if (!passesCheapTests(cargo, now, criteria.maxPayloadTons, criteria.maxVolumeCubicMeters) ||
            (!anyType && !acceptedTypes.contains(cargo)) ||
            (criteria.excludedCargoId && cargo.id() == *criteria.excludedCargoId))
            continue;
        const double squaredChord = origin.directoryIndex >= 0
                                        ? directoryChords[size_t(origin.directoryIndex)]
                                        : cargo.ownOriginKey().position.squaredChordTo(herePosition);
        candidates.push_back({squaredChord, 0, &cargoPtr});
    }

    const auto limit = size_t(cargosearch::nearbyResultLimit);
    if (candidates.size() > limit) {
        std::nth_element(
            candidates.begin(), candidates.begin() + (limit - 1), candidates.end(),
            [](const Candidate &a, const Candidate &b) { return a.squaredChord < b.squaredChord; });
        const double cut = withRoundingSlack(candidates[limit - 1].squaredChord);
        candidates.erase(std::partition(candidates.begin() + limit, candidates.end(),
                                        [cut](const Candidate &c) { return c.squaredChord <= cut; }),
                         candidates.end());
    }
    for (Candidate &candidate : candidates) {
        const Cargo &cargo = **candidate.cargo;
        const int index = cargo.originKey().directoryIndex;
        candidate.km =
            index >= 0 ? directoryKm[size_t(index)] : roundKm(distanceKm(here, ownPlace(cargo, End::Origin)));
    }
    const auto byKm = [](const Candidate &a, const Candidate &b) { return a.km < b.km; };
    if (candidates.size() > limit) {
        std::nth_element(candidates.begin(), candidates.begin() + limit, candidates.end(), byKm);
        candidates.resize(limit);
    }
    std::sort(candidates.begin(), candidates.end(), byKm);

    CargoMatchList matches;
    matches.reserve(candidates.size());
    for (const Candidate &candidate : candidates)
        matches.push_back({*candidate.cargo, candidate.km, std::nullopt});
    return matches;
}

std::optional<int> tripDistanceKm(const Cargo &cargo) {
    return cargo.tripKm() < 0 ? std::nullopt : std::optional(roundKm(cargo.tripKm()));
}

CargoMatchList sortedMatches(const CargoMatchList &found, MatchOrder order) {
    if (order == MatchOrder::AsFound)
        return found;
    // Each key worked out once; a missing key sorts after every present one.
    struct Keyed {
        bool present;
        double key; // larger first
        uint32_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(found.size());
    for (uint32_t i = 0; i < found.size(); ++i) {
        const CargoMatch &match = found[i];
        const Cargo &cargo = *match.cargo;
        Keyed k{true, 0, i};
        switch (order) {
        case MatchOrder::PriceDown:
            k.present = cargo.price() >= 1;
            k.key = double(cargo.price());
            break;
        case MatchOrder::PricePerKmDown: {
            const std::optional<int> km = cargo.price() >= 1 ? tripDistanceKm(cargo) : std::nullopt;
            k.present = km && *km > 0;
            k.key = k.present ? double(cargo.price()) / *km : 0;
            break;
        }
        case MatchOrder::NewestFirst:
            k.key = double(cargo.publishedAt().time_since_epoch().count());
            break;
        case MatchOrder::NearestPickup:
            k.present = match.pickupDistanceKm.has_value();
            k.key = k.present ? -double(*match.pickupDistanceKm) : 0;
            break;
        case MatchOrder::AsFound:
            break;
        }
        keyed.push_back(k);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.present != b.present)
            return a.present;
        return a.key > b.key;
    });
    CargoMatchList sorted;
    sorted.reserve(found.size());
    for (const Keyed &k : keyed)
        sorted.push_back(found[k.index]);
    return sorted;
}

RouteSearch searchRoute(const CargoList &cargoes, const CargoCriteria &criteria, MatchOrder order,
                        Instant now) {
    RouteSearch search{criteria, order, findCargo(cargoes, criteria, now), {}, {}};
    search.shown = sortedMatches(search.found, order);
    if (search.found.empty() && criteria.vehicleType != QStringView(cargosearch::anyVehicleType)) {
        CargoCriteria anyType = criteria;
        anyType.vehicleType = QString::fromUtf16(cargosearch::anyVehicleType);
        std::vector<std::pair<QString, int>> &counts = search.otherTypeCounts;
        for (const CargoMatch &other : findCargo(cargoes, anyType, now)) {
            const QString &type = other.cargo->vehicleType();
            auto found =
                std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c.first == type; });
            if (found == counts.end())
                counts.emplace_back(type, 1);
            else
                ++found->second;
        }
    }
    return search;
}
