// Time from process start to the first frame, and resident memory then: the application against a
// minimal Qt Quick window started the same way, alternately, in one run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
struct Sample {
    double ms;
    long residentKb;
};

Sample launch(const QStringList &arguments, const QProcessEnvironment &environment) {
    QProcess probe;
    probe.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    probe.start(QStringLiteral(KESTRUN_STARTUP_PROBE), arguments);
    probe.waitForReadyRead(30000);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const QByteArray line = probe.readLine();
    probe.waitForFinished(5000);
    if (!line.startsWith("frame "))
        qFatal("the probe did not show a frame: %s", probe.readAllStandardError().constData());
    return {ms, line.mid(6).trimmed().toLong()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // A clean profile folder and no service: the gate starts as on a first launch.
    environment.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    std::vector<double> appMs, minimalMs, appKb, minimalKb;
    launch({}, environment); // warm the file cache for both
    launch({QStringLiteral("minimal")}, environment);
    for (int i = 0; i < runs; ++i) {
        const Sample a = launch({}, environment);
        const Sample m = launch({QStringLiteral("minimal")}, environment);
        appMs.push_back(a.ms);
        appKb.push_back(double(a.residentKb));
        minimalMs.push_back(m.ms);
        minimalKb.push_back(double(m.residentKb));
    }
    std::printf("runs: %d (medians)\n", runs);
    std::printf("application: first frame %.1f ms, resident %.1f MB\n", median(appMs), median(appKb) / 1024);
    std::printf("minimal window: first frame %.1f ms, resident %.1f MB\n", median(minimalMs),
                median(minimalKb) / 1024);
    std::printf("ratio: time %.2f x, memory %.2f x\n", median(appMs) / median(minimalMs),
                median(appKb) / median(minimalKb));
}
