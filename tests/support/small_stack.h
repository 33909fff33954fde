#pragma once

#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <memory>

// Runs `work` on a thread of its own whose stack is 1 MB, the default of a Windows main thread, while
// this thread keeps serving its events (a loopback service living here still answers). `work` gets
// an event dispatcher, so it may await tasks; it must catch what it throws. A recursion that follows
// the nesting of outside data crashes the test here instead of passing on Linux's larger stacks.
template <class Work> void runOnSmallStack(Work work) {
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->setStackSize(1 << 20);
    thread->start();
    const auto joined = qScopeGuard([&] { thread->wait(); });
    QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 30000);
}

// JSON text of `depth` arrays, one inside the other.
inline QByteArray nestedArrays(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}
