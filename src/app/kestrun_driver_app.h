#pragma once

#include "app/app_gate.h"
#include "common/build_settings.h"
#include "services/app_update_service.h"
#include "services/client_service.h"
#include "services/driver_profile_store.h"
#include "ui/stepped_incubation.h"

#include <QQmlApplicationEngine>
#include <chrono>
#include <memory>

class Geolocation;
class SingleInstance;

// What one run of the application is made with. The application reads no command line and no
// configuration file: `main` takes the build's values, the end-to-end tests their fixture's.
struct KestrunDriverAppOptions {
    // The service's base address, as a SERVER_BASE_URL setting is written (blank: built-in).
    QString serverBaseUrl;
    std::chrono::milliseconds feedReloadPeriod = buildsettings::feedReloadPeriod;
    std::chrono::milliseconds updateCheckPeriod = buildsettings::updateCheckPeriod;
    // None: the platform's own.
    std::shared_ptr<Geolocation> positionSource;

    // The build settings, the constant periods and the platform's position source (a recorded
    // track when KESTRUN_POSITION_SOURCE names one, for demonstrations).
    static KestrunDriverAppOptions fromBuild();
};

// The root of the application: the three long-lived services, the gate and the window.
class KestrunDriverApp {
public:
    explicit KestrunDriverApp(const KestrunDriverAppOptions &options);
    // Loads the window and starts the gate; false when the window could not be made.
    bool show();
    // Brings the window to the front whenever a later start of the application asks `instance`.
    void bringToFrontWhenAsked(SingleInstance &instance);
    void bringToFront();

    AppGate &gate() { return *gate_; }
    QQmlApplicationEngine &engine() { return engine_; }

private:
    ClientService client_;
    AppUpdateService updates_;
    DriverProfileStore profiles_;
    std::unique_ptr<AppGate> gate_;
    // Outlives the engine, which uses it.
    SteppedIncubation incubation_;
    QQmlApplicationEngine engine_;
};

// The application's QML types, for the application and the view tests.
void registerKestrunQmlTypes();

// What the whole application shares, set before its first window: the one supported locale
// (English, United States, so the user's own cannot change how numbers are read or written), the
// Material style and the type. For the application and the view tests.
void prepareKestrunUi();
