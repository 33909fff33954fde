#include "app/error_reporting.h"
#include "app/kestrun_driver_app.h"
#include "common/build_settings.h"
#include "platform/single_instance.h"

#include <QGuiApplication>

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    // One running copy per application folder: a second start brings the first to the front and
    // leaves before it reads or writes any of the application's files.
    SingleInstance instance(SingleInstance::applicationKey());
    if (!instance.claim())
        return 0;
    QGuiApplication::setApplicationName(QString::fromLatin1(buildsettings::windowTitle));
    // Started only with a configured key; blank means nothing is started, written or sent.
    const std::unique_ptr<ErrorReporter> reporter =
        ErrorReporter::start(buildsettings::errorReportingKeySetting());
    if (reporter)
        reporter->installHandlers();
    KestrunDriverApp app(KestrunDriverAppOptions::fromBuild());
    app.bringToFrontWhenAsked(instance);
    if (!app.show())
        return 1;
    return QGuiApplication::exec();
}
