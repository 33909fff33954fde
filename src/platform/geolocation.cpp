/*
 * Serves the machine's position to coroutines: the base class keeps a list of waiting answers and
 * settles all of them on a position or a failure, while each answer also has its own time limit.
 * PlatformGeolocation builds its Qt position source on first use and turns the source's updates
 * and errors into those reports. Permission comes from the Windows privacy settings where they
 * decide, otherwise from consent given in this run or kept in a JSON file, which is written
 * atomically when consent is given.
 */
#include "platform/geolocation.h"

#include "common/errors.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

#include <QFile>
#include <QGeoPositionInfoSource>
#include <QLoggingCategory>
#include <QNmeaPositionInfoSource>
#include <QPointer>
#ifdef Q_OS_WIN
#include <QSettings>
#endif
#include <QTimer>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

Q_LOGGING_CATEGORY(lcLocation, "kestrun.location")

Geolocation::~Geolocation() {
    // Callers still awaiting a position get a StateError rather than a wait with no end.
    for (PendingAnswer<GeoPosition> &answer : waiting_)
        answer.fail(std::make_exception_ptr(StateError(QStringLiteral("Location service closed"))));
}

QCoro::Task<GeoPosition> Geolocation::currentPosition(std::chrono::milliseconds timeLimit) {
    PendingAnswer<GeoPosition> answer;
    // A time-out settles an answer without taking it off the list, so answers already settled are
    // dropped here to stop the list from growing with each timed-out request.
    std::erase_if(waiting_, [](const PendingAnswer<GeoPosition> &a) { return a.settled(); });
    waiting_.push_back(answer);
    // Kept here rather than left to the source, which might never answer at all.
    QTimer limit;
    // The timer lives in the coroutine frame and stops when the call ends, whichever answer came
    // first.
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer); // a coarse timer may end the wait early
    connect(&limit, &QTimer::timeout, [answer, timeLimit]() mutable {
        answer.fail(std::make_exception_ptr(
            TimeoutError(QStringLiteral("No position within %1 ms").arg(qint64(timeLimit.count())))));
    });
    limit.start(timeLimit);
    // May answer before the wait below, as when there is no source at all.
    startPositionRequest(timeLimit);
    co_return co_await answer.wait();
}

void Geolocation::positionFound(GeoPosition position) {
    // The list is emptied before any answer is given, so a request made meanwhile lands in a fresh
    // list rather than the one being walked.
    for (PendingAnswer<GeoPosition> &answer : std::exchange(waiting_, {}))
        answer.give(position);
}

void Geolocation::positionFailed(const QString &reason) {
    for (PendingAnswer<GeoPosition> &answer : std::exchange(waiting_, {}))
        answer.fail(std::make_exception_ptr(StateError(reason)));
}

bool windowsLocationOn(const WindowsLocationSettings &settings) {
    // Only an explicit "Deny" turns location off; an unset value, which reads as empty, counts as
    // on.
    return settings.device != u"Deny";
}

std::optional<LocationPermission> windowsLocationPermission(const WindowsLocationSettings &settings) {
    // A "Deny" from either value wins: user "Allow" with desktop programs "Deny" gives
    // DeniedForever, while "Allow" with an unset value decides nothing.
    if (settings.user == u"Deny" || settings.desktopPrograms == u"Deny")
        return LocationPermission::DeniedForever;
    if (settings.user == u"Allow" && settings.desktopPrograms == u"Allow")
        return LocationPermission::Granted;
    return std::nullopt;
}

