#include "app/error_reporting.h"
#include "app/kestrun_driver_app.h"
#include "common/build_settings.h"
#include "platform/single_instance.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    // One running copy per application folder: a second start brings the first to the front and
    // leaves before it reads or writes any of the application's files.
    SingleInstance instance(SingleInstance::applicationKey());
    if (!instance.claim())
        return 0;
    QGuiApplication::setApplicationName(QString::fromLatin1(buildsettings::windowTitle));
    // The emblem at every size built in (packaging/), for the title bar and the task bar.
    QIcon icon;
    for (const QFileInfo &file : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(file.filePath());
    QGuiApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrun-driver"));
#ifdef Q_OS_WIN
    // The installer closes a running copy for an update and starts it again afterwards; only a
    // program registered here is started again. Never after a crash or a hang: no restart loop.
    RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
#endif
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
