#pragma once

#include <QObject>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace pendinganswer {
// Tells the waiters that an answer is in.
class Signal : public QObject {
    Q_OBJECT
public:
    // Delivered from the event loop, so a waiter that asked and answered in one go is suspended
    // before it resumes, and never resumes inside the destructor of whoever answered.
    void deliver() { QMetaObject::invokeMethod(this, &Signal::delivered, Qt::QueuedConnection); }
Q_SIGNALS:
    void delivered();
};
} // namespace pendinganswer

// An answer that coroutines wait for while someone else gives it: a dialog the view shows, a
// platform service, a timer. Copies share one answer. A waiter keeps the shared state alive, so it is
// resumed even when the asker is gone; an asker that goes away gives its fallback answer first.
template <class T> class PendingAnswer {
public:
    PendingAnswer() : state_(std::make_shared<State>()) {}

    bool settled() const { return state_->settled; }

    // The first answer or failure counts; later ones are ignored.
    void give(T value) {
        if (state_->settled)
            return;
        state_->value = std::move(value);
        settle();
    }
    void fail(std::exception_ptr error) {
        if (state_->settled)
            return;
        state_->error = std::move(error);
        settle();
    }

    // The answer, or the failure rethrown.
    QCoro::Task<T> wait() const {
        const std::shared_ptr<State> state = state_;
        if (!state->settled)
            co_await qCoro(&state->signal, &pendinganswer::Signal::delivered);
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy: QCoro 0.8 moves from any non-const lvalue handed to co_return, and the answer
        // is every waiter's.
        const T &answer = *state->value;
        co_return answer;
    }

private:
    struct State {
        pendinganswer::Signal signal;
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
    };

    void settle() {
        state_->settled = true;
        state_->signal.deliver();
    }

    std::shared_ptr<State> state_;
};
