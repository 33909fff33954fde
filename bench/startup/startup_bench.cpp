// Time from process start to the first frame, and resident memory then: the application against a
// minimal Qt Quick window started the same way, alternately, in one run. Then what a registered
// dispatcher waits for: start to the first list of offers on screen, from a saved copy of 50,000
// offers with the service unreachable, and from the service (50 pages of 1000) with no copy, the
// latter against the feed load's durable floor measured on the same service.
//   startup_bench [runs]    (11 by default; medians)
//   KESTRUN_STARTUP_BENCH_DIR=DIR startup_bench ...   (the runs' folders made and kept in DIR)
#include "models/driver_profile.h"
#include "platform/atomic_file.h"
#include "../../reference-service/demo_feed.h"
#include "../../tests/support/await_task.h"
#include "../bench_support.h"
#include "../feed_floor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

namespace {
struct Sample {
    double ms;
    QList<QByteArray> fields; // what the probe printed after its first word
};

Sample launch(const QStringList &arguments, const QProcessEnvironment &environment, const char *expected) {
    QProcess probe;
    probe.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    probe.start(QStringLiteral(KESTRUN_STARTUP_PROBE), arguments);
    probe.waitForReadyRead(60000);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const QByteArray line = probe.readLine().trimmed();
    probe.waitForFinished(5000);
    QList<QByteArray> words = line.split(' ');
    if (words.value(0) != expected)
        qFatal("the probe did not print \"%s\": %s %s", expected, line.constData(),
               probe.readAllStandardError().constData());
    words.removeFirst();
    return {ms, words};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double> &values) {
    return *std::max_element(values.begin(), values.end());
}

// A feed copy as the store writes it: the feed time, then the offers as the service sent them.
void writeCopy(const QString &path, int offers) {
    DemoFeedOptions feed;
    feed.count = offers;
    std::string text = "{\"updatedAt\":\"" + formatIsoDateTime(IsoDateTime{feed.now, true}).toStdString() +
                       "\",\"cargoes\":[";
    for (const std::string &offer : generateDemoOffers(feed))
        text += offer + ',';
    text.back() = ']';
    text += '}';
    QDir().mkpath(QFileInfo(path).path());
    writeFileAtomically(path, text);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    // KESTRUN_STARTUP_BENCH_DIR keeps the folders of the runs (profile, copy) there afterwards, to
    // start bench/startup/startup_probe on them by hand with the start's log on.
    QTemporaryDir temporary;
    const QString kept = qEnvironmentVariable("KESTRUN_STARTUP_BENCH_DIR");
    const QDir home(kept.isEmpty() ? temporary.path() : QDir(kept).absolutePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // A clean profile folder and no service: the gate starts as on a first launch.
    QDir(home.filePath(QStringLiteral("appdata"))).removeRecursively(); // a kept folder's earlier runs
    environment.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
    environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    QDir().mkpath(home.filePath(QStringLiteral("tmp")));
    std::vector<double> appMs, minimalMs, appKb, minimalKb;
    launch({}, environment, "frame"); // warm the file cache for both
    launch({QStringLiteral("minimal")}, environment, "frame");
    for (int i = 0; i < runs; ++i) {
        const Sample a = launch({}, environment, "frame");
        const Sample m = launch({QStringLiteral("minimal")}, environment, "frame");
        appMs.push_back(a.ms);
        appKb.push_back(a.fields.value(0).toDouble());
        minimalMs.push_back(m.ms);
        minimalKb.push_back(m.fields.value(0).toDouble());
    }
    const double minimalFrame = median(minimalMs);
    std::printf("runs: %d (medians)\n", runs);
    std::printf("application: first frame %.1f ms, resident %.1f MB\n", median(appMs), median(appKb) / 1024);
    std::printf("minimal window: first frame %.1f ms, resident %.1f MB\n", minimalFrame,
                median(minimalKb) / 1024);
    std::printf("ratio: time %.2f x, memory %.2f x\n", median(appMs) / minimalFrame,
                median(appKb) / median(minimalKb));

    // A registered dispatcher: the list after a load is the route search over the stored form.
    const QString appFolder = home.filePath(QStringLiteral("appdata/KESTRUN Driver"));
    QDir().mkpath(appFolder);
    DriverProfile::Fields dispatcher = benchsupport::dispatcherProfile(QStringLiteral("Все"), 40, 120).fields();
    dispatcher.primaryPhone = QStringLiteral("+998901234567"); // the client identifier comes from it
    writeFileAtomically(appFolder + QStringLiteral("/driver_profile.json"), DriverProfile(dispatcher).toJson());
    const QString copyFile = home.filePath(QStringLiteral("files/live_cargoes_cache.json"));

    // `beforeEach`, when given, runs before each start and answers a time of its own.
    std::vector<double> floorMs;
    auto firstList = [&](const char *label, const QString &serverUrl, bool withoutCopy,
                         const std::function<double()> &beforeEach = {}) {
        std::vector<double> ms, stalls;
        size_t held = 0;
        for (int i = 0; i <= runs; ++i) {
            const double own = beforeEach ? beforeEach() : 0;
            if (withoutCopy)
                QFile::remove(copyFile);
            const Sample s = launch({QStringLiteral("first-list"), serverUrl}, environment, "list");
            if (i == 0)
                continue; // warms the file cache
            ms.push_back(s.ms);
            held = s.fields.value(0).toULong();
            stalls.push_back(s.fields.value(1).toDouble());
            if (beforeEach)
                floorMs.push_back(own);
        }
        std::printf("%s: first list %.1f ms = %.2f x the minimal first frame; %zu offers held; longest "
                    "stall after the first frame %.1f ms (median), %.1f ms (worst)\n",
                    label, median(ms), median(ms) / minimalFrame, held, median(stalls), worst(stalls));
        return median(ms);
    };

    writeCopy(copyFile, 50000);
    std::printf("saved copy: %.1f MB\n", double(QFileInfo(copyFile).size()) / (1 << 20));
    firstList("from the copy, service unreachable", QStringLiteral("http://127.0.0.1:1"), false);

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(KESTRUN_REFERENCE_SERVICE),
                  {QStringLiteral("0"), QStringLiteral("--offers"), QStringLiteral("50000")});
    if (!service.waitForStarted() || !service.waitForReadyRead(60000))
        qFatal("the reference service did not start");
    const QString baseUrl = QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:\\d+"))
                                .match(QString::fromUtf8(service.readLine()))
                                .captured();
    // The feed load's durable floor against the same service, measured before each start: the
    // service's speed changes as it warms up, so the two are compared run by run.
    QNetworkAccessManager network;
    simdjson::dom::parser parser;
    const QString floorCopy = home.filePath(QStringLiteral("floor.json"));
    auto measureFloor = [&] {
        QElapsedTimer clock;
        clock.start();
        awaitTask(benchsupport::fetchAndParseFeed(network, parser, baseUrl, 50, floorCopy));
        return double(clock.nsecsElapsed()) / 1e6;
    };
    // Each run writes the copy, which the next must start without.
    const double fromService = firstList("from the service, no copy", baseUrl, true, measureFloor);
    QFile::remove(floorCopy);
    const double floor = median(floorMs);
    const double target = median(appMs) + 1.2 * floor;
    std::printf("feed load floor (same service, before each start): %.1f ms; first frame + 1.2 x floor = "
                "%.1f ms; first list from the service %s it (%.2f x)\n",
                floor, target, fromService <= target ? "within" : "over", fromService / target);
    service.kill();
    service.waitForFinished();
}
