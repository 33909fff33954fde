#include "../support/await_task.h"
#include "common/errors.h"
#include "platform/http.h"
#include "test_service.h"

#include <QTest>
#include <QTimer>

using namespace std::chrono;
using Reply = TestService::Reply;

namespace {
const HttpLimits fast{milliseconds(2000), milliseconds(300), milliseconds(300), 1000};

// The error an exchange ended with, as "Kind: message", or an empty text when it succeeded.
template <class T> QString failure(QCoro::Task<T> &&task) {
    try {
        awaitTask(std::move(task));
        return {};
    } catch (const TimeoutError &error) {
        return u"timeout: "_qs + error.message();
    } catch (const HttpError &error) {
        return u"http: "_qs + error.message();
    }
}
} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT
    TestService service;
    QUrl url() const { return service.baseUrl().resolved(QUrl(u"/x"_qs)); }

private Q_SLOTS:
    void answersStatusAndBody() {
        service.setHandler([](const TestService::Request &) { return Reply{.status = 503, .body = "busy"}; });
        HttpClient client;
        const HttpResponse response = awaitTask(client.get(url(), fast));
        QCOMPARE(response.status, 503);
        QCOMPARE(response.body, QByteArray("busy"));
        QVERIFY(!response.isSuccess());
    }

    void limits_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("late head") << Reply{.body = "{}", .delay = milliseconds(1000)}
                                   << u"timeout: Time limit passed while waiting for the response head"_qs;
        QTest::newRow("stalled body") << Reply{.body = QByteArray(500, 'x'), .stallAfter = 10}
                                      << u"timeout: Time limit passed while waiting for the response body"_qs;
        QTest::newRow("announced body too large")
            << Reply{.body = QByteArray(1001, 'x')} << u"http: Response body too large"_qs;
        QTest::newRow("truncated body")
            << Reply{.body = QByteArray(500, 'x'), .truncateAfter = 10} << u"http: "_qs;
        QTest::newRow("dropped") << Reply{.dropConnection = true} << u"http: "_qs;
    }
    void limits() {
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        service.setHandler([&](const TestService::Request &) { return reply; });
        HttpClient client;
        const auto started = steady_clock::now();
        const QString error = failure(client.get(url(), fast));
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        QVERIFY(steady_clock::now() - started < seconds(2));
    }

    void postSendsBodyAndType() {
        service.setHandler([](const TestService::Request &) { return Reply{.body = "{}"}; });
        HttpClient client;
        awaitTask(client.post(url(), "{\"a\":\"ы\"}", "application/json; charset=utf-8", fast));
        const auto &request = service.requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.body, QByteArray("{\"a\":\"ы\"}"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request.headers.value("content-length"), QByteArray::number(request.body.size()));
    }

    void downloadStreamsPastTheMemoryLimit() {
        const QByteArray file(300000, 'k');
        service.setHandler([&](const TestService::Request &) { return Reply{.body = file}; });
        HttpClient client;
        QByteArray received;
        int chunks = 0;
        const int status = awaitTask(client.download(url(), fast, [&](QByteArrayView chunk) {
            received.append(chunk);
            ++chunks;
            return true;
        }));
        QCOMPARE(status, 200);
        QCOMPARE(received, file);
        QVERIFY(chunks > 1);

        QString why = u"Too much"_qs;
        QCOMPARE(failure(client.download(
                     url(), fast, [](QByteArrayView) { return false; }, &why)),
                 u"http: Too much"_qs);
    }

    void closingWhileWaiting() {
        service.setHandler(
            [](const TestService::Request &) { return Reply{.body = "{}", .delay = milliseconds(200)}; });
        HttpClient client;
        auto pending = client.get(url(), fast);
        QTimer::singleShot(20, &client, [&] { client.abortAll(); });
        QVERIFY(failure(std::move(pending)).startsWith(u"http: "_qs));

        auto owned = std::make_unique<HttpClient>();
        auto orphan = owned->get(url(), fast);
        QTimer::singleShot(20, [&] { owned.reset(); });
        QVERIFY(failure(std::move(orphan)).startsWith(u"http: "_qs));
    }

    void strictUtf8() {
        QCOMPARE(decodeUtf8Strict("Ташкент"), u"Ташкент"_qs);
        for (const QByteArray &bad :
             {QByteArray("\xff"), QByteArray("\xc0\xaf"), QByteArray("\xed\xa0\x80"), QByteArray("\xd0")}) {
            QVERIFY(!isValidUtf8(bad));
            QVERIFY_THROWS_EXCEPTION(FormatError, decodeUtf8Strict(bad));
        }
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "http_client_test.moc"
