// A whole LiveCargoStore::load() of 50 pages of 1000 offers from the reference service, against the
// floor: the same 50 pages fetched with a plain QNetworkAccessManager loop, parsed by simdjson, and
// their text written durably (twin, flush, rename). Also the decoding alone, the memory a load grows
// by while the previous offers are held, and the longest stall of the event loop while the search
// screen reloads the feed (from the service, and from its copy when the service is gone).
#include "../tests/support/await_task.h"
#include "platform/atomic_file.h"
#include "screens/search/search_screen_state.h"
#include "services/driver_profile_store.h"
#include "services/live_cargo_store.h"

#include "bench_support.h"
#include "feed_floor.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fstream>
#include <iostream>
#include <map>
#include <simdjson.h>

namespace {

constexpr int pages = 50;
QString baseUrl;
double feedBytes = 0;

// Peak resident memory is reset so each load's own peak can be read afterwards.
void resetPeakMemory() {
    benchsupport::resetPeakMemory();
}

void floorFetchAndParse(benchmark::State &state) {
    QTemporaryDir dir;
    QNetworkAccessManager network;
    simdjson::dom::parser parser;
    size_t offers = 0;
    for (auto _ : state)
        offers = awaitTask(benchsupport::fetchAndParseFeed(network, parser, baseUrl, pages,
                                                            dir.filePath(QStringLiteral("floor.json"))));
    state.counters["offers"] = double(offers);
}

void storeLoad(benchmark::State &state) {
    QTemporaryDir dir;
    LiveCargoStore::Options options;
    options.baseUrl = baseUrl;
    options.cacheFile = dir.filePath(QStringLiteral("live_cargoes_cache.json"));
    LiveCargoStore store(QStringLiteral("KESTRUN-0123456789ABCDEF"), options);
    size_t offers = 0;
    double peakMb = 0;
    // The previous load's offers stay held during the next, as the search screen holds them.
    CargoList held;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = benchsupport::statusKb("VmRSS:");
        benchsupport::resetPeakMemory();
        state.ResumeTiming();
        CargoList loaded = awaitTask(store.load());
        offers = loaded.size();
        state.PauseTiming();
        peakMb = std::max(peakMb, double(benchsupport::statusKb("VmHWM:") - before) / 1024);
        held = std::move(loaded);
        state.ResumeTiming();
        state.PauseTiming();
        if (store.lastLoadFailed())
            state.SkipWithError("the load failed");
        state.ResumeTiming();
    }
    feedBytes = double(QFileInfo(options.cacheFile).size());
    state.counters["offers"] = double(offers);
    state.counters["feed_mb"] = feedBytes / (1 << 20);
    state.counters["peak_growth_mb"] = peakMb;
    state.counters["peak_per_feed"] = peakMb / (feedBytes / (1 << 20));
}

// The decoding step alone, over the copy the last load wrote.
void decodeCopy(benchmark::State &state) {
    QTemporaryDir dir;
    LiveCargoStore::Options options;
    options.baseUrl = baseUrl;
    options.cacheFile = dir.filePath(QStringLiteral("live_cargoes_cache.json"));
    LiveCargoStore store(QStringLiteral("KESTRUN-0123456789ABCDEF"), options);
    awaitTask(store.load());
    QFile file(options.cacheFile);
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    CargoFeedDecoder decoder;
    size_t offers = 0;
    for (auto _ : state)
        offers = decoder.decode(std::string_view(text.constData(), size_t(text.size()))).cargoes.size();
    state.counters["offers"] = double(offers);
}

// The longest gap between the ticks of a 1 ms timer on the event loop, less the 1 ms, while the
// search screen, holding the offers of an earlier load, reloads the feed and applies it: the
// follow-up search run and the list model updated. `fromCopy`: the service is gone and the copy
// of the earlier load is read instead.
void screenReloadStall(benchmark::State &state, bool fromCopy) {
    QTemporaryDir dir;
    DriverProfileStore profiles(dir.filePath(QStringLiteral("driver_profile.json")));
    awaitTask(profiles.save(benchsupport::dispatcherProfile(QStringLiteral("Тент"), 20, 86)));
    SearchScreenOptions options;
    options.cargoStore.baseUrl = baseUrl;
    options.cargoStore.cacheFile = dir.filePath(QStringLiteral("live_cargoes_cache.json"));
    options.cargoStore.retryDelay = std::chrono::milliseconds(0);
    auto screen = std::make_unique<SearchScreenState>(profiles, QStringLiteral("KESTRUN-0123456789ABCDEF"),
                                                      nullptr, options);
    awaitTask(screen->_loadProfile());
    if (fromCopy) {
        // A second screen on the same copy, whose service address leads nowhere.
        options.cargoStore.baseUrl = QStringLiteral("http://127.0.0.1:1");
        screen = std::make_unique<SearchScreenState>(profiles, QStringLiteral("KESTRUN-0123456789ABCDEF"),
                                                     nullptr, options);
        awaitTask(screen->_loadProfile());
    }
    if (screen->cargoes().size() < 40000 || screen->fromCache() != fromCopy) {
        state.SkipWithError("the first load did not give the feed");
        return;
    }
    double worstMs = 0;
    QElapsedTimer clock;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    qint64 last = 0;
    double longest = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });
    for (auto _ : state) {
        longest = 0;
        clock.start();
        last = 0;
        ticks.start();
        awaitTask(screen->_reloadCargoes());
        // The last stretch, from the final tick to the result applied, counts too.
        longest = std::max(longest, double(clock.nsecsElapsed() - last) / 1e6);
        ticks.stop();
        worstMs = std::max(worstMs, longest - 1);
        if (screen->fromCache() != fromCopy || screen->cargoes().size() < 40000)
            state.SkipWithError("the reload did not give the feed");
    }
    state.counters["longest_stall_ms"] = worstMs;
    state.counters["offers"] = double(screen->cargoes().size());
}

BENCHMARK_CAPTURE(screenReloadStall, fromService, false)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(screenReloadStall, fromCopy, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeCopy)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(floorFetchAndParse)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(storeLoad)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(KESTRUN_REFERENCE_SERVICE),
                  {QStringLiteral("0"), QStringLiteral("--offers"), QString::number(pages * 1000)});
    if (!service.waitForStarted() || !service.waitForReadyRead(60000)) {
        std::cerr << "reference service did not start\n";
        return 1;
    }
    baseUrl = QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:\\d+"))
                  .match(QString::fromUtf8(service.readLine()))
                  .captured();
    benchsupport::RatioReporter reporter("floorFetchAndParse", {"storeLoad"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    service.kill();
    service.waitForFinished();
}
