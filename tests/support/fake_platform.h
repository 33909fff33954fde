#pragma once

// Platform layers whose answers a test decides: the geolocation and the URL launcher.

#include "common/errors.h"
#include "common/pending_answer.h"
#include "platform/geolocation.h"
#include "platform/url_launcher.h"

#include <QList>
#include <QUrl>
#include <chrono>

class FakeGeolocation final : public Geolocation {
public:
    enum class PositionMode {
        Answer, // the position at once
        Fail,   // a failure of the source at once
        Hold,   // nothing until answer() or fail()
    };

    bool servicesOn = true;
    LocationPermission permission = LocationPermission::Granted;
    // What the system answers when asked; becomes the permission.
    LocationPermission permissionAfterRequest = LocationPermission::Granted;
    PositionMode positionMode = PositionMode::Answer;
    GeoPosition position{41.2995, 69.2401}; // Ташкент as the city directory places it

    int permissionRequests = 0;
    QList<std::chrono::milliseconds> positionRequests;

    QCoro::Task<bool> isLocationServiceEnabled() override { co_return servicesOn; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return permission; }
    QCoro::Task<LocationPermission> requestPermission() override {
        ++permissionRequests;
        permission = permissionAfterRequest;
        co_return permission;
    }

    void answer(GeoPosition where) { positionFound(where); }
    void fail() { positionFailed(QStringLiteral("No fix")); }

protected:
    void startPositionRequest(std::chrono::milliseconds timeLimit) override {
        positionRequests.append(timeLimit);
        if (positionMode == PositionMode::Answer)
            positionFound(position);
        else if (positionMode == PositionMode::Fail)
            fail();
    }
};

class FakeUrlLauncher final : public UrlLauncher {
public:
    enum class Mode { Open, Refuse, Throw, Hold };
    Mode mode = Mode::Open;
    QList<QUrl> asked;

    QCoro::Task<bool> openUrl(QUrl url) override {
        asked.append(url);
        if (mode == Mode::Throw)
            throw StateError(QStringLiteral("No handler"));
        if (mode == Mode::Hold) {
            // Answers when the test calls finish(); the launcher is still working until then.
            const PendingAnswer<bool> answer = held;
            co_return co_await answer.wait();
        }
        co_return mode == Mode::Open;
    }
    void finish(bool opened) {
        held.give(opened);
        held = PendingAnswer<bool>();
    }
    PendingAnswer<bool> held;
};
