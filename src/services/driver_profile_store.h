#pragma once

#include "models/driver_profile.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// Keeps the profile in "driver_profile.json" in the application folder (or the fallback folder).
// Holds no state: every call works out the path afresh.
class DriverProfileStore {
public:
    // `file` overrides the path for tests; empty: the folder rule.
    explicit DriverProfileStore(QString file = {}) : file_(std::move(file)) {}

    // None when there is no file or its text is not JSON; throws for a file that cannot be read, is
    // not UTF-8 or holds JSON of the wrong form.
    QCoro::Task<std::optional<DriverProfile>> load() const;
    // Writes the whole file to a ".tmp" twin, flushes it and renames it over the old one, so a crash
    // or a full disk never leaves a damaged profile.
    QCoro::Task<> save(DriverProfile profile) const;
    QCoro::Task<> clear() const;
    QString _profileFile() const;

private:
    QString file_;
};
