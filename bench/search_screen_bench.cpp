// The search screen holding 50,000 offers: a route search from the button's action to the result
// list model updated, without the profile save, then the save on its own. Each case runs 20 times;
// the median and the worst run are reported (the target is one frame at 60 Hz, 16 ms).
#include "../tests/support/await_task.h"
#include "bench_support.h"
#include "demo_feed.h"
#include "screens/search/search_screen_state.h"
#include "services/driver_profile_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <iostream>

namespace {

constexpr int feedSize = 50000;
constexpr int runs = 20;

struct Screen {
    QTemporaryDir dir;
    std::unique_ptr<DriverProfileStore> profiles;
    std::unique_ptr<SearchScreenState> state;
};

// The offers come the way the screen gets them when the service cannot be reached: from the saved
// copy, after the page requests to a closed port have failed.
Screen &screen() {
    static const std::unique_ptr<Screen> s = [] {
        auto owned = std::make_unique<Screen>();
        Screen &made = *owned;
        DemoFeedOptions feed;
        feed.count = feedSize;
        feed.maxAge = std::chrono::hours(8); // a quarter of the offers are too old
        feed.seed = 42;
        std::string copy = "{\"updatedAt\":null,\"cargoes\":[";
        bool first = true;
        for (const std::string &offer : generateDemoOffers(feed)) {
            if (!first)
                copy += ',';
            first = false;
            copy += offer;
        }
        copy += "]}";
        const QString copyPath = made.dir.filePath(QStringLiteral("live_cargoes_cache.json"));
        QFile file(copyPath);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(copy.data(), qint64(copy.size())) != qint64(copy.size()))
            throw std::runtime_error("cannot write the copy");
        file.close();

        made.profiles =
            std::make_unique<DriverProfileStore>(made.dir.filePath(QStringLiteral("driver_profile.json")));
        awaitTask(made.profiles->save(benchsupport::dispatcherProfile(QStringLiteral("Тент"), 20, 86)));
        SearchScreenOptions options;
        options.cargoStore.baseUrl = QStringLiteral("http://127.0.0.1:1");
        options.cargoStore.cacheFile = copyPath;
        options.cargoStore.retryDelay = std::chrono::milliseconds(0);
        made.state = std::make_unique<SearchScreenState>(
            *made.profiles, QStringLiteral("KESTRUN-0123456789ABCDEF"), nullptr, options);
        awaitTask(made.state->_loadProfile());
        if (made.state->cargoes().size() != size_t(feedSize))
            throw std::runtime_error("the copy was not loaded");
        return owned;
    }();
    return *s;
}

// Times `run` 20 times and reports the median and the worst in milliseconds.
template <class Run> void timeRuns(benchmark::State &state, Run run) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1000);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    state.counters["worst_ms"] = times.back();
}

// The form as the driver left it, then the search the button starts, without the save; the clock
// stops when the result list model has taken the new matches.
void search(benchmark::State &state, const QString &pickupCountry, const QString &pickupCity,
            const QString &deliveryCountry, const QString &deliveryCity, const QString &type) {
    SearchScreenState &s = *screen().state;
    s.choosePickupCountry(pickupCountry);
    s.choosePickupCity(pickupCity);
    s.chooseDeliveryCountry(deliveryCountry);
    s.chooseDeliveryCity(deliveryCity);
    s.chooseVehicleType(type);
    s.setPickupRadiusController(QStringLiteral("300"));
    s.setDeliveryRadiusController(QStringLiteral("500"));
    s.setPayloadController(QStringLiteral("20"));
    s.setVolumeController(QStringLiteral("86"));
    // Each search tells the list view of its rows: some changed, or some added or removed; an empty
    // list that stays empty has nothing to tell.
    int updates = 0;
    bool told = false;
    const auto tell = [&] { told = true; };
    QAbstractItemModel *model = s.matchModel();
    const QList<QMetaObject::Connection> connections{
        QObject::connect(model, &QAbstractItemModel::dataChanged, tell),
        QObject::connect(model, &QAbstractItemModel::rowsInserted, tell),
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, tell)};
    timeRuns(state, [&] {
        told = false;
        awaitTask(s._search(false));
        updates += told || model->rowCount() == 0 ? 1 : 0;
    });
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    if (updates != runs)
        state.SkipWithError("the list model was not updated by every search");
    state.counters["matches"] = double(s.matches().size());
    state.counters["other_types"] = double(s.vehicleTypeCounts().size());
}

void routeSearch(benchmark::State &state) {
    search(state, QStringLiteral("Узбекистан"), QStringLiteral("Ташкент"), QStringLiteral("Россия"),
           QStringLiteral("Москва"), QStringLiteral("Тент"));
}

// Every fresh offer that fits the truck: the largest list the model takes.
void everyOffer(benchmark::State &state) {
    search(state, QStringLiteral("Любая страна"), {}, QStringLiteral("Любая страна"), {},
           QStringLiteral("Все"));
}

// A type no offer has: the search runs a second time for every type and counts them.
void typeFindsNothing(benchmark::State &state) {
    search(state, QStringLiteral("Любая страна"), {}, QStringLiteral("Любая страна"), {},
           QStringLiteral("Бортовой"));
}

void profileSave(benchmark::State &state) {
    Screen &s = screen();
    const DriverProfile profile = benchsupport::dispatcherProfile(QStringLiteral("Тент"), 20.5, 86);
    timeRuns(state, [&] { awaitTask(s.profiles->save(profile)); });
}

BENCHMARK(routeSearch)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(everyOffer)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(typeFindsNothing)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(profileSave)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    screen();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    screen().state.reset();
}
