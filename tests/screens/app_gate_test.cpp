// The gate's rules with the real services against a scripted loopback service.
#include "../services/test_service.h"
#include "../support/await_task.h"
#include "../support/fake_platform.h"
#include "../unit/cargo_fixtures.h"
#include "app/app_gate.h"
#include "app/error_reporting.h"
#include "app/kestrun_driver_app.h"
#include "services/app_update_service.h"
#include "services/client_service.h"
#include "services/driver_profile_store.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <qcoro/qcorotimer.h>

using namespace std::chrono;
using Reply = TestService::Reply;
using Screen = AppGate::Screen;

namespace {
const QByteArray offer = R"({"updateAvailable":true,"platform":"windows","currentVersion":"1.0.16",
    "latestVersion":"1.0.17","downloadUrl":"/d/setup.exe","sha256":"00","sizeBytes":1})";
const QByteArray noOffer = R"({"updateAvailable":false})";

// Builds a profile whose registered flag and primary phone vary while every other field is fixed,
// so two calls with the same arguments compare equal; registrationThenDeletion relies on that when
// it compares the loaded profile with a fresh one.
DriverProfile profile(bool registered, const QString &phone = u"+998 90 123 45 67"_qs) {
    DriverProfile::Fields f;
    f.registered = registered;
    f.role = u"Водитель"_qs;
    f.primaryPhone = phone;
    return DriverProfile(u"Алишер"_qs, u"Все"_qs, 22, 86, f);
}

// Wires the real profile store, client service, update service and gate to one loopback
// TestService inside a temporary directory. The handler and identity lambdas capture this and read
// the fields at call time, so a test can change updateReply, updateDelay, machineDelay or
// machineId after construction and the next request or lookup sees the new value.
struct Fixture {
    TestService service;
    QTemporaryDir dir;
    // The update endpoint answers with this body; switching it between offer and noOffer and
    // checking again is how tests raise or withdraw an update.
    QByteArray updateReply = noOffer;
    // Delays only the app-update answer, which lets a test observe a check still in flight.
    milliseconds updateDelay{0};
    // Delays the machine identifier lookup, holding the gate in its loading state while other
    // answers arrive.
    milliseconds machineDelay{0};
    QString machineId = u"gate-test-machine"_qs; // empty: the machine has none
    // Every request path in arrival order, plus "started" when the installer would have been
    // launched; count() and filter() over it are the tests' view of what the gate sent.
    QList<QString> calls;
    // Members are destroyed in reverse order of declaration, so the gate, declared last, goes
    // before the store and services it was built from, and the TestService, declared first,
    // outlives them all.
    std::unique_ptr<DriverProfileStore> profiles;
    std::unique_ptr<ClientService> client;
    std::unique_ptr<AppUpdateService> updates;
    // Shared with the search screen options, so the test can read which URLs the screens asked to
    // open.
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    std::unique_ptr<AppGate> gate;

