// The installer check's streamed SHA-256 of a 200 MB file against `sha256sum` of the same file, in
// the same run, with the memory the digest grew by.
#include "platform/file_digest.h"

#include "bench_support.h"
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

// Set in main before the benchmarks run, and read by both, so they hash the same file.
QString path;

void streamedDigest(benchmark::State &state) {
    double peakGrowthMb = 0;
    for (auto _ : state) {
        // VmRSS is read before the digest, and the peak is reset so VmHWM afterwards covers this
        // digest only.
        const long before = benchsupport::statusKb("VmRSS:");
        benchsupport::resetPeakMemory();
        benchmark::DoNotOptimize(sha256OfFile(path));
        // 40960 kB before and a 43008 kB peak count as 2.0 MB. The largest growth across
        // iterations is reported.
        peakGrowthMb = std::max(peakGrowthMb, double(benchsupport::statusKb("VmHWM:") - before) / 1024);
    }
    state.counters["peak_growth_mb"] = peakGrowthMb;
}

void sha256sum(benchmark::State &state) {
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("sha256sum"), {path});
        // No timeout, so each iteration includes the process's start and its whole hash.
        process.waitForFinished(-1);
        benchmark::DoNotOptimize(process.readAllStandardOutput());
    }
}

// Each benchmark keeps iterating for at least 3 seconds.
BENCHMARK(streamedDigest)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(sha256sum)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    path = dir.filePath(QStringLiteral("installer.bin"));
    {
        // Scoped so the QFile is closed, and its data written, before the benchmarks read it.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // One 1 MiB block is refilled with 262144 random 32-bit words for each of 200 writes,
        // giving 200 MiB.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 200; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / 4);
            file.write(block);
        }
    }
    benchsupport::RatioReporter reporter("sha256sum", {"streamedDigest"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
