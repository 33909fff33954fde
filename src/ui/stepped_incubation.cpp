#include "ui/stepped_incubation.h"

SteppedIncubation::SteppedIncubation(std::chrono::milliseconds step, QObject *parent)
    : QObject(parent), stepMs_(int(step.count())) {
    // A zero timer runs after the events already waiting (input, frames, the network), so each step
    // lets them in first.
    steps_.setInterval(0);
    QObject::connect(&steps_, &QTimer::timeout, this, [this] { incubateFor(stepMs_); });
}

// Told whenever the count changes, down to 0 too: the steps run exactly while there is work.
void SteppedIncubation::incubatingObjectCountChanged(int count) {
    if (count > 0 && !steps_.isActive())
        steps_.start();
    else if (count == 0)
        steps_.stop();
}
