#pragma once

#include "common/pending_answer.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QGeoPositionInfoSource;

enum class LocationPermission {
    // Refused so far, but the system may still ask the user.
    Denied,
    // Refused for good; only the system's settings can change it.
    DeniedForever,
    Granted,
    Undetermined,
};

struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
};

// The machine's position as far as the platform can tell it. Every call runs on the event loop.
class Geolocation : public QObject {
    Q_OBJECT
public:
    ~Geolocation() override;

    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    // Asks the system for the permission and answers the new state.
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;

    // The current position with high accuracy. Fails with TimeoutError when none came within
    // `timeLimit`, with another KestrunError when the source fails, and with a StateError when this
    // layer goes away meanwhile.
    QCoro::Task<GeoPosition> currentPosition(std::chrono::milliseconds timeLimit);

protected:
    explicit Geolocation(QObject *parent = nullptr) : QObject(parent) {}
    // Starts one request; the answer comes through positionFound or positionFailed, at once or
    // later. Requests asked for while one runs share its answer.
    virtual void startPositionRequest(std::chrono::milliseconds timeLimit) = 0;
    void positionFound(GeoPosition position);
    void positionFailed(const QString &reason);

private:
    std::vector<PendingAnswer<GeoPosition>> waiting_;
};

// What the Windows privacy settings say of location: "Value" under
// Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\location of
// HKEY_LOCAL_MACHINE (the device) and of HKEY_CURRENT_USER (this user's apps), and under its
// NonPackaged subkey of HKEY_CURRENT_USER (desktop programs). Empty where a value is not set.
struct WindowsLocationSettings {
    QString device;
    QString user;
    QString desktopPrograms;
};
// Location is off for the whole device when the device's value says "Deny".
bool windowsLocationOn(const WindowsLocationSettings &settings);
// Denied for good when this user's or desktop programs' value says "Deny"; granted when both say
// "Allow"; none when the settings do not decide (values not set, as on older systems).
std::optional<LocationPermission> windowsLocationPermission(const WindowsLocationSettings &settings);

// Qt Positioning's source. Qt 6.4 has no permission API, so the permission is read where the
// platform keeps it: on Windows the system's location privacy setting for desktop programs; where
// nothing decides (elsewhere, or settings not set), the driver's consent given in the application,
// "denied, may still ask" until requestPermission and granted from then on, also in later runs. The
// consent is kept in "location_consent.json" of the application folder; a file that cannot be
// read or makes no sense counts as no consent yet. Without a position source, location services
// count as off.
class PlatformGeolocation final : public Geolocation {
    Q_OBJECT
public:
    // Makes the source, or none when the platform has none.
    using SourceFactory = std::function<QGeoPositionInfoSource *(QObject *parent)>;

    // `source` empty: the platform's default source.
    explicit PlatformGeolocation(SourceFactory source = {}, QObject *parent = nullptr);
    ~PlatformGeolocation() override;

    // A position plugin chosen by name, with its parameters.
    static SourceFactory pluginSource(QString name, QVariantMap parameters = {});
    // A recorded NMEA track replayed at its own pace, for demonstrations.
    static SourceFactory nmeaTrack(QString file);
    // The source named by KESTRUN_POSITION_SOURCE ("nmea:<file>" replays a recorded track), else the
    // platform's default.
    static std::shared_ptr<Geolocation> fromEnvironment();

    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;

    // The file that keeps the driver's consent across runs.
    static QString consentFile();

protected:
    void startPositionRequest(std::chrono::milliseconds timeLimit) override;

private:
    QGeoPositionInfoSource *source();

    SourceFactory makeSource_;
    // Consent given in this run, also when it could not be kept in its file.
    bool consentGiven_ = false;
    bool sourceTried_ = false;
    QGeoPositionInfoSource *source_ = nullptr;
};
