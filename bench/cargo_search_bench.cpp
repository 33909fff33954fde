// Route and nearby search over a feed of 50,000 offers spread over the directory's cities, against a
// plain pass over the same offers in the same run.
#include "demo_feed.h"
#include "services/cargo_search.h"
#include "services/offer_marks.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

constexpr int feedSize = 50000;

const CargoList &feed() {
    static const CargoList cargoes = [] {
        DemoFeedOptions options;
        options.count = feedSize;
        options.maxAge = std::chrono::hours(8); // a quarter of the offers are too old
        options.seed = 42;
        CargoList list;
        for (const std::string &text : generateDemoOffers(options))
            list.push_back(std::make_shared<const Cargo>(Cargo::fromJson(text)));
        return list;
    }();
    return cargoes;
}

void plainPass(benchmark::State &state) {
    const CargoList &cargoes = feed();
    for (auto _ : state) {
        double sum = 0;
        for (const CargoPtr &cargo : cargoes)
            sum += cargo->weightTons();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * feedSize);
}

void routeSearch(benchmark::State &state) {
    const CargoList &cargoes = feed();
    const CargoCriteria criteria{.pickupCity = u"Ташкент"_qs,
                                 .pickupCountry = u"Узбекистан"_qs,
                                 .pickupRadiusKm = 300,
                                 .deliveryCity = u"Москва"_qs,
                                 .deliveryCountry = u"Россия"_qs,
                                 .deliveryRadiusKm = 500,
                                 .maxPayloadTons = 20,
                                 .maxVolumeCubicMeters = 86,
                                 .vehicleType = u"Тент"_qs};
    size_t matches = 0;
    for (auto _ : state) {
        const CargoMatchList result = findCargo(cargoes, criteria);
        matches = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["matches"] = double(matches);
    state.SetItemsProcessed(state.iterations() * feedSize);
}

void nearbySearch(benchmark::State &state) {
    const CargoList &cargoes = feed();
    const NearbyCriteria criteria{.vehicleTypes = {u"Тент"_qs, u"Рефрижератор"_qs},
                                  .latitude = 41.31,
                                  .longitude = 69.28,
                                  .maxPayloadTons = 20,
                                  .maxVolumeCubicMeters = 86};
    size_t matches = 0;
    for (auto _ : state) {
        const CargoMatchList result = findNearbyCargo(cargoes, criteria);
        matches = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["matches"] = double(matches);
    state.SetItemsProcessed(state.iterations() * feedSize);
}

// The marks of one load: new offers against the ids seen after the previous load (a tenth of the
// feed is new) and the repost groups, over the feed above with one offer in five posted again
// under another id.
const CargoList &repostFeed() {
    static const CargoList cargoes = [] {
        DemoFeedOptions options;
        options.count = feedSize;
        options.seed = 42;
        const std::vector<std::string> texts = generateDemoOffers(options);
        CargoList list;
        for (size_t i = 0; i < texts.size(); ++i) {
            nlohmann::json offer = nlohmann::json::parse(i % 5 == 4 ? texts[i - 1] : texts[i]);
            offer["id"] = 1000000 + i;
            list.push_back(std::make_shared<const Cargo>(Cargo::fromJson(offer.dump())));
        }
        return list;
    }();
    return cargoes;
}

void offerMarks(benchmark::State &state) {
    const CargoList &cargoes = repostFeed();
    std::vector<qint64> seen = sortedOfferIds(cargoes);
    seen.erase(seen.begin(), seen.begin() + feedSize / 10);
    size_t groups = 0;
    for (auto _ : state) {
        const OfferMarks marks(cargoes, state.range(0) ? &seen : nullptr);
        benchmark::DoNotOptimize(&marks);
        groups = marks.empty() ? 0 : 1;
    }
    size_t inGroups = 0;
    size_t fresh = 0;
    const OfferMarks marks(cargoes, &seen);
    for (const CargoPtr &cargo : cargoes) {
        inGroups += marks.repostGroup(*cargo) != nullptr;
        fresh += marks.isNew(*cargo);
    }
    benchmark::DoNotOptimize(groups);
    state.counters["inRepostGroups"] = double(inGroups);
    state.counters["new"] = double(fresh);
    state.SetItemsProcessed(state.iterations() * feedSize);
}

BENCHMARK(plainPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(routeSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(nearbySearch)->Unit(benchmark::kMicrosecond);
// The whole feed as matches (as a search that finds everything gives them), sorted by each order:
// 1 price, 2 price per km, 3 newest, 4 nearest pickup.
void sortMatches(benchmark::State &state) {
    const CargoList &cargoes = feed();
    CargoMatchList found;
    found.reserve(cargoes.size());
    for (size_t i = 0; i < cargoes.size(); ++i)
        found.push_back({cargoes[i], int(i % 977), std::nullopt});
    const MatchOrder order = MatchOrder(state.range(0));
    for (auto _ : state) {
        const CargoMatchList sorted = sortedMatches(found, order);
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetItemsProcessed(state.iterations() * feedSize);
}

// A back-haul: the nearby matching at one offer's destination, the offer left out.
void backhaulSearch(benchmark::State &state) {
    const CargoList &cargoes = feed();
    const Cargo &from = *cargoes[cargoes.size() / 2];
    const NearbyCriteria criteria{.vehicleTypes = {u"Тент"_qs},
                                  .latitude = from.destinationLatitude().value_or(55.75),
                                  .longitude = from.destinationLongitude().value_or(37.62),
                                  .maxPayloadTons = 20,
                                  .maxVolumeCubicMeters = 86,
                                  .excludedCargoId = from.id()};
    for (auto _ : state) {
        const CargoMatchList result = findNearbyCargo(cargoes, criteria);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * feedSize);
}

// 1: new marks and repost groups, as after a load from the service; 0: the groups alone.
BENCHMARK(offerMarks)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(sortMatches)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(backhaulSearch)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    feed();
    benchsupport::RatioReporter reporter("plainPass", {"routeSearch", "nearbySearch"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
