/*
 * Checks ClientService's phone verification, registration, feedback, account deletion and
 * first-launch report against a local TestService that answers every path with one configured
 * Reply. client() builds a service whose DeviceIdentity yields a fixed machine id, or an empty one
 * to simulate an unavailable id, and whose marker file lives in a temporary folder. Tests compare
 * the exact JSON bodies sent, the values parsed from replies, and the "kind: message [status]"
 * text failure() makes from thrown errors. Rules refused before any request, such as feedback
 * bounds or a missing phone or device id, are confirmed by an empty request log.
 */
#include "../support/await_task.h"
#include "../support/small_stack.h"
#include "services/client_service.h"
#include "test_service.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono;
using Reply = TestService::Reply;

namespace {
// Machine id that DeviceIdentity yields, from which the service derives clientId and, in
// firstLaunchReport, the install id.
const QString machine = u"4c4c4544-0038-3010-8052-b4c04f4d4d32"_qs;
const QString clientId = u"KESTRUN-A179D5BF4D2F5510"_qs; // of +998 90 123 45 67 on `machine`

// The profile's first name and surname are joined as "Алишер Каримов" in the register body;
// primaryPhone supplies the phone field of every request.
DriverProfile driver() {
    DriverProfile::Fields f;
    f.registered = true;
    f.role = u"Водитель"_qs;
    f.surname = u"Каримов"_qs;
    f.primaryPhone = u"+998 90 123 45 67"_qs;
    return DriverProfile(u"Алишер"_qs, u"Реф"_qs, 20, 82, f);
}

// "Kind: message [status]" of what a call threw, or empty text.
template <class T> QString failure(QCoro::Task<T> &&task) {
    try {
        awaitTask(std::move(task));
        return {};
    } catch (const ClientServiceException &error) {
        // statusCode() is optional; the bracketed code is added only when the error carries one,
        // so "[400]" in a row means the server's status reached the exception.
        return u"service: "_qs + error.message() +
               (error.statusCode() ? u" ["_qs + QString::number(*error.statusCode()) + u"]"_qs : QString());
    } catch (const JsonSyntaxError &error) {
        return u"format: not JSON"_qs;
    } catch (const FormatError &error) {
        return u"format: "_qs + error.message();
    } catch (const StateError &error) {
        return u"state: "_qs + error.message();
    } catch (const TimeoutError &error) {
        return u"timeout"_qs;
    } catch (const std::exception &error) {
        return u"other: "_qs + QString::fromUtf8(error.what());
    }
}
} // namespace

class ClientServiceTest : public QObject {
    Q_OBJECT
    TestService service;
    QTemporaryDir dir;
    // The first-launch marker; firstLaunchReport checks that it appears only after a confirmed
    // report.
    QString marker() const { return dir.filePath(u"app/first_launch_reported.json"_qs); }

    // An empty machineId makes DeviceIdentity yield empty text, which the refusal tests use for an
    // unavailable stable id. The "late head" row's 1000 ms delay times out under these limits, so
    // at least one of them is below 1000 ms.
    std::unique_ptr<ClientService> client(QString machineId = machine) {
        ClientServiceOptions options;
        options.baseUrl = service.baseUrl().toString();
        options.markerFile = marker();
        options.limits = {milliseconds(2000), milliseconds(300), milliseconds(300), 1 << 20};
        return std::make_unique<ClientService>(
            DeviceIdentity([machineId]() -> QCoro::Task<QString> { co_return machineId; }), options);
    }
    // The same reply serves every path, so each test sets it just before the call it governs.
    void answer(Reply reply) {
        service.setHandler([reply](const TestService::Request &) { return reply; });
    }
    // Callers first check how many requests were recorded, so this is the one the call made.
    QByteArray lastBody() const {
        return service.requests().isEmpty() ? QByteArray() : service.requests().last().body;
    }

private Q_SLOTS:
    void init() { service.clearRequests(); }

