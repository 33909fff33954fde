#include "app/kestrun_driver_app.h"

#include "app/error_reporting.h"

#include <QGuiApplication>

extern void qml_register_types_Kestrun();

void registerKestrunQmlTypes() {
    static const bool registered = [] {
        qml_register_types_Kestrun();
        return true;
    }();
    Q_UNUSED(registered);
}

KestrunDriverApp::KestrunDriverApp() : gate_(std::make_unique<AppGate>(profiles_, client_, updates_)) {
    registerKestrunQmlTypes();
    engine_.addImportPath(QStringLiteral("qrc:/"));
    QObject::connect(&engine_, &QQmlEngine::warnings, [](const QList<QQmlError> &warnings) {
        if (ErrorReporter *reporter = ErrorReporter::instance())
            for (const QQmlError &warning : warnings)
                reporter->captureMessage(warning.toString(), ErrorReporter::Level::Error,
                                         QStringLiteral("qml"));
    });
}

bool KestrunDriverApp::show() {
    engine_.setInitialProperties({{QStringLiteral("gate"), QVariant::fromValue(gate_.get())}});
    engine_.load(QUrl(QStringLiteral("qrc:/Kestrun/app/Main.qml")));
    if (engine_.rootObjects().isEmpty())
        return false;
    gate_->start();
    return true;
}
