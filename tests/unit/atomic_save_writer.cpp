// Saves one file over and over through writeFileAtomically and prints the number of each save once
// it has completed, for the power-cut simulation (scripts/power-cut-simulation) and the system-call
// check (tests/unit/durable_save_calls_test.sh).
//
//   atomic_save_writer PATH [SAVES] [MAX_PAUSE_MS]
//
// Save n writes {"save":n,"fill":"..."} (about 600 bytes, the size of a profile). SAVES 0 (the
// default) saves until killed. Between saves it pauses for a random time up to MAX_PAUSE_MS
// (default 0).
#include "platform/atomic_file.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <thread>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [SAVES] [MAX_PAUSE_MS]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const long saves = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    const long maxPause = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<long> pause(0, maxPause > 0 ? maxPause : 0);
    for (long n = 1; saves <= 0 || n <= saves; ++n) {
        const std::string text =
            "{\"save\":" + std::to_string(n) + ",\"fill\":\"" + std::string(580, char('a' + n % 26)) + "\"}";
        try {
            writeFileAtomically(path, text);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "save %ld failed: %s\n", n, error.what());
            return 1;
        }
        std::printf("%ld\n", n);
        std::fflush(stdout);
        if (maxPause > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    return 0;
}