namespace {

#ifdef Q_OS_WIN
WindowsLocationSettings readWindowsLocationSettings() {
    const QString key = QStringLiteral(
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location");
    // A missing key or value reads as an empty string.
    const QSettings device(QStringLiteral("HKEY_LOCAL_MACHINE") + key, QSettings::NativeFormat);
    const QSettings user(QStringLiteral("HKEY_CURRENT_USER") + key, QSettings::NativeFormat);
    return {device.value(QStringLiteral("Value")).toString(), user.value(QStringLiteral("Value")).toString(),
            user.value(QStringLiteral("NonPackaged/Value")).toString()};
}
#endif

// Whether the consent file holds a consent: a JSON object whose "granted" is true.
bool consentKept() {
    QFile file(PlatformGeolocation::consentFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // At most 4096 bytes are read; a longer file is cut short, fails to parse, and counts as no
    // consent.
    const QByteArray bytes = file.read(4096);
    // With exceptions off, bad JSON parses to a discarded value, which is not an object.
    const nlohmann::json record =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!record.is_object())
        return false;
    const auto granted = record.find("granted");
    // Only a JSON boolean true counts; "true" as a string or 1 does not.
    return granted != record.end() && granted->is_boolean() && granted->get<bool>();
}

void keepConsent() {
    try {
        writeFileAtomically(PlatformGeolocation::consentFile(), R"({"granted":true})");
    } catch (const KestrunError &error) {
        // The consent still holds for this run; the next one asks again.
        qCWarning(lcLocation) << "Location consent not kept:" << error.message();
    }
}

} // namespace

QString PlatformGeolocation::consentFile() {
    return apppaths::applicationFile(QStringLiteral("location_consent.json"));
}

PlatformGeolocation::PlatformGeolocation(SourceFactory source, QObject *parent)
    : Geolocation(parent), makeSource_(std::move(source)) {
    // The default source may be null where the platform has none, which source() treats as no
    // position source.
    if (!makeSource_)
        makeSource_ = [](QObject *owner) { return QGeoPositionInfoSource::createDefaultSource(owner); };
}

PlatformGeolocation::~PlatformGeolocation() = default;

PlatformGeolocation::SourceFactory PlatformGeolocation::pluginSource(QString name, QVariantMap parameters) {
    return [name, parameters](QObject *owner) {
        return QGeoPositionInfoSource::createSource(name, parameters, owner);
    };
}

PlatformGeolocation::SourceFactory PlatformGeolocation::nmeaTrack(QString file) {
    return [file](QObject *owner) -> QGeoPositionInfoSource * {
        auto *track = new QFile(file);
        if (!track->open(QIODevice::ReadOnly)) {
            qCWarning(lcLocation) << "No NMEA track at" << file;
            delete track;
            return nullptr;
        }
        auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, owner);
        // The track belongs to the source from here on and goes with it; on a failed open it had
        // no owner, so it was deleted there.
        track->setParent(source);
        source->setDevice(track);
        return source;
    };
}

std::shared_ptr<Geolocation> PlatformGeolocation::fromEnvironment() {
    const QString chosen = qEnvironmentVariable("KESTRUN_POSITION_SOURCE");
    // "nmea:/data/run.nmea" replays "/data/run.nmea"; any other value, or none, gives the default
    // source.
    if (chosen.startsWith(u"nmea:"))
        return std::make_shared<PlatformGeolocation>(nmeaTrack(chosen.mid(5)));
    return std::make_shared<PlatformGeolocation>();
}

QGeoPositionInfoSource *PlatformGeolocation::source() {
    // The factory runs only once: a null result is remembered, and later calls do not try again.
    if (sourceTried_)
        return source_;
    sourceTried_ = true;
    source_ = makeSource_(this);
    if (!source_) {
        qCInfo(lcLocation) << "No position source";
        return nullptr;
    }
    source_->setPreferredPositioningMethods(QGeoPositionInfoSource::SatellitePositioningMethods);
    connect(source_, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo &info) {
        const QGeoCoordinate where = info.coordinate();
        // An invalid coordinate is ignored, so waiters stay for a later update or their own limit.
        if (where.isValid())
            positionFound({where.latitude(), where.longitude()});
    });
    connect(source_, &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error error) {
                // The source's own time-out runs on a coarse timer and may end early; the limit
                // is ours to keep.
                if (error == QGeoPositionInfoSource::UpdateTimeoutError)
                    return;
                // Any other error fails every waiting answer at once.
                positionFailed(QStringLiteral("Position source error %1").arg(int(error)));
            });
    return source_;
}

QCoro::Task<bool> PlatformGeolocation::isLocationServiceEnabled() {
#ifdef Q_OS_WIN
    // With the device's location off, no source is ever made.
    if (!windowsLocationOn(readWindowsLocationSettings()))
        co_return false;
#endif
    QGeoPositionInfoSource *found = source();
    // A source that offers no positioning method counts as off.
    co_return found && found->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

QCoro::Task<LocationPermission> PlatformGeolocation::checkPermission() {
#ifdef Q_OS_WIN
    if (const auto decided = windowsLocationPermission(readWindowsLocationSettings()))
        co_return *decided;
#endif
    // Consent from this run answers without reading the file; Denied rather than DeniedForever
    // leaves requestPermission open.
    co_return consentGiven_ || consentKept() ? LocationPermission::Granted : LocationPermission::Denied;
}

QCoro::Task<LocationPermission> PlatformGeolocation::requestPermission() {
#ifdef Q_OS_WIN
    // Desktop programs get no system prompt: the settings answer, where they decide.
    if (const auto decided = windowsLocationPermission(readWindowsLocationSettings()))
        co_return *decided;
#endif
    // Set before it is kept, so the consent holds for this run even when the file write fails.
    consentGiven_ = true;
    keepConsent();
    co_return LocationPermission::Granted;
}

void PlatformGeolocation::startPositionRequest(std::chrono::milliseconds timeLimit) {
    QGeoPositionInfoSource *found = source();
    if (!found) {
        positionFailed(QStringLiteral("No position source"));
        return;
    }
    // requestUpdate takes an int, so a limit of 3,000,000,000 ms is clamped to 2,147,483,647
    // rather than overflowing.
    found->requestUpdate(int(std::min<qint64>(timeLimit.count(), std::numeric_limits<int>::max())));
}
