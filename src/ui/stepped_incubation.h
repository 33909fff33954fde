#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>
#include <chrono>

// Builds asynchronously made QML (a screen's Loader with `asynchronous`) in short steps, one per
// pass of the event loop. Qt Quick's own controller works up to 10 ms at a time, plus the object it
// is in the middle of, which on a busy machine held the window for 20 to 30 ms.
class SteppedIncubation : public QObject, public QQmlIncubationController {
public:
    explicit SteppedIncubation(std::chrono::milliseconds step = std::chrono::milliseconds(4),
                               QObject *parent = nullptr);

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    QTimer steps_;
    int stepMs_;
};
