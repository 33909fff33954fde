/*
 * Builds a complete app gate in a temporary directory against a loopback test service, for the
 * account and feedback screen tests. The constructor first installs a handler that answers by
 * request path. It then saves the given profile to the store's file, and only after that creates
 * the client, update and gate objects, so the gate finds a registered profile when it starts.
 * Tests call ready() before making any screen, may replace the reply fields at any time because
 * the handler reads them on each request, and read back what was sent with sent().
 */
#pragma once

// A gate with a registered profile over the real client service, against a scripted loopback
// service: what the account and feedback screens are made from. The URL launcher is the fake one
// the gate hands to every screen.

#include "../services/test_service.h"
#include "../support/await_task.h"
#include "../support/fake_platform.h"
#include "app/app_gate.h"
#include "services/app_update_service.h"
#include "services/client_service.h"
#include "services/driver_profile_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

namespace accountfixture {

using Reply = TestService::Reply;

// A registered private-person driver profile; the default for Gate and Screen, and the base that
// company() alters.
inline DriverProfile person() {
    DriverProfile::Fields f;
    f.registered = true;
    f.role = u"Водитель"_qs;
    f.entityType = u"Физическое лицо"_qs;
    f.name = u"Алишер"_qs;
    f.surname = u"Каримов"_qs;
    f.primaryPhone = u"+998 90 123 45 67"_qs;
    f.vehicleType = u"Тент"_qs;
    f.maxPayloadTons = 22;
    f.maxVolumeCubicMeters = 86;
    return DriverProfile(f);
}

inline DriverProfile company() {
    // Starts from every field of person(), so only role, entity type, company name and phone
    // differ between the two profiles.
    DriverProfile::Fields f = person().fields();
    f.role = u"Транспортная компания"_qs;
    f.entityType = u"Юридическое лицо"_qs;
    f.companyName = u"ООО «Шарк Транс»"_qs;
    f.primaryPhone = u"+998 71 200 00 01"_qs;
    return DriverProfile(f);
}

struct Gate {
    QTemporaryDir dir;
    TestService service;
    // What the account calls answer; each test changes what it needs.
    Reply deleteReply{.body = R"({"deleted":true})"};
    Reply feedbackReply{.body = R"({"saved":true})"};
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    std::unique_ptr<DriverProfileStore> profiles;
    std::unique_ptr<ClientService> client;
    std::unique_ptr<AppUpdateService> updates;
    std::unique_ptr<AppGate> gate;

    explicit Gate(const DriverProfile &profile = person()) {
        // The handler captures this and returns the reply members by value when a request arrives,
        // so a test's change to deleteReply or feedbackReply affects the next request; any other
        // path gets a generic ok body.
        service.setHandler([this](const TestService::Request &r) {
            if (r.path == u"/api/v1/clients/delete")
                return deleteReply;
            if (r.path == u"/api/v1/clients/feedback")
                return feedbackReply;
            if (r.path == u"/api/v1/app-update")
                return Reply{.body = R"({"updateAvailable":false})"};
            if (r.path == u"/api/v1/cargoes")
                return Reply{.body = R"({"cargoes":[],"updatedAt":"2026-12-16T10:00:00Z"})"};
            return Reply{.body = R"({"ok":true})"};
        });
        profiles = std::make_unique<DriverProfileStore>(profileFile());
        // The profile must be on disk before the gate is built; awaitTask blocks until the save
        // finishes.
        awaitTask(profiles->save(profile));
        // A fixed device id, so the identity handed to the client service and the gate is the same
        // in every run.
        const DeviceIdentity identity([]() -> QCoro::Task<QString> { co_return u"account-test-machine"_qs; });
        ClientServiceOptions clientOptions;
        clientOptions.baseUrl = service.baseUrl().toString();
        // Every file lives in dir, which is removed with the Gate, so no test sees another test's
        // marker, profile or cargo cache.
        clientOptions.markerFile = dir.filePath(u"marker.json"_qs);
        client = std::make_unique<ClientService>(identity, clientOptions);
        AppUpdateServiceOptions updateOptions;
        updateOptions.baseUrl = service.baseUrl().toString();
        updates = std::make_unique<AppUpdateService>(updateOptions);
        SearchScreenOptions searchOptions;
        searchOptions.cargoStore.baseUrl = service.baseUrl().toString();
        searchOptions.cargoStore.cacheFile = dir.filePath(u"live_cargoes_cache.json"_qs);
        searchOptions.geolocation = std::make_shared<FakeGeolocation>();
        searchOptions.urlLauncher = launcher;
        // Members are destroyed in reverse order of declaration, so gate goes before the store and
        // services passed to it here.
        gate = std::make_unique<AppGate>(*profiles, *client, *updates, identity, std::chrono::hours(1),
                                         searchOptions);
    }
    // Starts the gate and waits until it shows the search screen.
    bool ready() {
        gate->start();
        // Returns false if the search screen does not appear within 5000 ms; callers then build no
        // screens.
        return QTest::qWaitFor([this] { return gate->screen() == AppGate::Screen::Search; }, 5000);
    }
    QString profileFile() const { return dir.filePath(u"driver_profile.json"_qs); }
    // The bodies of the requests sent to `path`, in order.
    QList<QJsonObject> sent(const QString &path) const {
        QList<QJsonObject> bodies;
        // A body that is not a JSON object parses to an empty QJsonObject, so it still counts in
        // the returned list.
        for (const auto &request : service.requests())
            if (request.path == path)
                bodies.append(QJsonDocument::fromJson(request.body).object());
        return bodies;
    }
};

} // namespace accountfixture
