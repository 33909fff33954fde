#pragma once

// What the benchmark programs share: reading the process's memory, printing each measured
// benchmark as a multiple of a baseline measured in the same run, and the profile a search screen
// is opened with.

#include "models/driver_profile.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// A registered dispatcher: a role without the nearby suggestion, so a search screen's follow-up
// after a load is the route search over its form.
inline DriverProfile dispatcherProfile(const QString &vehicleType, double payloadTons,
                                       double volumeCubicMeters) {
    DriverProfile::Fields f;
    f.registered = true;
    f.role = QStringLiteral("Диспетчер");
    f.entityType = QStringLiteral("Физическое лицо");
    f.name = QStringLiteral("Алишер");
    f.vehicleType = vehicleType;
    f.maxPayloadTons = payloadTons;
    f.maxVolumeCubicMeters = volumeCubicMeters;
    return DriverProfile(f);
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
inline long statusKb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return 0;
}

// Resets the peak resident memory, so a step's own peak can be read afterwards from VmHWM.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Prints "<name>: <time> = <ratio> x <baseline>" for each of `measured` after the usual table,
// taking medians when repetitions are asked for.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string baseline, std::vector<std::string> measured)
        : baseline_(std::move(baseline)), measured_(std::move(measured)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double baseline = times_[baseline_];
        if (baseline <= 0)
            return;
        for (const std::string &name : measured_)
            std::cout << name << ": " << times_[name] << " = " << times_[name] / baseline << " x "
                      << baseline_ << " (" << baseline << ")\n";
    }

private:
    std::string baseline_;
    std::vector<std::string> measured_;
    std::map<std::string, double> times_;
};

} // namespace benchsupport
