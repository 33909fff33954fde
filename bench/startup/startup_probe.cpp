// Started by startup_bench: brings up the application the way main() does (or, with "minimal", a
// one-label Qt Quick window started the same way), prints "frame <resident kB>" at its first frame
// and exits.
#include "common/build_settings.h"
#include "app/kestrun_driver_app.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>
#include <memory>

namespace {
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void reportFirstFrame(QQmlApplicationEngine &engine) {
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        std::exit(2);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        std::printf("frame %ld\n", residentKb());
        std::fflush(stdout);
        std::_Exit(0);
    });
}
} // namespace

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (argc > 1 && QByteArray(argv[1]) == "minimal") {
        QQmlApplicationEngine engine;
        engine.load(QUrl::fromLocalFile(QStringLiteral(KESTRUN_MINIMAL_QML)));
        reportFirstFrame(engine);
        return QGuiApplication::exec();
    }
    KestrunDriverApp app(KestrunDriverAppOptions::fromBuild());
    if (!app.show())
        return 1;
    reportFirstFrame(app.engine());
    return QGuiApplication::exec();
}