    Fixture() {
        // Routes by path only; anything unmatched, telemetry included, gets the generic ok body.
        service.setHandler([this](const TestService::Request &r) {
            calls.append(r.path);
            if (r.path == u"/api/v1/app-update")
                return Reply{.body = updateReply, .delay = updateDelay};
            if (r.path == u"/api/v1/clients/register")
                return Reply{.body = "{}"};
            if (r.path == u"/api/v1/clients/delete")
                return Reply{.body = R"({"deleted":true})"};
            return Reply{.body = R"({"ok":true})"};
        });
        profiles = std::make_unique<DriverProfileStore>(profileFile());
        // The same identity object is handed to both the client service and the gate.
        const DeviceIdentity identity([this]() -> QCoro::Task<QString> {
            // Read before the wait: the lambda may be gone when the wait ends.
            const QString id = machineId;
            // A zero delay skips the sleep entirely, so the identifier is returned without waiting
            // on a timer.
            if (const milliseconds delay = machineDelay; delay.count())
                co_await QCoro::sleepFor(delay);
            co_return id;
        });
        ClientServiceOptions clientOptions;
        clientOptions.baseUrl = service.baseUrl().toString();
        clientOptions.markerFile = dir.filePath(u"marker.json"_qs);
        client = std::make_unique<ClientService>(identity, clientOptions);
        AppUpdateServiceOptions updateOptions;
        updateOptions.baseUrl = service.baseUrl().toString();
        // Replaces the real installer launch, so no process is started; the call is only recorded
        // in calls.
        updateOptions.startInstaller = [this](const QString &, const QStringList &) {
            calls.append(u"started"_qs);
        };
        updates = std::make_unique<AppUpdateService>(updateOptions);
        SearchScreenOptions searchOptions;
        searchOptions.cargoStore.baseUrl = service.baseUrl().toString();
        searchOptions.cargoStore.cacheFile = dir.filePath(u"live_cargoes_cache.json"_qs);
        searchOptions.geolocation = std::make_shared<FakeGeolocation>();
        searchOptions.urlLauncher = launcher;
        // A 100000 ms interval keeps the periodic check from firing inside any test here;
        // timerChecksPeriodically builds its own gate with a short interval for that.
        gate = std::make_unique<AppGate>(*profiles, *client, *updates, identity, milliseconds(100000),
                                         searchOptions);
    }
    QString profileFile() const { return dir.filePath(u"driver_profile.json"_qs); }
    // Blocks until the save has finished, so the file is on disk before the gate's start reads it.
    void store(const DriverProfile &p) { awaitTask(profiles->save(p)); }
    // Converts the qsizetype count to int so it compares against plain int literals.
    int count(const QString &path) const { return int(calls.count(path)); }
};
} // namespace

class AppGateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Three separate fixtures: no profile and an unregistered profile both end on Registration; a
    // registered one passes through Loading while the 200 ms identifier wait runs, then reaches
    // Search.
    void screensByTheRules() {
        {
            Fixture f;
            f.gate->start();
            QTRY_COMPARE(f.gate->screen(), Screen::Registration); // no profile
        }
        {
            Fixture f;
            f.store(profile(false));
            f.gate->start();
            QTRY_COMPARE(f.gate->screen(), Screen::Registration);
        }
        {
            Fixture f;
            f.store(profile(true));
            f.machineDelay = milliseconds(200);
            f.gate->start();
            // Checked at once, with no retry loop, while machineDelay still holds the identifier
            // back.
            QCOMPARE(f.gate->screen(), Screen::Loading);
            QTRY_COMPARE(f.gate->screen(), Screen::Search);
            QCOMPARE(f.gate->clientIdText().size(), 24);
            QTRY_COMPARE(f.count(u"/api/v1/telemetry/first-launch"_qs), 1);
            // A second start after the first has finished must send nothing new.
            f.gate->start(); // once only
            QTest::qWait(100);
            // The total of 2 is one first-launch report plus one update check, so neither was
            // repeated by the second start.
            QCOMPARE(f.count(u"/api/v1/telemetry/first-launch"_qs) + f.count(u"/api/v1/app-update"_qs), 2);
        }
    }

    // The copy read before the window is up goes to the first search screen, which shows it while
    // its first load runs (the file rewritten since is not read again); when the start shows another
    // screen, the read is let go.
    void copyReadAheadGoesToTheSearchScreen_data() {
        QTest::addColumn<bool>("registered");
        QTest::newRow("registered") << true;
        QTest::newRow("newcomer") << false;
    }
    // Writes a copy holding cargo id 1, reads it ahead, keeps only a weak pointer to the decoded
    // cargo, then rewrites the file with id 2; the cargo the search screen later shows must be
    // that same object, not a fresh read of the file.
    void copyReadAheadGoesToTheSearchScreen() {
        QFETCH(bool, registered);
        Fixture f;
        f.store(profile(registered));
        const QString copyFile = f.dir.filePath(u"live_cargoes_cache.json"_qs);
        const auto writeCopy = [&](qint64 id) {
            QJsonObject offer = fixtures::offer();
            offer.insert(u"id"_qs, id);
            QFile file(copyFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(QJsonObject{{u"updatedAt"_qs, u"2026-12-16T08:00:00Z"_qs},
                                                 {u"cargoes"_qs, QJsonArray{offer}}})
                           .toJson(QJsonDocument::Compact));
        };
        writeCopy(1);
        f.gate->readSavedCopyAhead();
        QVERIFY(f.gate->copyReadAhead());
        QFuture<std::shared_ptr<const DecodedFeed>> read = *f.gate->copyReadAhead();
        read.waitForFinished();
        // A weak pointer keeps the test from holding the cargo alive, so its expiry can show that
        // the gate let the read go.
        std::weak_ptr<const Cargo> readAhead = read.result()->cargoes.at(0);
        // Dropping the local future removes the test's own reference to the decoded feed.
        read = {};
        writeCopy(2);
        f.gate->start();
        QTRY_VERIFY(!f.gate->gateLoading());
        // Once the start has settled, the gate no longer holds the read ahead, whichever screen it
        // chose.
        QVERIFY(!f.gate->copyReadAhead());
        if (!registered) {
            QCOMPARE(f.gate->screen(), Screen::Registration);
            // A newcomer sees Registration, so the read-ahead feed is released; QTRY waits on the
            // event loop until it is.
            QTRY_VERIFY(readAhead.expired());
            return;
        }
        SearchScreenState *screen = f.gate->searchScreen();
        QVERIFY(screen);
        // The screen's first load runs only after start and the first-frame notice, and it shows
        // the copy handed over while it runs.
        screen->start();
        screen->firstFrameShown();
        QTRY_VERIFY(!screen->loadingCargoes());
        QVERIFY(screen->fromCache());
        QCOMPARE(screen->cargoes().size(), size_t(1));
        // Pointer equality proves this is the object decoded before the file was rewritten with id
        // 2.
        QCOMPARE(screen->cargoes().front(), readAhead.lock());
    }

    void updateComesFirstAndWithdraws() {
        Fixture f;
        f.store(profile(true));
        // The 400 ms identifier wait keeps the profile reading long enough for the offer, answered
        // at once, to be shown first.
        f.machineDelay = milliseconds(400);
        f.updateReply = offer;
        QSignalSpy changes(f.gate.get(), &AppGate::screenChanged);
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::Update);
        QVERIFY(f.gate->gateLoading()); // shown while the profile is still being read
        QVERIFY(f.gate->updateScreen());
        // A QPointer turns null when the controller is destroyed, which the test observes after
        // the offer is withdrawn.
        QPointer<AppUpdateScreenController> screen = f.gate->updateScreen();
        QTRY_VERIFY(!f.gate->gateLoading());
        QCOMPARE(f.gate->screen(), Screen::Update);
        QVERIFY(!f.gate->searchScreen()); // hidden by the update, the search screen is not made

        f.updateReply = noOffer;
        // The check is awaited directly; with noOffer it withdraws the update and the gate falls
        // through to Search in the same call.
        awaitTask(f.gate->_checkForUpdate());
        QCOMPARE(f.gate->screen(), Screen::Search);
        QVERIFY(!f.gate->updateScreen());
        QTRY_VERIFY(!screen); // the update screen went with its controller
        // The account button of the search screen reaches the gate.
        QPointer<SearchScreenState> search = f.gate->searchScreen();
        QVERIFY(search);
        QSignalSpy accountAsked(f.gate.get(), &AppGate::accountRequested);
        // The search screen's account action must raise the gate's accountRequested signal.
        search->openAccount();
        QCOMPARE(accountAsked.count(), 1);

        // A failed check keeps what was offered, and passes its failure on.
        f.updateReply = offer;
        // Brings the offer back first, so the failing check below starts from the Update screen.
        awaitTask(f.gate->_checkForUpdate());
        f.updateReply = "<html>";
        // The reply is not JSON, so the check throws; the offer already on screen is kept, and
        // checkingUpdate is cleared despite the throw.
        QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(f.gate->_checkForUpdate()));
        QCOMPARE(f.gate->screen(), Screen::Update);
        QVERIFY(!f.gate->checkingUpdate());
        // The search screen gave way with all its state; a new one comes when the update goes.
        QVERIFY(!f.gate->searchScreen());
        // The search screen made before the offer is destroyed, not hidden; QTRY waits on the
        // event loop until the pointer is null.
        QTRY_VERIFY(!search);
        f.updateReply = noOffer;
        awaitTask(f.gate->_checkForUpdate());
        QVERIFY(f.gate->searchScreen());
    }

    // Nobody waits for the checks of the start, the timer and the return to the foreground: their
    // failures go to the error reports, readably named, and the same failure again is not resent.
    void unattendedCheckFailuresAreReportedOnce() {
        Fixture f;
        f.updateReply = "<html>";
        ErrorReporterOptions options;
        options.crashFile = f.dir.filePath(u"crash_report.json"_qs);
        // The reporter posts to the same loopback service, so its envelopes show up in calls under
        // /api/42/envelope/.
        auto reporter =
            ErrorReporter::start(u"http://key@127.0.0.1:%1/42"_qs.arg(f.service.baseUrl().port()), options);
        QVERIFY(reporter);
        f.gate->start();
        // The start's own check fails on the non-JSON reply, producing exactly one report.
        QTRY_COMPARE(f.count(u"/api/42/envelope/"_qs), 1);
        // Emitting the application state signal by hand acts as a return to the foreground, which
        // sends a second check that fails the same way.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(f.count(u"/api/v1/app-update"_qs), 2);
        QTRY_VERIFY(!f.gate->checkingUpdate());
        // Flushing pushes out any report still pending, so the count of 1 shows the repeated
        // failure was not sent again.
        awaitTask(reporter->flush());
        QCOMPARE(f.count(u"/api/42/envelope/"_qs), 1);

        QByteArray envelope;
        for (const auto &request : f.service.requests())
            if (request.path == u"/api/42/envelope/")
                envelope = request.body;
        // The body is newline-separated: envelope header, item header, then the event JSON on the
        // third line.
        const QJsonObject event = QJsonDocument::fromJson(envelope.split('\n').value(2)).object();
        QCOMPARE(event[u"logger"].toString(), u"update check"_qs);
        QCOMPARE(event[u"exception"][u"values"][0][u"type"].toString(), u"JsonSyntaxError"_qs);
    }

    void oneCheckAtATime() {
        Fixture f;
        // A 300 ms answer keeps the start's check in flight while the explicit check and the
        // foreground signal arrive.
        f.updateDelay = milliseconds(300);
        f.gate->start();
        QVERIFY(f.gate->checkingUpdate());
        // Started while the first check is still pending; its task is not awaited.
        f.gate->_checkForUpdate();
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(!f.gate->checkingUpdate());
        // Only one request went out for the three triggers.
        QCOMPARE(f.count(u"/api/v1/app-update"_qs), 1);
        // Back to the foreground: one more check; other states do nothing.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(f.count(u"/api/v1/app-update"_qs), 2);
    }

    // Builds its own gate with a 100 ms interval and a service answering noOffer everywhere. Over
    // 450 ms the start's check plus timer ticks near 100, 200, 300 and 400 ms give about five
    // checks; 4 to 6 leaves room for timer drift.
    void timerChecksPeriodically() {
        TestService service;
        service.setHandler([](const TestService::Request &) { return Reply{.body = noOffer}; });
        QTemporaryDir dir;
        DriverProfileStore profiles(dir.filePath(u"p.json"_qs));
        ClientServiceOptions clientOptions;
        clientOptions.baseUrl = service.baseUrl().toString();
        clientOptions.markerFile = dir.filePath(u"m.json"_qs);
        ClientService client(DeviceIdentity([]() -> QCoro::Task<QString> { co_return u"m"_qs; }),
                             clientOptions);
        AppUpdateServiceOptions updateOptions;
        updateOptions.baseUrl = clientOptions.baseUrl;
        AppUpdateService updates(updateOptions);
        // The gate gets a default DeviceIdentity and no search options, unlike the fixture.
        AppGate gate(profiles, client, updates, DeviceIdentity(), milliseconds(100));
        gate.start();
        QTest::qWait(450);
        int checks = 0;
        for (const auto &request : service.requests())
            checks += request.path == u"/api/v1/app-update";
        QVERIFY2(checks >= 4 && checks <= 6, qPrintable(QString::number(checks)));
    }

    void registrationThenDeletion() {
        Fixture f;
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::Registration);
        // No verification token is passed, and the registration body must then carry no
        // verificationToken key.
        awaitTask(f.gate->_completeRegistration(profile(true), std::nullopt));
        // Filtering on "/clients/" leaves out the update checks and telemetry sent around the
        // registration.
        QCOMPARE(f.calls.filter(u"/clients/"_qs), QList<QString>{u"/api/v1/clients/register"_qs});
        // Update checks may come in between on a slow machine: find the registration itself.
        const auto &requests = f.service.requests();
        const auto registration = std::find_if(requests.cbegin(), requests.cend(), [](const auto &request) {
            return request.path == u"/api/v1/clients/register";
        });
        QVERIFY(registration != requests.cend());
        QVERIFY(!registration->body.contains("verificationToken"));
        // The stored profile equals the one handed to the gate.
        QCOMPARE(*awaitTask(f.profiles->load()), profile(true));
        QCOMPARE(f.gate->screen(), Screen::Search);
        QSignalSpy account(f.gate.get(), &AppGate::accountRequested);
        // _openAccount succeeds and signals only while a registered profile is active; after
        // deletion it returns false.
        QVERIFY(f.gate->_openAccount());
        QCOMPARE(account.count(), 1);

        // Deletion sends the delete request, removes the profile file and returns to Registration.
        awaitTask(f.gate->_deleteAccount());
        QCOMPARE(f.calls.filter(u"/clients/"_qs).last(), u"/api/v1/clients/delete"_qs);
        QVERIFY(!QFile::exists(f.profileFile()));
        QCOMPARE(f.gate->screen(), Screen::Registration);
        QVERIFY(!f.gate->_openAccount());
    }

    // The registration screen the gate shows completes through the gate: the verified client is
    // registered with its token, the profile stored, and the search screen takes over.
    void registrationScreenHandsOverToSearch() {
        Fixture f;
        // The phone verification start answers with a challenge and the confirm answers with a
        // token, so the screen needs two submits.
        f.service.setHandler([](const TestService::Request &r) {
            if (r.path == u"/api/v1/clients/phone-verification/start")
                return Reply{.body = R"({"verificationRequired":true,"challengeId":"c1","resendAfter":60})"};
            if (r.path == u"/api/v1/clients/phone-verification/confirm")
                return Reply{.body = R"({"verificationRequired":true,"verificationToken":"tok-5"})"};
            if (r.path == u"/api/v1/clients/register")
                return Reply{.body = "{}"};
            return Reply{.body = noOffer};
        });
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::Registration);
        QPointer<RegistrationScreenState> screen = f.gate->registrationScreen();
        QVERIFY(screen);
        QVERIFY(!f.gate->searchScreen());
        screen->openPrivacyPolicy(); // through the launcher the gate holds for the run
        QTRY_COMPARE(f.launcher->asked.size(), 1);

        screen->chooseRole(u"Логист"_qs);
        screen->chooseEntityType(u"Физическое лицо"_qs);
        for (const char *key : {"surname", "name", "patronymic"})
            screen->setField(QString::fromLatin1(key), u"Каримов"_qs);
        screen->setField(u"phone1"_qs, u"+998 90 123 45 67"_qs);
        // The first submit starts verification; the challenge appears once that answer arrives.
        screen->submit();
        QTRY_VERIFY(screen->hasChallenge());
        screen->setCodeField(u"123456"_qs);
        // The second submit sends the code; the token from the confirm is passed on to the
        // registration request.
        screen->submit();
        QTRY_COMPARE(f.gate->screen(), Screen::Search);
        QVERIFY(f.gate->searchScreen());
        QVERIFY(!f.gate->registrationScreen());
        QTRY_VERIFY(!screen); // discarded once its own request has settled
        const auto &requests = f.service.requests();
        const auto registration = std::find_if(requests.cbegin(), requests.cend(), [](const auto &request) {
            return request.path == u"/api/v1/clients/register";
        });
        QVERIFY(registration != requests.cend());
        // The registration body carries the token the confirm returned.
        QCOMPARE(
            QJsonDocument::fromJson(registration->body).object().value(u"verificationToken"_qs).toString(),
            u"tok-5"_qs);
        const std::optional<DriverProfile> stored = awaitTask(f.profiles->load());
        QVERIFY(stored && stored->registered());
        QCOMPARE(stored->role(), u"Логист"_qs);
        QCOMPARE(stored->primaryPhone(), u"+998 90 123 45 67"_qs);
    }

    void failedRegistrationSavesNothing() {
        Fixture f;
        f.service.setHandler([](const TestService::Request &r) {
            // The register call answers 409 with an error body; every other path answers noOffer.
            return r.path == u"/api/v1/clients/register"
                       ? Reply{.status = 409, .body = R"({"error":"Занято"})"}
                       : Reply{.body = noOffer};
        });
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::Registration);
        // The client error reaches the caller, no profile file is written, and the gate stays on
        // Registration.
        QVERIFY_THROWS_EXCEPTION(ClientServiceException,
                                 awaitTask(f.gate->_completeRegistration(profile(true), u"t"_qs)));
        QVERIFY(!QFile::exists(f.profileFile()));
        QCOMPARE(f.gate->screen(), Screen::Registration);
    }

    void installation() {
        Fixture f;
        // With no offer held, installing sends no download request.
        awaitTask(f.gate->_installUpdate()); // nothing offered: nothing done
        QVERIFY(!f.calls.contains(u"/d/setup.exe"_qs));
        f.updateReply = offer;
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::Update);
        // The stand-in download is one byte that does not match the digest: the failure reaches
        // the caller and the offer stays.
        QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(f.gate->_installUpdate()));
        // The download path from the offer was requested before the digest check failed.
        QVERIFY(f.calls.contains(u"/d/setup.exe"_qs));
        QCOMPARE(f.gate->screen(), Screen::Update);
    }

    void unreadableProfileIsNeverOverwrittenSilently() {
        Fixture f;
        QFile file(f.profileFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Valid JSON with a wrongly typed field, so the profile cannot be read.
        file.write(R"({"registered":"yes"})");
        file.close();
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::LoadFailed);
        QVERIFY(!f.gate->loadError().isEmpty());

        // Retrying with the file unchanged fails again, showing the gate did not replace the file
        // on its own.
        f.gate->retryLoad();
        QTRY_COMPARE(f.gate->screen(), Screen::LoadFailed);
        f.store(profile(true)); // the user repaired the file
        f.gate->retryLoad();
        QTRY_COMPARE(f.gate->screen(), Screen::Search);
    }

    // The page names why the stored profile cannot be used; the gate says which cause it was.
    void loadFailureNamesItsCause_data() {
        // Each row gives either raw file bytes or, when that column is empty, a phone for a valid
        // registered profile, plus the machine identifier and the expected cause.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("machineId");
        QTest::addColumn<AppGate::LoadFailure>("failure");
        using Failure = AppGate::LoadFailure;
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << QString() << u"m"_qs << Failure::ProfileFile;
        QTest::newRow("not an object") << QByteArray("[1,2]") << QString() << u"m"_qs << Failure::ProfileFile;
        QTest::newRow("wrong field type")
            << QByteArray(R"({"registered":"yes"})") << QString() << u"m"_qs << Failure::ProfileFile;
        QTest::newRow("no machine identifier")
            << QByteArray() << u"+998 90 123 45 67"_qs << QString() << Failure::MachineId;
        // An identifier of only spaces counts the same as none.
        QTest::newRow("blank machine identifier")
            << QByteArray() << u"+998 90 123 45 67"_qs << u"  "_qs << Failure::MachineId;
        QTest::newRow("phone without digits")
            << QByteArray() << u"нет телефона"_qs << u"m"_qs << Failure::PhoneDigits;
    }
    void loadFailureNamesItsCause() {
        QFETCH(QByteArray, file);
        QFETCH(QString, phone);
        QFETCH(QString, machineId);
        QFETCH(AppGate::LoadFailure, failure);
        Fixture f;
        f.machineId = machineId;
        if (file.isEmpty()) {
            f.store(profile(true, phone));
        } else {
            QFile out(f.profileFile());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        // Before start, no cause is set.
        QCOMPARE(f.gate->loadFailure(), AppGate::LoadFailure::None);
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::LoadFailed);
        QCOMPARE(f.gate->loadFailure(), failure);

        f.gate->retryLoad(); // nothing changed: the same cause again
        QTRY_COMPARE(f.gate->screen(), Screen::LoadFailed);
        QCOMPARE(f.gate->loadFailure(), failure);
        // startOver switches to Registration at once and clears the cause.
        f.gate->startOver();
        QCOMPARE(f.gate->screen(), Screen::Registration);
        QCOMPARE(f.gate->loadFailure(), AppGate::LoadFailure::None);
    }

    // The application declares one locale, English (United States), whatever the user's is: numbers
    // are read and written the same way everywhere, in C++ and in QML.
    void applicationDeclaresEnglishUnitedStates() {
        // The previous default is kept and restored at the end, so the Russian default set here
        // does not leak into later tests.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // Confirms the Russian default took effect, so the en_US results below come from the app
        // and not from the environment.
        QCOMPARE(QLocale().toString(1234.5, 'f', 1), u"1\u00A0234,5"_qs); // what a Russian locale would do
        {
            // The app lives only inside this scope, so it is destroyed before the default locale
            // is restored.
            KestrunDriverApp app(KestrunDriverAppOptions::fromBuild());
            QCOMPARE(QLocale().name(), u"en_US"_qs);
            QCOMPARE(QLocale().toString(1234.5, 'f', 1), u"1,234.5"_qs);
            bool ok = false;
            QCOMPARE(QLocale().toDouble(u"22.5"_qs, &ok), 22.5);
            QVERIFY(ok);
            // The QML engine sees the same locale as C++.
            QCOMPARE(app.engine().evaluate(u"Qt.locale().name"_qs).toString(), u"en_US"_qs);
            QCOMPARE(
                app.engine().evaluate(u"Number(1234.5).toLocaleString(Qt.locale(), 'f', 1)"_qs).toString(),
                u"1,234.5"_qs);
        }
        QLocale::setDefault(before);
    }

    void startingOverKeepsTheFileUntilRegistered() {
        Fixture f;
        QFile file(f.profileFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xff\xfe");
        file.close();
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::LoadFailed);
        // startOver shows Registration but leaves the unreadable file untouched, as the byte
        // comparison below confirms.
        f.gate->startOver();
        QCOMPARE(f.gate->screen(), Screen::Registration);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\xff\xfe"));
        file.close();
        // Only a completed registration replaces the file and leads on to Search.
        awaitTask(f.gate->_completeRegistration(profile(true), std::nullopt));
        QCOMPARE(f.gate->screen(), Screen::Search);
    }

    // An update is offered while the service confirms the code (or answers that none is needed):
    // the registration screen gives way, yet the registration goes on behind the update screen, the
    // profile is stored, and once the offer is withdrawn the search screen follows, not a second
    // registration. With the gate itself gone, the answer registers nothing and touches nothing.
    void registrationGoesOnBehindAnUpdate_data() {
        QTest::addColumn<bool>("needsCode");
        QTest::addColumn<bool>("gateGoes");
        QTest::newRow("code confirmed") << true << false;
        QTest::newRow("no code needed") << false << false;
        QTest::newRow("code confirmed, gate gone") << true << true;
        QTest::newRow("no code needed, gate gone") << false << true;
    }
    void registrationGoesOnBehindAnUpdate() {
        QFETCH(bool, needsCode);
        QFETCH(bool, gateGoes);
        Fixture f;
        // Whichever answer completes verification is delayed 400 ms, leaving time to show an
        // update or destroy the gate first.
        const milliseconds late(400);
        // Captures f and needsCode by reference; f.updateReply is read when each request arrives.
        f.service.setHandler([&](const TestService::Request &r) {
            if (r.path == u"/api/v1/clients/phone-verification/start")
                return needsCode ? Reply{.body = R"({"verificationRequired":true,"challengeId":"c1"})"}
                                 : Reply{.body = R"({"verificationRequired":false})", .delay = late};
            if (r.path == u"/api/v1/clients/phone-verification/confirm")
                return Reply{.body = R"({"verificationRequired":true,"verificationToken":"tok-7"})",
                             .delay = late};
            if (r.path == u"/api/v1/clients/register")
                return Reply{.body = "{}"};
            if (r.path == u"/api/v1/app-update")
                return Reply{.body = f.updateReply};
            return Reply{.body = R"({"ok":true})"};
        });
        f.gate->start();
        QTRY_COMPARE(f.gate->screen(), Screen::Registration);
        // Waits for the start's check, so the explicit check below sends its own request instead
        // of meeting one in flight.
        QTRY_VERIFY(!f.gate->checkingUpdate()); // the start's own check is over
        QPointer<RegistrationScreenState> screen = f.gate->registrationScreen();
        screen->chooseRole(u"Логист"_qs);
        screen->chooseEntityType(u"Физическое лицо"_qs);
        for (const char *key : {"surname", "name", "patronymic"})
            screen->setField(QString::fromLatin1(key), u"Каримов"_qs);
        screen->setField(u"phone1"_qs, u"+998 90 123 45 67"_qs);
        screen->submit();
        if (needsCode) {
            QTRY_VERIFY(screen->hasChallenge());
            screen->setCodeField(u"123456"_qs);
            screen->submit();
        }
        // The verifying request is still pending at this point.
        QVERIFY(screen->busy());

        if (gateGoes) {
            // Destroys the gate while the delayed answer is still outstanding.
            f.gate.reset();
        } else {
            f.updateReply = offer;
            awaitTask(f.gate->_checkForUpdate());
            QCOMPARE(f.gate->screen(), Screen::Update);
        }
        QTRY_VERIFY(!screen); // the screen is discarded before the service answers
        // Waits past the 400 ms delay with a margin, so the late answer has arrived before the
        // outcome is read.
        QTest::qWait(late.count() + 300);
        const auto &requests = f.service.requests();
        const bool registered = std::any_of(requests.cbegin(), requests.cend(), [](const auto &request) {
            return request.path == u"/api/v1/clients/register";
        });
        if (gateGoes) {
            // With the gate gone, the answer sends no registration and writes no profile.
            QVERIFY(!registered);
            QVERIFY(!QFile::exists(f.profileFile()));
            return;
        }
        QVERIFY(registered);
        const std::optional<DriverProfile> stored = awaitTask(f.profiles->load());
        QVERIFY(stored && stored->registered());
        QCOMPARE(stored->primaryPhone(), u"+998 90 123 45 67"_qs);
        // The registration finished behind the offer, which still holds the screen.
        QCOMPARE(f.gate->screen(), Screen::Update);
        f.updateReply = noOffer;
        awaitTask(f.gate->_checkForUpdate());
        // Withdrawing the offer leads to Search, not back to Registration.
        QCOMPARE(f.gate->screen(), Screen::Search);
        QVERIFY(!f.gate->registrationScreen());
    }

    // The gate is destroyed while a 200 ms check holding an offer is pending; the 400 ms wait lets
    // that answer arrive afterwards, and the test has no checks beyond running to the end.
    void destroyedGateIgnoresLateAnswers() {
        auto f = std::make_unique<Fixture>();
        f->updateDelay = milliseconds(200);
        f->updateReply = offer;
        f->gate->start();
        f->gate.reset();
        QTest::qWait(400); // the check answers into nothing
    }
};

int main(int argc, char **argv) {
    // A QGuiApplication is needed for qApp's state signal and for the QML engine used in the
    // locale test.
    QGuiApplication app(argc, argv);
    AppGateTest test;
    // qExec runs each private slot, once per data row where a _data slot exists.
    return QTest::qExec(&test, argc, argv);
}
#include "app_gate_test.moc"
