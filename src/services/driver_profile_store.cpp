/*
 * Reads, writes and deletes the driver's profile file, whose path _profileFile works out on each
 * call.
 */
#include "services/driver_profile_store.h"

#include "common/errors.h"
#include "platform/app_paths.h"

#include "platform/atomic_file.h"

#include <QFile>

QString DriverProfileStore::_profileFile() const {
    return file_.isEmpty() ? apppaths::applicationFile(QStringLiteral("driver_profile.json")) : file_;
}

// A missing file gives none; an unreadable one throws StateError. Only a JsonSyntaxError from
// fromJson becomes none, so any other error it throws reaches the caller.
QCoro::Task<std::optional<DriverProfile>> DriverProfileStore::load() const {
    QFile file(_profileFile());
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Cannot read the profile: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw StateError(QStringLiteral("Cannot read the profile: ") + file.errorString());
    try {
        co_return DriverProfile::fromJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const JsonSyntaxError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<> DriverProfileStore::save(DriverProfile profile) const {
    writeFileAtomically(_profileFile(), profile.toJson());
    co_return;
}

QCoro::Task<> DriverProfileStore::clear() const {
    QFile file(_profileFile());
    // Clearing when there is no file is not an error.
    if (file.exists() && !file.remove())
        throw StateError(QStringLiteral("Cannot delete the profile: ") + file.errorString());
    co_return;
}
