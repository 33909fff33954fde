#include "app/kestrun_driver_app.h"

#include "app/error_reporting.h"
#include "common/startup_trace.h"
#include "platform/geolocation.h"
#include "platform/single_instance.h"
#include "platform/url_launcher.h"
#include "ui/accessible_controls.h"

#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

extern void qml_register_types_Kestrun();

void registerKestrunQmlTypes() {
    static const bool registered = [] {
        qml_register_types_Kestrun();
        return true;
    }();
    Q_UNUSED(registered);
}

void prepareKestrunUi() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // "Segoe UI" on Windows; elsewhere the font system substitutes a family with Cyrillic.
    QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
    installAccessibleControls();
}

KestrunDriverAppOptions KestrunDriverAppOptions::fromBuild() {
    KestrunDriverAppOptions options;
    options.serverBaseUrl = buildsettings::serverBaseUrlSetting();
    options.positionSource = PlatformGeolocation::fromEnvironment();
    return options;
}

namespace {
QString baseUrlOf(const KestrunDriverAppOptions &options) {
    return buildsettings::serverBaseUrlFrom(options.serverBaseUrl);
}

ClientServiceOptions clientOptions(const KestrunDriverAppOptions &options) {
    ClientServiceOptions client;
    client.baseUrl = baseUrlOf(options);
    return client;
}

AppUpdateServiceOptions updateOptions(const KestrunDriverAppOptions &options) {
    AppUpdateServiceOptions updates;
    updates.baseUrl = baseUrlOf(options);
    return updates;
}

// One position source and one URL launcher for the whole run, shared by every search screen.
SearchScreenOptions searchOptions(const KestrunDriverAppOptions &options) {
    SearchScreenOptions search;
    search.cargoStore.baseUrl = baseUrlOf(options);
    search.reloadPeriod = options.feedReloadPeriod;
    search.geolocation =
        options.positionSource ? options.positionSource : std::make_shared<PlatformGeolocation>();
    search.urlLauncher = std::make_shared<SystemUrlLauncher>();
    return search;
}
} // namespace

KestrunDriverApp::KestrunDriverApp(const KestrunDriverAppOptions &options)
    : client_(DeviceIdentity(), clientOptions(options)), updates_(updateOptions(options)),
      gate_(std::make_unique<AppGate>(profiles_, client_, updates_, DeviceIdentity(),
                                      options.updateCheckPeriod, searchOptions(options))) {
    startupMark("application made");
    prepareKestrunUi();
    registerKestrunQmlTypes();
    engine_.addImportPath(QStringLiteral("qrc:/"));
    // Set before the window is made, which would otherwise give the engine its own.
    engine_.setIncubationController(&incubation_);
    QObject::connect(&engine_, &QQmlEngine::warnings, [](const QList<QQmlError> &warnings) {
        if (ErrorReporter *reporter = ErrorReporter::instance())
            for (const QQmlError &warning : warnings)
                reporter->captureMessage(warning.toString(), ErrorReporter::Level::Error,
                                         QStringLiteral("qml"));
    });
}

bool KestrunDriverApp::show() {
    // On a worker while the window is made: a registered driver's saved offers are then ready by
    // the time the search screen is up.
    gate_->readSavedCopyAhead();
    engine_.setInitialProperties({{QStringLiteral("gate"), QVariant::fromValue(gate_.get())}});
    startupMark("window loading");
    engine_.load(QUrl(QStringLiteral("qrc:/Kestrun/app/Main.qml")));
    startupMark("window loaded");
    auto *window = qobject_cast<QQuickWindow *>(engine_.rootObjects().value(0));
    if (!window)
        return false;
    // The gate starts once it is on screen: its first requests load network and TLS plugins, which
    // would otherwise hold back the first frame. A window that draws nothing (started minimised)
    // must not keep it waiting, hence the timer.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, gate_.get(),
        [gate = gate_.get()] {
            startupMark("first frame");
            gate->start();
        },
        Qt::SingleShotConnection);
    QTimer::singleShot(2000, gate_.get(), [gate = gate_.get()] { gate->start(); });
    return true;
}

void KestrunDriverApp::bringToFrontWhenAsked(SingleInstance &instance) {
    QObject::connect(&instance, &SingleInstance::activationRequested, gate_.get(),
                     [this] { bringToFront(); });
}

void KestrunDriverApp::bringToFront() {
    auto *window = qobject_cast<QQuickWindow *>(engine_.rootObjects().value(0));
    if (!window)
        return;
    // Restored from the task bar to the size it had (a maximised window stays maximised).
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    if (!window->isVisible())
        window->setVisible(true);
    window->raise();
    window->requestActivate();
}
