#include "common/startup_trace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#ifdef Q_OS_LINUX
#include <time.h>
#endif

// Debug messages are off unless asked for.
Q_LOGGING_CATEGORY(lcStartup, "kestrun.startup", QtInfoMsg)

namespace {
// Started while the program's statics are made, before main().
const QElapsedTimer &sinceLoad() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock;
}
[[maybe_unused]] const QElapsedTimer &startedEarly = sinceLoad();
} // namespace

void startupMark(const char *what) {
    if (!lcStartup().isDebugEnabled())
        return;
    // The thread's own processor time tells work from waiting for a core.
    double cpuMs = -1;
#ifdef Q_OS_LINUX
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        cpuMs = double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
#endif
    qCDebug(lcStartup, "%8.1f ms (thread cpu %7.1f ms) %s%s", double(sinceLoad().nsecsElapsed()) / 1e6, cpuMs,
            what,
            QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()
                ? " (worker)"
                : "");
}
