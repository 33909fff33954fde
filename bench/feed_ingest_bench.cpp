// A whole LiveCargoStore::load() of 50 pages of 1000 offers from the reference service, against the
// floor: the same 50 pages fetched with a plain QNetworkAccessManager loop and parsed by simdjson.
#include "../tests/support/await_task.h"
#include "services/live_cargo_store.h"

#include "bench_support.h"
#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fstream>
#include <iostream>
#include <map>
#include <qcoro/qcoronetworkreply.h>
#include <simdjson.h>

namespace {

constexpr int pages = 50;
QString baseUrl;
double feedBytes = 0;

QUrl pageUrl(int page) {
    return QUrl(baseUrl + QStringLiteral("/api/v1/cargoes?page=%1&pageSize=1000").arg(page));
}

// Peak resident memory is reset so each load's own peak can be read afterwards.
void resetPeakMemory() {
    benchsupport::resetPeakMemory();
}

QCoro::Task<size_t> fetchAndParse(QNetworkAccessManager &network, simdjson::dom::parser &parser) {
    size_t offers = 0;
    for (int page = 1; page <= pages; ++page) {
        QNetworkReply *reply = network.get(QNetworkRequest(pageUrl(page)));
        co_await reply;
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        simdjson::dom::element document;
        if (parser.parse(body.constData(), size_t(body.size())).get(document))
            throw std::runtime_error("page is not JSON");
        offers += simdjson::dom::array(document["cargoes"]).size();
    }
    co_return offers;
}

void floorFetchAndParse(benchmark::State &state) {
    QNetworkAccessManager network;
    simdjson::dom::parser parser;
    size_t offers = 0;
    for (auto _ : state)
        offers = awaitTask(fetchAndParse(network, parser));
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
    for (auto _ : state) {
        state.PauseTiming();
        const long before = benchsupport::statusKb("VmRSS:");
        benchsupport::resetPeakMemory();
        state.ResumeTiming();
        offers = awaitTask(store.load()).size();
        state.PauseTiming();
        peakMb = std::max(peakMb, double(benchsupport::statusKb("VmHWM:") - before) / 1024);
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
