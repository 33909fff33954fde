#include "app/kestrun_driver_app.h"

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
}

bool KestrunDriverApp::show() {
    engine_.setInitialProperties({{QStringLiteral("gate"), QVariant::fromValue(gate_.get())}});
    engine_.load(QUrl(QStringLiteral("qrc:/Kestrun/app/Main.qml")));
    if (engine_.rootObjects().isEmpty())
        return false;
    gate_->start();
    return true;
}
