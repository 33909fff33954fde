#pragma once

#include <QTimer>
#include <chrono>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

// Waits on the event loop for at least `duration`. Qt's default coarse timers may fire up to 5 %
// early; retry waits are promised at their full length.
inline QCoro::Task<> sleepAtLeast(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await &timer;
}
