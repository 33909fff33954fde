// The account client and the update service against the reference service.
#include "../support/await_task.h"
#include "../support/reference_service.h"
#include "services/app_update_service.h"
#include "services/client_service.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcoronetworkreply.h>

namespace {
// One raw reply: the HTTP status (0 when the reply has none) and the body.
struct Fetched {
    int status = 0;
    QByteArray body;
};

// Sends one plain GET outside the client under test, so a test sees exactly what the service
// answers.
QCoro::Task<Fetched> fetch(QUrl url) {
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    co_await reply;
    // Deletion waits for the event loop, so the status and body can still be read below.
    reply->deleteLater();
    co_return Fetched{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// "message [status]" of what a call threw, or empty text when it succeeded.
template <class T> QString failure(QCoro::Task<T> &&task) {
    // Awaits the call here. A ClientServiceException becomes its message and status, with 0 for a
    // missing status, e.g. "Неверный код [400]". Any other exception still fails the test.
    try {
        awaitTask(std::move(task));
        return {};
    } catch (const ClientServiceException &error) {
        return error.message() + u" ["_qs + QString::number(error.statusCode().value_or(0)) + u"]"_qs;
    }
}

// Only the primary phone differs between the profiles the tests register.
DriverProfile driver(const QString &phone) {
    DriverProfile::Fields f;
    f.role = u"Водитель"_qs;
    f.primaryPhone = phone;
    return DriverProfile(u"Алишер"_qs, u"Все"_qs, 22, 86, f);
}
} // namespace

// One reference service serves every test but withoutVerification, which starts its own. The
// temporary folder holds the marker files and the update download.
class AccountEndToEndTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ReferenceService> service;
    // Empty when the service did not come up, which initTestCase checks.
    QString baseUrl;
    QTemporaryDir dir;

    // A fresh client for each call, with a fixed device id. Both tests that call this share one
    // marker file.
    std::unique_ptr<ClientService> client() {
        ClientServiceOptions options;
        options.baseUrl = baseUrl;
        options.markerFile = dir.filePath(u"first_launch_reported.json"_qs);
        return std::make_unique<ClientService>(
            DeviceIdentity([]() -> QCoro::Task<QString> { co_return u"e2e-machine"_qs; }), options);
    }
    // The code the service sent for a challenge, read from its development address.
    QString codeOf(const QString &challengeId) {
        // Lists every code the service has issued; an unknown challenge id gives empty text.
        const QJsonArray codes =
            QJsonDocument::fromJson(awaitTask(fetch(QUrl(baseUrl + u"/dev/verification-codes"_qs))).body)
                .object()
                .value(u"codes")
                .toArray();
        for (const QJsonValue &entry : codes)
            if (entry[u"challengeId"].toString() == challengeId)
                return entry[u"code"].toString();
        return {};
    }
    // A code that is never the right one: "000000", or "111111" when the right code is "000000".
    static QString wrong(const QString &code) { return code == u"000000" ? u"111111"_qs : u"000000"_qs; }

private Q_SLOTS:
    // The update offer of 1.0.17 is what updateDownloadedVerifiedAndStarted expects.
    void initTestCase() {
        service = std::make_unique<ReferenceService>(
            QStringList{u"--offers"_qs, u"10"_qs, u"--offer-update"_qs, u"1.0.17"_qs});
        baseUrl = service->baseUrl();
        QVERIFY(!baseUrl.isEmpty());
    }
    void cleanupTestCase() { service.reset(); }

    void registrationFeedbackDeletion() {
        const auto c = client();
        // The first-launch report must leave its marker file behind.
        QVERIFY(awaitTask(c->reportFirstLaunch()));
        QVERIFY(QFile::exists(dir.filePath(u"first_launch_reported.json"_qs)));

        const QString phone = u"+998 90 123 45 67"_qs;
        const PhoneVerificationChallenge challenge = awaitTask(c->startPhoneVerification(phone));
        QVERIFY(challenge.verificationRequired && !challenge.challengeId.isEmpty());
        // Only the last four digits stay readable.
        QCOMPARE(challenge.maskedPhone, u"+********4567"_qs);
        const QString code = codeOf(challenge.challengeId);
        QCOMPARE(code.size(), 6);
        // A single wrong code is refused with 400 and leaves the challenge usable for the right
        // one.
        QCOMPARE(failure(c->confirmPhoneVerification(challenge.challengeId, wrong(code))),
                 u"Неверный код [400]"_qs);
        const std::optional<QString> token =
            awaitTask(c->confirmPhoneVerification(challenge.challengeId, code));
        QVERIFY(token && !token->isEmpty());

        const DriverProfile profile = driver(phone);
        // Registration needs a token issued for this phone: none, a made-up one or another phone's
        // are refused, and a token serves once.
        const QString otherPhone = u"+998 91 765 43 21"_qs;
        // A token that is valid, but was issued for another number.
        const QString otherChallenge = awaitTask(c->startPhoneVerification(otherPhone)).challengeId;
        const std::optional<QString> otherToken =
            awaitTask(c->confirmPhoneVerification(otherChallenge, codeOf(otherChallenge)));
        QVERIFY(otherToken);
        const QString refused = u"Телефон не подтверждён [403]"_qs;
        QCOMPARE(failure(c->registerVerified(profile, std::nullopt)), refused);
        QCOMPARE(failure(c->registerVerified(profile, u"made-up"_qs)), refused);
        QCOMPARE(failure(c->registerVerified(profile, otherToken)), refused);
        // Succeeds or throws; a throw fails the test.
        awaitTask(c->registerVerified(profile, token));
        QCOMPARE(failure(c->registerVerified(profile, token)), refused);
        // The same number written otherwise is the same phone.
        QCOMPARE(failure(c->registerVerified(driver(u"998917654321"_qs), otherToken)), QString());
        // Feedback and deletion only have to succeed; either one throwing fails the test.
        awaitTask(c->submitFeedback(profile, 5, u"excellent"_qs, QString()));
        awaitTask(c->deleteAccount(profile));
    }

    // A service started without verification asks for no code and registers without a token.
    void withoutVerification() {
        // Its own service, stopped when this test returns.
        ReferenceService open({u"--offers"_qs, u"1"_qs, u"--no-verification"_qs});
        QVERIFY(!open.baseUrl().isEmpty());
        ClientServiceOptions options;
        options.baseUrl = open.baseUrl();
        options.markerFile = dir.filePath(u"unused-marker.json"_qs);
        ClientService c(DeviceIdentity([]() -> QCoro::Task<QString> { co_return u"e2e-machine"_qs; }),
                        options);
        const QString phone = u"+998 90 123 45 67"_qs;
        QVERIFY(!awaitTask(c.startPhoneVerification(phone)).verificationRequired);
        // Any challenge id and code then give no token.
        QCOMPARE(awaitTask(c.confirmPhoneVerification(u"none"_qs, u"123456"_qs)), std::nullopt);
        QCOMPARE(failure(c.registerVerified(driver(phone), std::nullopt)), QString());
    }

    // Five wrong codes spend a challenge; four leave it open.
    void wrongCodesPerChallenge() {
        auto c = client();
        const QString phone = u"+998 93 111 22 33"_qs;
        const QString open = awaitTask(c->startPhoneVerification(phone)).challengeId;
        // Four wrong tries, each refused with 400, leave the challenge open, and the right code
        // still gives a token.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(failure(c->confirmPhoneVerification(open, wrong(codeOf(open)))),
                     u"Неверный код [400]"_qs);
        QVERIFY(awaitTask(c->confirmPhoneVerification(open, codeOf(open))));

        // A new challenge for the same phone: after five wrong tries even the right code is
        // refused with 410.
        const QString spent = awaitTask(c->startPhoneVerification(phone)).challengeId;
        const QString code = codeOf(spent);
        QCOMPARE(code.size(), 6);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(failure(c->confirmPhoneVerification(spent, wrong(code))), u"Неверный код [400]"_qs);
        QCOMPARE(failure(c->confirmPhoneVerification(spent, code)), u"Код устарел, запросите новый [410]"_qs);
    }