    // Reply numbers are turned into the types the service holds: challengeId 7 becomes "7" and
    // resendAfter 30.9 becomes 30 seconds.
    void requestsByteForByte() {
        auto c = client();
        answer(
            {.body =
                 R"({"verificationRequired":true,"challengeId":7,"maskedPhone":"+998 ** *** 45 67","resendAfter":30.9,"expiresIn":300})"});
        const PhoneVerificationChallenge challenge =
            awaitTask(c->startPhoneVerification(u"+998 90 123 45 67"_qs));
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().last().path, u"/api/v1/clients/phone-verification/start"_qs);
        QCOMPARE(service.requests().last().headers.value("content-type"),
                 QByteArray("application/json; charset=utf-8"));
        QCOMPARE(lastBody(), (u"{\"clientId\":\""_qs + clientId +
                              u"\",\"phone\":\"+998 90 123 45 67\",\"platform\":\"windows\"}"_qs)
                                 .toUtf8());
        QVERIFY(challenge.verificationRequired);
        QCOMPARE(challenge.challengeId, u"7"_qs);
        QCOMPARE(challenge.maskedPhone, u"+998 ** *** 45 67"_qs);
        QCOMPARE(challenge.resendAfter, seconds(30));

        answer({.body = R"({"verificationRequired":true,"verificationToken":"tok-1"})"});
        QCOMPARE(awaitTask(c->confirmPhoneVerification(u"7"_qs, u"123456"_qs)), u"tok-1"_qs);
        QCOMPARE(service.requests().size(), 2);
        QCOMPARE(lastBody(), QByteArray(R"({"challengeId":"7","code":"123456","platform":"windows"})"));

        answer({.body = "{}"});
        awaitTask(c->registerVerified(driver(), u"tok-1"_qs));
        QCOMPARE(service.requests().size(), 3);
        QCOMPARE(service.requests().last().path, u"/api/v1/clients/register"_qs);
        // Registration sends previousClientId next to clientId, with the name built from first
        // name and surname.
        QCOMPARE(lastBody(),
                 (u"{\"clientId\":\""_qs + clientId +
                  u"\",\"previousClientId\":\"KESTRUN-B122097F13835C8A\",\"name\":\"Алишер Каримов\","
                  "\"phone\":\"+998 90 123 45 67\",\"role\":\"Водитель\",\"platform\":\"windows\","
                  "\"verificationToken\":\"tok-1\"}"_qs)
                     .toUtf8());
        awaitTask(c->registerVerified(driver(), std::nullopt));
        QCOMPARE(service.requests().size(), 4);
        QCOMPARE(service.requests().last().path, u"/api/v1/clients/register"_qs);
        // Without a token the verificationToken key is left out rather than sent empty.
        QVERIFY(!lastBody().contains("verificationToken"));

        answer({.body = R"({"saved":true})"});
        awaitTask(c->submitFeedback(driver(), 4, u"needs_changes"_qs, u"  Добавьте карту  "_qs));
        QCOMPARE(service.requests().size(), 5);
        // The feedback message is trimmed before sending, and the body adds appVersion and
        // platform.
        QCOMPARE(lastBody(),
                 (u"{\"clientId\":\""_qs + clientId +
                  u"\",\"phone\":\"+998 90 123 45 67\",\"rating\":4,\"category\":\"needs_changes\","
                  "\"message\":\"Добавьте карту\",\"appVersion\":\"1.0.16\",\"platform\":\"windows\"}"_qs)
                     .toUtf8());

