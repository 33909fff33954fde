#include "app/error_reporting.h"
#include "app/kestrun_driver_app.h"
#include "common/build_settings.h"

#include <QGuiApplication>

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QString::fromLatin1(buildsettings::windowTitle));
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
