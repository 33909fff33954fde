#include "common/build_settings.h"
#include "app/error_reporting.h"
#include "app/kestrun_driver_app.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QString::fromLatin1(buildsettings::windowTitle));
    // "Segoe UI" on Windows; elsewhere the font system substitutes a family with Cyrillic.
    QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Started only with a configured key; blank means nothing is started, written or sent.
    const std::unique_ptr<ErrorReporter> reporter =
        ErrorReporter::start(buildsettings::errorReportingKeySetting());
    if (reporter)
        reporter->installHandlers();
    KestrunDriverApp app;
    if (!app.show())
        return 1;
    return QGuiApplication::exec();
}