        answer({.body = R"({"deleted":true})"});
        awaitTask(c->deleteAccount(driver()));
        QCOMPARE(service.requests().size(), 6);
        QCOMPARE(service.requests().last().path, u"/api/v1/clients/delete"_qs);
        QCOMPARE(lastBody(),
                 (u"{\"clientId\":\""_qs + clientId + u"\",\"phone\":\"+998 90 123 45 67\"}"_qs).toUtf8());
    }

    // confirmPhoneVerification returns nullopt unless verificationRequired is JSON true. When it
    // is true, an empty token is a service error and a numeric token becomes its text, 12 giving
    // "12".
    void replyRules() {
        auto c = client();
        answer({.body = R"({"verificationToken":"t"})"});
        QCOMPARE(awaitTask(c->confirmPhoneVerification(u"1"_qs, u"1"_qs)), std::nullopt);
        answer({.body = R"({"verificationRequired":"true","verificationToken":"t"})"});
        QCOMPARE(awaitTask(c->confirmPhoneVerification(u"1"_qs, u"1"_qs)), std::nullopt);
        answer({.body = R"({"verificationRequired":true,"verificationToken":""})"});
        QCOMPARE(failure(c->confirmPhoneVerification(u"1"_qs, u"1"_qs)),
                 u"service: Сервер не подтвердил номер телефона"_qs);
        answer({.body = R"({"verificationRequired":true,"verificationToken":12})"});
        QCOMPARE(awaitTask(c->confirmPhoneVerification(u"1"_qs, u"1"_qs)), u"12"_qs);

        // An empty object means no verification, with an empty challenge id and zero resend delay,
        // while wrongly typed fields are format errors.
        answer({.body = "{}"});
        const auto none = awaitTask(c->startPhoneVerification(u"998901234567"_qs));
        QVERIFY(!none.verificationRequired && none.challengeId.isEmpty());
        QCOMPARE(none.resendAfter, seconds(0));
        answer({.body = R"({"verificationRequired":"yes"})"});
        QVERIFY(failure(c->startPhoneVerification(u"998901234567"_qs)).startsWith(u"format: "_qs));
        answer({.body = R"({"resendAfter":"30"})"});
        QVERIFY(failure(c->startPhoneVerification(u"998901234567"_qs)).startsWith(u"format: "_qs));

        // A saved flag that is not JSON true fails feedback as a service error, but a deleted flag
        // of 1 fails deletion as a format error.
        answer({.body = R"({"saved":"true"})"});
        QCOMPARE(failure(c->submitFeedback(driver(), 5, u"excellent"_qs, QString())),
                 u"service: Сервер не подтвердил сохранение отзыва"_qs);
        answer({.body = R"({"deleted":1})"});
        QCOMPARE(failure(c->deleteAccount(driver())), u"format: Account deletion was not confirmed"_qs);
    }

    // A 2xx reply must be a JSON object in valid UTF-8. An error status takes the trimmed "error"
    // text, or a number's digits, and otherwise falls back to a generic message carrying the
    // status code.
    void failureRows_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2xx array") << Reply{.body = "[]"} << u"service: Сервер вернул некорректный ответ"_qs;
        QTest::newRow("2xx empty") << Reply{.status = 204, .body = ""} << u"format: not JSON"_qs;
        QTest::newRow("2xx HTML") << Reply{.body = "<html></html>"} << u"format: not JSON"_qs;
        QTest::newRow("2xx invalid UTF-8")
            << Reply{.body = "{\"a\":\"\xff\"}"} << u"format: Reply is not valid UTF-8"_qs;
        QTest::newRow("error text") << Reply{.status = 400, .body = R"({"error":"  Неверный код  "})"}
                                    << u"service: Неверный код [400]"_qs;
        QTest::newRow("error number")
            << Reply{.status = 409, .body = R"({"error":42})"} << u"service: 42 [409]"_qs;
        QTest::newRow("error blanks") << Reply{.status = 500, .body = R"({"error":"   "})"}
                                      << u"service: Сервер вернул ошибку 500 [500]"_qs;
        QTest::newRow("error null") << Reply{.status = 502, .body = R"({"error":null})"}
                                    << u"service: Сервер вернул ошибку 502 [502]"_qs;
        QTest::newRow("error HTML") << Reply{.status = 503, .body = "<h1>busy</h1>"}
                                    << u"service: Сервер вернул ошибку 503 [503]"_qs;
        QTest::newRow("error empty") << Reply{.status = 404, .body = ""}
                                     << u"service: Сервер вернул ошибку 404 [404]"_qs;
        QTest::newRow("late head") << Reply{.body = "{}", .delay = milliseconds(1000)} << u"timeout"_qs;
        QTest::newRow("stalled body") << Reply{.body = R"({"ok":true})", .stallAfter = 3} << u"timeout"_qs;
    }
    // deleteAccount serves as the probe because its only reply rule is the deleted flag.
    void failureRows() {
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        answer(reply);
        QCOMPARE(failure(client()->deleteAccount(driver())), expected);
    }

    // Every category key with the message it takes: only "needs_changes" carries text.
    void feedbackCategories_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("message");
        QTest::newRow("excellent") << u"excellent"_qs << QString();
        QTest::newRow("liked") << u"liked"_qs << QString();
        QTest::newRow("disliked") << u"disliked"_qs << QString();
        QTest::newRow("needs_changes") << u"needs_changes"_qs << u"Добавьте карту"_qs;
    }
    // The sent body must hold the category and message side by side, including "message":"" for
    // the categories without text.
    void feedbackCategories() {
        QFETCH(QString, category);
        QFETCH(QString, message);
        answer({.body = R"({"saved":true})"});
        QCOMPARE(failure(client()->submitFeedback(driver(), 3, category, message)), QString());
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().last().path, u"/api/v1/clients/feedback"_qs);
        const QByteArray sent =
            (u"\"category\":\""_qs + category + u"\",\"message\":\""_qs + message + u"\""_qs).toUtf8();
        QVERIFY2(lastBody().contains(sent), lastBody().constData());
    }

    // Replies nested 100,000 deep are refused before anything recursive reads them; the calls run
    // on a 1 MB stack, so a recursion per level would crash here.
    void deepNesting_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        const QByteArray deep = nestedArrays(100000);
        const QString tooDeep = u"format: JSON nests deeper than 64 levels"_qs;
        QTest::newRow("challenge id")
            << u"start"_qs << Reply{.body = "{\"challengeId\":" + deep + "}"} << tooDeep;
        QTest::newRow("masked phone")
            << u"start"_qs << Reply{.body = "{\"verificationRequired\":true,\"maskedPhone\":" + deep + "}"}
            << tooDeep;
        QTest::newRow("token") << u"confirm"_qs
                               << Reply{.body = "{\"verificationRequired\":true,\"verificationToken\":" +
                                                deep + "}"}
                               << tooDeep;
        // The top-level array is refused on depth, not reported as the "not an object" service
        // error.
        QTest::newRow("top level") << u"delete"_qs << Reply{.body = deep} << tooDeep;
        // An over-deep error body still yields the generic status message rather than a format
        // failure.
        QTest::newRow("error text") << u"delete"_qs
                                    << Reply{.status = 400, .body = "{\"error\":" + deep + "}"}
                                    << u"service: Сервер вернул ошибку 400 [400]"_qs;
    }
    void deepNesting() {
        QFETCH(QString, call);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        answer(reply);
        const QString baseUrl = service.baseUrl().toString();
        QString outcome;
        runOnSmallStack([&] {
            ClientServiceOptions options;
            options.baseUrl = baseUrl;
            options.markerFile = marker();
            // Built with default limits inside the lambda, so constructing, requesting and parsing
            // all run on the small stack.
            ClientService c(DeviceIdentity([]() -> QCoro::Task<QString> { co_return machine; }), options);
            if (call == u"start")
                outcome = failure(c.startPhoneVerification(u"+998 90 123 45 67"_qs));
            else if (call == u"confirm")
                outcome = failure(c.confirmPhoneVerification(u"7"_qs, u"123456"_qs));
            else
                outcome = failure(c.deleteAccount(driver()));
        });
        QCOMPARE(outcome, expected);
        // The request is still sent; the depth refusal applies to the reply.
        QCOMPARE(service.requests().size(), 1);
    }

    // Feedback needs a rating of 1 to 5 and a known category; only "needs_changes" takes a
    // message, which must not be blank.
    void refusedBeforeAnyRequest() {
        auto c = client();
        answer({.body = R"({"saved":true})"});
        const QString bounds = u"service: Укажите оценку от 1 до 5 и отзыв до 2000 символов"_qs;
        QCOMPARE(failure(c->submitFeedback(driver(), 0, u"excellent"_qs, QString())), bounds);
        QCOMPARE(failure(c->submitFeedback(driver(), 6, u"excellent"_qs, QString())), bounds);
        QCOMPARE(failure(c->submitFeedback(driver(), 3, u"meh"_qs, QString())), bounds);
        QCOMPARE(failure(c->submitFeedback(driver(), 4, u"liked"_qs, u"ok"_qs)), bounds);
        QCOMPARE(failure(c->submitFeedback(driver(), 2, u"needs_changes"_qs, u"   "_qs)), bounds);
        // 2000 emoji are 4000 UTF-16 units, yet they are accepted while one more character is
        // refused, so the limit counts characters, not units.
        const QString astral = QString(u"🚚"_qs).repeated(2000); // 4000 UTF-16 units
        QCOMPARE(failure(c->submitFeedback(driver(), 2, u"needs_changes"_qs, astral + u"a"_qs)), bounds);
        QVERIFY(service.requests().isEmpty());
        QCOMPARE(failure(c->submitFeedback(driver(), 2, u"needs_changes"_qs, astral)), QString());
        QCOMPARE(service.requests().size(), 1);

        service.clearRequests();
        DriverProfile::Fields f;
        // A phone with no digits leaves deletion with no phone to send.
        f.primaryPhone = u" +() "_qs;
        QCOMPARE(failure(c->deleteAccount(DriverProfile(u"A"_qs, u"Все"_qs, 1, 1, f))),
                 u"state: phone_unavailable"_qs);
        QCOMPARE(failure(client(QString())->startPhoneVerification(u"+998"_qs)),
                 u"state: stable_device_id_unavailable"_qs);
        // Registration goes on without the legacy identifier only when the client one exists.
        QCOMPARE(failure(client(QString())->registerVerified(driver(), std::nullopt)),
                 u"state: stable_device_id_unavailable"_qs);
        QVERIFY(service.requests().isEmpty());
    }

    // The report counts only when ok is JSON true: the text "true", a 500 status or an empty
    // device id each return false and leave no marker.
    void firstLaunchReport() {
        auto c = client();
        answer({.body = R"({"ok":"true"})"});
        QVERIFY(!awaitTask(c->reportFirstLaunch()));
        QVERIFY(!QFile::exists(marker()));
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().last().path, u"/api/v1/telemetry/first-launch"_qs);
        QCOMPARE(
            lastBody(),
            QByteArray(
                R"({"installId":"KESTRUN-INSTALL-D2DA29D58CE719D8","platform":"windows","appVersion":"1.0.16"})"));

        answer({.status = 500, .body = "{}"});
        QVERIFY(!awaitTask(c->reportFirstLaunch()));
        QVERIFY(!awaitTask(client(QString())->reportFirstLaunch()));
        QVERIFY(!QFile::exists(marker()));

        answer({.body = R"({"ok":true})"});
        QVERIFY(awaitTask(c->reportFirstLaunch()));
        QFile file(marker());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The marker holds reportedAt in UTC with three or six fractional digits, and the app
        // version.
        QVERIFY2(QRegularExpression(
                     u"^\\{\"reportedAt\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z\","
                     "\"appVersion\":\"1\\.0\\.16\"\\}$"_qs)
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        service.clearRequests();
        // Once the marker exists, later calls return false without sending anything.
        QVERIFY(!awaitTask(c->reportFirstLaunch()));
        QVERIFY(service.requests().isEmpty());
        // Removed so that reruns in the same folder start without a report.
        QFile::remove(marker());
    }
};

// Tests run under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(ClientServiceTest)
#include "client_service_test.moc"
