#pragma once

#include <QThreadPool>
#include <memory>
#include <type_traits>

// Frees a large value (a feed's tens of thousands of records) on a worker thread, so the event loop
// does not stall while they go. The value must own nothing that only this thread may touch.
template <class T> void releaseInBackground(T &&value) {
    static_assert(!std::is_lvalue_reference_v<T>, "the value is handed over, not shared");
    auto held = std::make_shared<T>(std::move(value));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}
