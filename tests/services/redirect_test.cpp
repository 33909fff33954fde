/*
 * Checks that the cargo store, the update service and the client service each handle a service
 * that has moved. Each test calls serveMoved, so that every request under /old/ gets a redirect
 * with the chosen status to the same address under /new/, and a second function answers the rest.
 * The tests then compare the recorded paths with the hops they expect, and check what the call
 * returned or threw. Because init clears the record before each test and each data row, paths()
 * lists only the current test's traffic.
 */
#include "../support/await_task.h"
#include "../unit/cargo_fixtures.h"
#include "common/errors.h"
#include "services/app_update_service.h"
#include "services/client_service.h"
#include "services/live_cargo_store.h"
#include "test_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono;
using Reply = TestService::Reply;
using Request = TestService::Request;

namespace {
// "Kind: message" of what a call threw, or empty text.
template <class T> QString failure(QCoro::Task<T> &&task) {
    // Turns the outcome into one comparable string: empty on success, "service: " plus the message
    // and any status in brackets for a ClientServiceException, "error: " plus the message for a
    // KestrunError; anything else reaches the test uncaught.
    try {
        awaitTask(std::move(task));
        return {};
    } catch (const ClientServiceException &error) {
        return u"service: "_qs + error.message() +
               (error.statusCode() ? u" ["_qs + QString::number(*error.statusCode()) + u"]"_qs : QString());
    } catch (const KestrunError &error) {
        return u"error: "_qs + error.message();
    }
}

// A one-offer feed page in compact JSON; the fixture offer's id is set to 7 so the test can tell
// this page was the one parsed.
QByteArray feedPage() {
    QJsonObject offer = fixtures::offer();
    offer.insert(u"id"_qs, 7);
    return QJsonDocument(
               QJsonObject{{u"cargoes"_qs, QJsonArray{offer}}, {u"updatedAt"_qs, u"2026-12-16T10:00:00Z"_qs}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

// The services behind a service that has moved: every request under /old/ is answered with a
// redirect to the same address under /new/, where the real answers are.
class RedirectTest : public QObject {
    Q_OBJECT
    TestService service;
    // Holds the cache file, the first-launch marker and the downloaded installer; it is removed
    // with the test object.
    QTemporaryDir dir;

    // Every client is aimed here, so its first request always takes the redirect branch of
    // serveMoved.
    QString oldBase() const { return service.baseUrl().toString() + u"/old"_qs; }
    void serveMoved(int status, std::function<Reply(const Request &)> moved) {
        service.setHandler([status, moved](const Request &r) {
            if (!r.path.startsWith(u"/old/"))
                return moved(r);
            // mid(5) drops the five characters of "/old/"; "/old/api/v1/cargoes" with query
            // "page=1" becomes Location "/new/api/v1/cargoes?page=1", an address relative to the
            // service's origin.
            const QString target =
                u"/new/"_qs + r.path.mid(5) + (r.query.isEmpty() ? u""_qs : u"?"_qs + r.query);
            return Reply{.status = status, .body = "moved", .headers = {{"Location", target.toUtf8()}}};
        });
    }
    // Recorded request paths in arrival order, without their queries.
    QStringList paths() const {
        QStringList result;
        for (const Request &request : service.requests())
            result.append(request.path);
        return result;
    }
    // A fresh store per call, aimed at /old/ with its cache in the temporary folder and a short
    // retry delay; pages and reports share one limit set.
    std::unique_ptr<LiveCargoStore> store() {
        LiveCargoStore::Options options;
        options.baseUrl = oldBase();
        options.cacheFile = dir.filePath(u"live_cargoes_cache.json"_qs);
        options.retryDelay = milliseconds(50);
        options.pageLimits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 1 << 20};
        options.reportLimits = options.pageLimits;
        return std::make_unique<LiveCargoStore>(u"KESTRUN-0123456789ABCDEF"_qs, options);
    }

    // Update-service options aimed at /old/, with downloads written into the temporary folder.
    AppUpdateServiceOptions updateOptions() {
        AppUpdateServiceOptions options;
        options.baseUrl = oldBase();
        options.platform = u"windows"_qs;
        options.tempFolder = dir.path();
        options.metadataLimits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 1 << 20};
        options.downloadLimits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 0};
        return options;
    }

private Q_SLOTS:
    // QtTest runs this before each test function and each data row, so every paths() check sees
    // only its own requests.
    void init() { service.clearRequests(); }

    // A GET behind a 302 must load on the first try, from the network rather than the cache, and
    // write the cache file.
    void feedPageLoadsWithoutFallback() {
        serveMoved(302, [](const Request &r) {
            return r.path == u"/new/api/v1/cargoes" ? Reply{.body = feedPage()} : Reply{.status = 404};
        });
        auto s = store();
        const CargoList cargoes = awaitTask(s->load());
        QCOMPARE(cargoes.size(), size_t(1));
        QCOMPARE(cargoes.front()->id(), 7);
        QVERIFY(!s->lastLoadFailed());
        QVERIFY(!s->fromCache());
        QVERIFY(QFile::exists(s->cacheFilePath()));
        // One try: the redirect and its target, with the query carried over.
        QCOMPARE(paths(), (QStringList{u"/old/api/v1/cargoes"_qs, u"/new/api/v1/cargoes"_qs}));
        // requests()[1] is the /new/ hop; its query must match what the store sent, carried over
        // by the Location header.
        QCOMPARE(service.requests()[1].query, u"page=1&pageSize=1000&clientId=KESTRUN-0123456789ABCDEF"_qs);
    }

    // A 307 on the update check must be followed, and the Accept header must survive the hop
    // (TestService stores header names in lower case).
    void updateCheck() {
        serveMoved(307, [&](const Request &r) {
            return r.path == u"/new/api/v1/app-update"
                       ? Reply{.body =
                                   R"({"updateAvailable":true,"latestVersion":"1.0.17","downloadUrl":"x"})"}
                       : Reply{.status = 404};
        });
        // Declared outside the macro so the awaited result is still there for the checks after it.
        std::optional<AppUpdateInfo> offer;
        QVERIFY_THROWS_NO_EXCEPTION(offer = awaitTask(AppUpdateService(updateOptions()).check()));
        QVERIFY(offer);
        QCOMPARE(offer->latestVersion, u"1.0.17"_qs);
        QCOMPARE(paths(), (QStringList{u"/old/api/v1/app-update"_qs, u"/new/api/v1/app-update"_qs}));
        QCOMPARE(service.requests().last().headers.value("accept"), QByteArray("application/json"));
    }

    // The offer names the installer at its old place.
    void installerDownload() {
        // The offer carries this content's SHA-256 and size, so install succeeds only when these
        // exact bytes arrived through the 301.
        const QByteArray installer = "installer bytes";
        serveMoved(301, [&](const Request &r) {
            return r.path == u"/new/setup.exe"
                       ? Reply{.body = installer, .contentType = "application/octet-stream"}
                       : Reply{.status = 404};
        });
        AppUpdateServiceOptions options = updateOptions();
        QString started;
        // Records the program instead of launching it, so the test can read back the saved file.
        options.startInstaller = [&](const QString &program, const QStringList &) { started = program; };
        AppUpdateInfo offer;
        offer.latestVersion = u"1.0.17"_qs;
        offer.downloadUrl = u"/old/setup.exe"_qs;
        offer.sha256 =
            QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
        offer.sizeBytes = installer.size();
        QCOMPARE(failure(AppUpdateService(options).install(offer)), QString());
        QCOMPARE(paths(), (QStringList{u"/old/setup.exe"_qs, u"/new/setup.exe"_qs}));
        // The installer is saved in the temporary folder under a name built from latestVersion.
        QCOMPARE(started, dir.filePath(u"KESTRUN_Driver_1.0.17_Setup.exe"_qs));
        QFile file(started);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), installer);
    }

    // A report is sent on with its body where the status keeps the method; any other redirect
    // status is a refusal, and the report is not sent anywhere else.
    void postsBehindARedirect_data() {
        // Rows with empty expected errors are redirects the client must follow with the same POST;
        // the others must fail with the status reported.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reportError");
        QTest::addColumn<QString>("deleteError");
        QTest::newRow("307") << 307 << QString() << QString();
        QTest::newRow("308") << 308 << QString() << QString();
        QTest::newRow("301") << 301 << u"error: Report server returned 301"_qs
                             << u"service: Сервер вернул ошибку 301 [301]"_qs;
        QTest::newRow("302") << 302 << u"error: Report server returned 302"_qs
                             << u"service: Сервер вернул ошибку 302 [302]"_qs;
        QTest::newRow("303") << 303 << u"error: Report server returned 303"_qs
                             << u"service: Сервер вернул ошибку 303 [303]"_qs;
    }
    void postsBehindARedirect() {
        QFETCH(int, status);
        QFETCH(QString, reportError);
        QFETCH(QString, deleteError);
        // Only a POST that reaches /new/ gets the JSON answer; any other method there gets 405.
        serveMoved(status, [](const Request &r) {
            return r.method == "POST" ? Reply{.body = R"({"deleted":true})"} : Reply{.status = 405};
        });
        // An empty expected report error marks a row whose redirect must be followed.
        const bool followed = reportError.isEmpty();

        auto s = store();
        QCOMPARE(failure(s->reportCargo(42, u"Груз уже уехал"_qs)), reportError);
        const QString report = u"/api/v1/cargoes/report"_qs;
        QCOMPARE(paths(), followed ? (QStringList{u"/old"_qs + report, u"/new"_qs + report})
                                   : (QStringList{u"/old"_qs + report}));
        QVERIFY(!service.requests().isEmpty());
        const Request &last = service.requests().last();
        QCOMPARE(last.method, QByteArray("POST"));
        // With one request this holds trivially; with two it shows the body was sent again
        // unchanged.
        QCOMPARE(last.body, service.requests().first().body);
        QCOMPARE(last.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));

        // Cleared so the counts below cover only the account deletion.
        service.clearRequests();
        ClientServiceOptions options;
        options.baseUrl = oldBase();
        options.markerFile = dir.filePath(u"first_launch_reported.json"_qs);
        options.limits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 1 << 20};
        // The device identity is a coroutine returning a fixed id, so no hardware is queried.
        ClientService accounts(DeviceIdentity([]() -> QCoro::Task<QString> {
                                   co_return u"4c4c4544-0038-3010-8052-b4c04f4d4d32"_qs;
                               }),
                               options);
        DriverProfile::Fields fields;
        fields.registered = true;
        fields.primaryPhone = u"+998 90 123 45 67"_qs;
        QCOMPARE(failure(accounts.deleteAccount(DriverProfile(u"Алишер"_qs, u"Реф"_qs, 20, 82, fields))),
                 deleteError);
        // Two requests when the redirect is followed; one when it is refused, showing the POST was
        // not sent anywhere else.
        QCOMPARE(service.requests().size(), followed ? 2 : 1);
        QCOMPARE(service.requests().last().body, service.requests().first().body);
    }
};

// Builds main with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(RedirectTest)
#include "redirect_test.moc"