    // The update check must say which version and build ask.
    void updateCheckNeedsTheCurrentVersion_data() {
        // Each row is a raw query and its expected status. Only the row with a non-empty version
        // and a numeric build gets 200.
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("both") << u"platform=windows&currentVersion=1.0.16&currentBuildNumber=17"_qs << 200;
        QTest::newRow("no version") << u"platform=windows&currentBuildNumber=17"_qs << 400;
        QTest::newRow("empty version") << u"platform=windows&currentVersion=&currentBuildNumber=17"_qs << 400;
        QTest::newRow("no build") << u"platform=windows&currentVersion=1.0.16"_qs << 400;
        QTest::newRow("build not a number")
            << u"platform=windows&currentVersion=1.0.16&currentBuildNumber=x"_qs << 400;
        QTest::newRow("neither") << u"platform=windows"_qs << 400;
    }
    void updateCheckNeedsTheCurrentVersion() {
        QFETCH(QString, query);
        QFETCH(int, status);
        // Sent with fetch rather than the update service, so malformed queries reach the service
        // as written.
        const Fetched reply = awaitTask(fetch(QUrl(baseUrl + u"/api/v1/app-update?"_qs + query)));
        QCOMPARE(reply.status, status);
        // Refused or not, the reply body is a JSON object.
        QVERIFY(QJsonDocument::fromJson(reply.body).isObject());
    }

    void updateDownloadedVerifiedAndStarted() {
        // Points the temp folder at the test folder, where the installer's log is read below.
        qputenv("TMPDIR", dir.path().toUtf8());
        AppUpdateServiceOptions options;
        options.baseUrl = baseUrl;
        options.tempFolder = dir.path();
        AppUpdateService updates(options);
        // initTestCase set the service's offer to 1.0.17; the client reports 1.0.16.
        const std::optional<AppUpdateInfo> offer = awaitTask(updates.check());
        QVERIFY(offer);
        QCOMPARE(offer->latestVersion, u"1.0.17"_qs);
        QCOMPARE(offer->currentVersion, u"1.0.16"_qs);
        awaitTask(updates.install(*offer));
        // The setup file is named after the offered version.
        QVERIFY(QFile::exists(dir.filePath(u"KESTRUN_Driver_1.0.17_Setup.exe"_qs)));
        const QString log = dir.filePath(u"kestrun-installer.log"_qs);
        // The log may appear only after install returns, so it is polled until it has content.
        QTRY_VERIFY(QFileInfo(log).size() > 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // One line: the installer's name and the four switches it was started with.
        QCOMPARE(file.readAll(), QByteArray("KESTRUN Driver stand-in installer /VERYSILENT /SUPPRESSMSGBOXES "
                                            "/CLOSEAPPLICATIONS /RESTARTAPPLICATIONS\n"));
    }
};

// Only a core application is made; the network calls and the coroutines need nothing more than its
// event loop.
QTEST_GUILESS_MAIN(AccountEndToEndTest)
#include "account_e2e_test.moc"
