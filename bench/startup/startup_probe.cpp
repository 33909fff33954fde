// Started by startup_bench: brings up the application the way main() does (or, with "minimal", a
// one-label Qt Quick window started the same way), prints "frame <resident kB>" at its first frame
// and exits. With "first-list" it goes on to the first list of offers applied on the search screen
// and prints "list <offers held> <longest event-loop stall in ms since the first frame>" then.
#include "common/build_settings.h"
#include "app/kestrun_driver_app.h"
#include "common/startup_trace.h"
#include "screens/search/search_screen_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <time.h>

namespace {
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Calls `ready` with the window as soon as the engine has made it, so the probe's handlers run
// before the application's own at the first frame (the gate starts there).
template <typename Ready> void whenWindowMade(QQmlApplicationEngine &engine, Ready ready) {
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine,
                     [ready](QObject *object, const QUrl &) {
                         if (auto *window = qobject_cast<QQuickWindow *>(object))
                             ready(window);
                         else
                             std::exit(2);
                     });
}

void reportFirstFrame(QQuickWindow *window) {
    QObject::connect(window, &QQuickWindow::frameSwapped, [] {
        std::printf("frame %ld\n", residentKb());
        std::fflush(stdout);
        std::_Exit(0);
    });
}

// The longest gap between the ticks of a 1 ms timer, less the 1 ms, from the first frame on.
class StallMeter {
public:
    void start() {
        clock_.start();
        ticks_.setTimerType(Qt::PreciseTimer);
        ticks_.setInterval(1);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { tick(); });
        ticks_.start();
    }
    double longestMs() {
        tick();
        return std::max(0.0, longest_ - 1);
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const double cpu = threadCpuMs();
        const double gap = double(now - last_) / 1e6;
        if (gap > 17) {
            // The thread's own share of the stall tells its work from waiting for a core.
            const QByteArray what = "stall of " + QByteArray::number(gap - 1, 'f', 1) + " ms ended, " +
                                    QByteArray::number(cpu - lastCpu_, 'f', 1) + " ms of it on this thread";
            startupMark(what.constData());
        }
        longest_ = std::max(longest_, gap);
        last_ = now;
        lastCpu_ = cpu;
    }
    static double threadCpuMs() {
#ifdef Q_OS_LINUX
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
#else
        return 0;
#endif
    }
    QElapsedTimer clock_;
    QTimer ticks_;
    qint64 last_ = 0;
    double lastCpu_ = 0;
    double longest_ = 0;
};

// Waits for the search screen's first list of matches, then for the frame that draws it.
void reportFirstList(KestrunDriverApp &app, QQuickWindow *window, StallMeter &stalls) {
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&stalls] { stalls.start(); },
                     Qt::SingleShotConnection);
    auto watch = [&app, &stalls, window] {
        SearchScreenState *screen = app.gate().searchScreen();
        if (!screen)
            return;
        QObject::connect(screen, &SearchScreenState::stateChanged, window, [screen, &stalls, window] {
            if (screen->matches().empty())
                return;
            QObject::disconnect(screen, &SearchScreenState::stateChanged, window, nullptr);
            const size_t held = screen->cargoes().size();
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [held, &stalls] {
                    startupMark("list drawn");
                    std::printf("list %zu %.1f\n", held, stalls.longestMs());
                    std::fflush(stdout);
                    std::_Exit(0);
                },
                Qt::SingleShotConnection);
            window->update();
        });
    };
    QObject::connect(&app.gate(), &AppGate::screenChanged, window, watch);
}
} // namespace

int main(int argc, char **argv) {
    startupMark("main");
    QGuiApplication application(argc, argv);
    startupMark("application object");
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "minimal") {
        QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQmlApplicationEngine engine;
        whenWindowMade(engine, reportFirstFrame);
        engine.load(QUrl::fromLocalFile(QStringLiteral(KESTRUN_MINIMAL_QML)));
        return QGuiApplication::exec();
    }
    KestrunDriverAppOptions options = KestrunDriverAppOptions::fromBuild();
    if (argc > 2)
        options.serverBaseUrl = QString::fromLocal8Bit(argv[2]);
    KestrunDriverApp app(options);
    StallMeter stalls;
    whenWindowMade(app.engine(), [&](QQuickWindow *window) {
        if (mode == "first-list")
            reportFirstList(app, window, stalls);
        else
            reportFirstFrame(window);
    });
    if (!app.show())
        return 1;
    return QGuiApplication::exec();
}
