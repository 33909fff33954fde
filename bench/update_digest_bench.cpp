// The installer check's streamed SHA-256 of a 200 MB file against `sha256sum` of the same file, in
// the same run, with the memory the digest grew by.
#include "platform/file_digest.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <iostream>
#include <map>

namespace {

QString path;

long statusKb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return 0;
}

void streamedDigest(benchmark::State &state) {
    double peakGrowthMb = 0;
    for (auto _ : state) {
        const long before = statusKb("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        benchmark::DoNotOptimize(sha256OfFile(path));
        peakGrowthMb = std::max(peakGrowthMb, double(statusKb("VmHWM:") - before) / 1024);
    }
    state.counters["peak_growth_mb"] = peakGrowthMb;
}

void sha256sum(benchmark::State &state) {
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("sha256sum"), {path});
        process.waitForFinished(-1);
        benchmark::DoNotOptimize(process.readAllStandardOutput());
    }
}

BENCHMARK(streamedDigest)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(sha256sum)->Unit(benchmark::kMillisecond)->MinTime(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (times_["sha256sum"] > 0)
            std::cout << "streamedDigest: " << times_["streamedDigest"]
                      << " ms = " << times_["streamedDigest"] / times_["sha256sum"] << " x sha256sum ("
                      << times_["sha256sum"] << " ms)\n";
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    path = dir.filePath(QStringLiteral("installer.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 200; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / 4);
            file.write(block);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
