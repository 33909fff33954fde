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
QCoro::Task<QByteArray> fetch(QUrl url) {
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    co_await reply;
    reply->deleteLater();
    co_return reply->readAll();
}
} // namespace

class AccountEndToEndTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ReferenceService> service;
    QString baseUrl;
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        service = std::make_unique<ReferenceService>(
            QStringList{u"--offers"_qs, u"10"_qs, u"--offer-update"_qs, u"1.0.17"_qs});
        baseUrl = service->baseUrl();
        QVERIFY(!baseUrl.isEmpty());
    }
    void cleanupTestCase() { service.reset(); }

    void registrationFeedbackDeletion() {
        ClientServiceOptions options;
        options.baseUrl = baseUrl;
        options.markerFile = dir.filePath(u"first_launch_reported.json"_qs);
        ClientService client(DeviceIdentity([]() -> QCoro::Task<QString> { co_return u"e2e-machine"_qs; }),
                             options);
        QVERIFY(awaitTask(client.reportFirstLaunch()));
        QVERIFY(QFile::exists(options.markerFile));

        const QString phone = u"+998 90 123 45 67"_qs;
        const PhoneVerificationChallenge challenge = awaitTask(client.startPhoneVerification(phone));
        QVERIFY(challenge.verificationRequired && !challenge.challengeId.isEmpty());
        QCOMPARE(challenge.maskedPhone, u"+********4567"_qs);
        QString code;
        const QJsonArray codes =
            QJsonDocument::fromJson(awaitTask(fetch(QUrl(baseUrl + u"/dev/verification-codes"_qs))))
                .object()
                .value(u"codes")
                .toArray();
        for (const QJsonValue &entry : codes)
            if (entry[u"challengeId"].toString() == challenge.challengeId)
                code = entry[u"code"].toString();
        QCOMPARE(code.size(), 6);
        try {
            awaitTask(client.confirmPhoneVerification(challenge.challengeId,
                                                      code == u"000000" ? u"111111"_qs : u"000000"_qs));
            QFAIL("a wrong code was accepted");
        } catch (const ClientServiceException &error) {
            QCOMPARE(error.message(), u"Неверный код"_qs);
            QCOMPARE(error.statusCode(), 400);
        }
        const std::optional<QString> token =
            awaitTask(client.confirmPhoneVerification(challenge.challengeId, code));
        QVERIFY(token && !token->isEmpty());

        DriverProfile::Fields f;
        f.role = u"Водитель"_qs;
        f.primaryPhone = phone;
        const DriverProfile profile(u"Алишер"_qs, u"Все"_qs, 22, 86, f);
        awaitTask(client.registerVerified(profile, token));
        awaitTask(client.submitFeedback(profile, 5, u"excellent"_qs, QString()));
        awaitTask(client.deleteAccount(profile));
    }

    void updateDownloadedVerifiedAndStarted() {
        qputenv("TMPDIR", dir.path().toUtf8());
        AppUpdateServiceOptions options;
        options.baseUrl = baseUrl;
        options.tempFolder = dir.path();
        AppUpdateService updates(options);
        const std::optional<AppUpdateInfo> offer = awaitTask(updates.check());
        QVERIFY(offer);
        QCOMPARE(offer->latestVersion, u"1.0.17"_qs);
        QCOMPARE(offer->currentVersion, u"1.0.16"_qs);
        awaitTask(updates.install(*offer));
        QVERIFY(QFile::exists(dir.filePath(u"KESTRUN_Driver_1.0.17_Setup.exe"_qs)));
        const QString log = dir.filePath(u"kestrun-installer.log"_qs);
        QTRY_VERIFY(QFileInfo(log).size() > 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("KESTRUN Driver stand-in installer /VERYSILENT /SUPPRESSMSGBOXES "
                                            "/CLOSEAPPLICATIONS /RESTARTAPPLICATIONS\n"));
    }
};

QTEST_GUILESS_MAIN(AccountEndToEndTest)
#include "account_e2e_test.moc"
