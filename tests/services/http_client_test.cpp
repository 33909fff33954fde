#include "../support/await_task.h"
#include "common/errors.h"
#include "platform/http.h"
#include "test_service.h"

#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace std::chrono;
using Reply = TestService::Reply;
using Request = TestService::Request;

namespace {
const HttpLimits fast{milliseconds(2000), milliseconds(300), milliseconds(300), 1000};

Reply redirect(int status, const QString &location) {
    return Reply{.status = status, .body = "moved", .headers = {{"Location", location.toUtf8()}}};
}

// A self-signed certificate for 127.0.0.1 (valid 2000 to 2100) and its key, made for these tests only.
const char loopbackKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgEs+GcctsrWHCvtmg
MSy25Dfim3CGbvUH5PNU7IDOHQuhRANCAATYryOVa8ST7Is2zBq8Whivlw5BV2C4
QJvTffDyzyWzBxF2f5Q3NDRLpLaaq7qLhLsYNWvMzSjbT3/9Q5PVENE3
-----END PRIVATE KEY-----
)";
const char loopbackCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBWzCCAQKgAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABNivI5VrxJPsizbM
GrxaGK+XDkFXYLhAm9N98PLPJbMHEXZ/lDc0NEuktpqruouEuxg1a8zNKNtPf/1D
k9UQ0TejQzBBMA8GA1UdEwEB/wQFMAMBAf8wDwYDVR0RBAgwBocEfwAAATAdBgNV
HQ4EFgQUdJXdfOkaA7LifMbPU25S9EsVibQwCgYIKoZIzj0EAwIDRwAwRAIgd9cP
17A9VgWqVdU+I6MjBuyq3EnHzh5ukitfM8n3iCECIE96B4ilI+FfSG52zRPWcAxo
LUO8iPN0+EIi8plNhol1
-----END CERTIFICATE-----
)";

// The server side of the loopback certificate; the client side trusts it through the process's
// default configuration, so TLS is verified as usual.
QSslConfiguration loopbackTls() {
    const QSslCertificate certificate{QByteArray(loopbackCertificate)};
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    if (!client.caCertificates().contains(certificate)) {
        client.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(client);
    }
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(certificate);
    server.setPrivateKey(QSslKey(QByteArray(loopbackKey), QSsl::Ec));
    return server;
}

// The error an exchange ended with, as "Kind: message", or an empty text when it succeeded.
QString described(const std::exception_ptr &error) {
    try {
        if (error)
            std::rethrow_exception(error);
        return {};
    } catch (const TimeoutError &timeout) {
        return u"timeout: "_qs + timeout.message();
    } catch (const HttpError &http) {
        return u"http: "_qs + http.message();
    }
}

template <class T> QString failure(QCoro::Task<T> &&task) {
    try {
        awaitTask(std::move(task));
        return {};
    } catch (...) {
        return described(std::current_exception());
    }
}

// Keeps how the exchange ended in `ended` once it has, so that a test can wait for it with a deadline.
QCoro::Task<> noteEnd(QCoro::Task<HttpResponse> task, std::optional<QString> *ended) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    *ended = described(error);
}
} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT
    TestService service;
    QUrl url() const { return service.baseUrl().resolved(QUrl(u"/x"_qs)); }
    QUrl url(const QString &path) const { return service.baseUrl().resolved(QUrl(path)); }
    QStringList paths() const {
        QStringList result;
        for (const Request &request : service.requests())
            result.append(request.path);
        return result;
    }

private Q_SLOTS:
    void init() { service.clearRequests(); }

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

    // The body limit holds whatever the length is told by: announced, sent in chunks without a
    // length, or compressed (unpacked by the client); a body that cannot be unpacked is no answer.
    void bodyLimitInEveryForm_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("expected"); // the body, or empty when the call must fail
        QTest::addColumn<QString>("error");
        const QByteArray full(1000, 'x');
        const auto deflated = [](const QByteArray &bytes) { return qCompress(bytes).mid(4); };
        const QList<std::pair<QByteArray, QByteArray>> deflate{{"Content-Encoding", "deflate"}};
        QTest::newRow("announced, at the limit") << Reply{.body = full} << full << QString();
        QTest::newRow("chunked, at the limit") << Reply{.body = full, .chunksOf = 7} << full << QString();
        QTest::newRow("chunked, one byte over") << Reply{.body = full + 'y', .chunksOf = 7} << QByteArray()
                                                << u"http: Response body too large"_qs;
        QTest::newRow("compressed, unpacked at the limit")
            << Reply{.body = deflated(full), .headers = deflate} << full << QString();
        QTest::newRow("compressed, unpacked past the limit")
            << Reply{.body = deflated(QByteArray(5000, 'x')), .headers = deflate} << QByteArray()
            << u"http: Response body too large"_qs;
        QTest::newRow("compressed, damaged")
            << Reply{.body = "not deflated at all", .headers = deflate} << QByteArray() << u"http: "_qs;
    }
    void bodyLimitInEveryForm() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        service.setHandler([&](const TestService::Request &) { return reply; });
        HttpClient client;
        if (expected.isEmpty()) {
            const QString told = failure(client.get(url(), fast));
            QVERIFY2(told.startsWith(error), qPrintable(told));
        } else {
            QCOMPARE(awaitTask(client.get(url(), fast)).body, expected);
        }
    }

    // A connection lost after the service has read the request, before any answer: the call fails
    // with a connection error and the request is not sent again, whatever its method, since the
    // service may already have acted on it. Reset or closed in order, on a fresh connection or on
    // one kept from an earlier answer (where a resend is most tempting to a client).
    void droppedRequestIsSentOnce_data() {
        QTest::addColumn<QByteArray>("call"); // GET, POST or DOWNLOAD
        QTest::addColumn<bool>("graceful");
        QTest::addColumn<bool>("reused");
        for (const QByteArray call : {"GET", "POST", "DOWNLOAD"})
            for (const bool graceful : {false, true})
                for (const bool reused : {false, true})
                    QTest::addRow("%s, %s, %s connection", call.constData(), graceful ? "closed" : "reset",
                                  reused ? "reused" : "new")
                        << call << graceful << reused;
    }
    void droppedRequestIsSentOnce() {
        QFETCH(QByteArray, call);
        QFETCH(bool, graceful);
        QFETCH(bool, reused);
        service.setHandler([&](const Request &r) {
            return r.path == u"/drop" ? Reply{.dropConnection = true, .closeGracefully = graceful}
                                      : Reply{.body = "{}"};
        });
        HttpClient client;
        const auto send = [&](const QString &path) {
            if (call == "POST")
                return failure(client.post(url(path), "{\"code\":\"123456\"}", "application/json", fast));
            if (call == "DOWNLOAD")
                return failure(client.download(url(path), fast, [](QByteArrayView) { return true; }));
            return failure(client.get(url(path), fast));
        };
        if (reused)
            QCOMPARE(send(u"/first"_qs), QString());
        const QString error = send(u"/drop"_qs);
        QVERIFY2(error.startsWith(u"http: Connection closed"_qs), qPrintable(error));
        QTest::qWait(300); // a late second copy would arrive meanwhile
        QCOMPARE(paths(), reused ? (QStringList{u"/first"_qs, u"/drop"_qs}) : QStringList{u"/drop"_qs});
        const QByteArray method = call == "POST" ? "POST" : "GET";
        QCOMPARE(service.requests().last().method, method);
        if (call == "POST")
            QCOMPARE(service.requests().last().body, QByteArray("{\"code\":\"123456\"}"));

        // The client goes on working: the next call is answered, and sent once.
        QCOMPARE(send(u"/after"_qs), QString());
        QCOMPARE(paths().count(u"/after"_qs), 1);
    }

    // The opening limit covers the connection up to a finished TLS handshake, whatever the method:
    // a peer that takes the connection and never answers the handshake fails the call with the
    // opening time-out; a refused connection fails it at once.
    void openingLimit_data() {
        QTest::addColumn<QByteArray>("call");
        for (const QByteArray call : {"GET", "POST", "DOWNLOAD"})
            QTest::newRow(call.constData()) << call;
    }
    void openingLimit() {
        QFETCH(QByteArray, call);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> accepted;
        QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                accepted.append(socket);
        });
        HttpClient client;
        const HttpLimits limits{milliseconds(300), milliseconds(5000), milliseconds(5000), 1000};
        const auto send = [&](const QUrl &address) {
            if (call == "POST")
                return failure(client.post(address, "{}", "application/json", limits));
            if (call == "DOWNLOAD")
                return failure(client.download(address, limits, [](QByteArrayView) { return true; }));
            return failure(client.get(address, limits));
        };
        const auto started = steady_clock::now();
        QCOMPARE(send(QUrl(u"https://127.0.0.1:%1/x"_qs.arg(silent.serverPort()))),
                 u"timeout: Time limit passed while waiting for opening the request"_qs);
        QVERIFY(steady_clock::now() - started < seconds(2));
        QVERIFY(!accepted.isEmpty());

        const quint16 closedPort = silent.serverPort();
        silent.close();
        const QString refused = send(QUrl(u"http://127.0.0.1:%1/x"_qs.arg(closedPort)));
        QVERIFY2(refused.startsWith(u"http: Connection refused"_qs), qPrintable(refused));
    }

    void postSendsBodyAndType() {
        service.setHandler([](const TestService::Request &) { return Reply{.body = "{}"}; });
        HttpClient client;
        awaitTask(client.post(url(), "{\"a\":\"ы\"}", "application/json; charset=utf-8", fast));
        QVERIFY(!service.requests().isEmpty());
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

        // Closed just as a redirect is taken (its transfer ends there), the next hop is not asked.
        service.setHandler([](const Request &r) {
            return r.path == u"/final" ? Reply{.body = "{}"} : redirect(302, u"/final"_qs);
        });
        service.clearRequests();
        HttpClient redirected;
        QObject::connect(redirected.network(), &QNetworkAccessManager::finished, &redirected,
                         [&](QNetworkReply *reply) {
                             if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 302)
                                 redirected.abortAll();
                         });
        QCOMPARE(failure(redirected.get(url(), fast)), u"http: Request closed"_qs);
        QCOMPARE(paths(), QStringList{u"/x"_qs});
    }

    // A GET follows every redirect status; status and body are those of the final answer.
    void getFollowsRedirects_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("finalPath");
        QTest::newRow("301 absolute path") << 301 << u"/final"_qs << u"/final"_qs;
        QTest::newRow("302 relative") << 302 << u"final?q=1"_qs << u"/dir/final"_qs;
        QTest::newRow("303 full address")
            << 303 << service.baseUrl().toString() + u"/final"_qs << u"/final"_qs;
        QTest::newRow("307 parent") << 307 << u"../final"_qs << u"/final"_qs;
        QTest::newRow("308 absolute path") << 308 << u"/final"_qs << u"/final"_qs;
    }
    void getFollowsRedirects() {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(QString, finalPath);
        QByteArray finalBody = "done";
        service.setHandler([&](const Request &r) {
            // The redirect's own body is larger than the body limit: it is not read.
            return r.path == finalPath ? Reply{.status = 200, .body = finalBody}
                                       : Reply{.status = status,
                                               .body = QByteArray(5000, 'm'),
                                               .headers = {{"Location", location.toUtf8()}}};
        });
        HttpClient client;
        HttpResponse response;
        QVERIFY_THROWS_NO_EXCEPTION(
            response = awaitTask(client.get(url(u"/dir/start"_qs), fast, {{"accept", "application/json"}})));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("done"));
        QCOMPARE(paths(), (QStringList{u"/dir/start"_qs, finalPath}));
        const Request &last = service.requests().last();
        QCOMPARE(last.method, QByteArray("GET"));
        QCOMPARE(last.headers.value("accept"), QByteArray("application/json"));

        // A download streams only the final body into its sink.
        service.clearRequests();
        QByteArray received;
        int downloaded = 0;
        QVERIFY_THROWS_NO_EXCEPTION(
            downloaded = awaitTask(client.download(url(u"/dir/start"_qs), fast, [&](QByteArrayView chunk) {
                received.append(chunk);
                return true;
            })));
        QCOMPARE(downloaded, 200);
        QCOMPARE(received, QByteArray("done"));
        QCOMPARE(service.requests().size(), 2);

        // The body limit applies to the final answer.
        finalBody = QByteArray(1001, 'f');
        QCOMPARE(failure(client.get(url(u"/dir/start"_qs), fast)), u"http: Response body too large"_qs);
    }

    // A POST is sent again, method and body alike, only where the status says the method is kept;
    // otherwise the redirect status is the answer.
    void postRedirects_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("followed");
        QTest::newRow("301") << 301 << false;
        QTest::newRow("302") << 302 << false;
        QTest::newRow("303") << 303 << false;
        QTest::newRow("307") << 307 << true;
        QTest::newRow("308") << 308 << true;
    }
    void postRedirects() {
        QFETCH(int, status);
        QFETCH(bool, followed);
        service.setHandler([&](const Request &r) {
            return r.path == u"/final" ? Reply{.body = "{\"ok\":true}"} : redirect(status, u"/final"_qs);
        });
        HttpClient client;
        const QByteArray body = "{\"cargoId\":\"42\"}";
        HttpResponse response;
        QVERIFY_THROWS_NO_EXCEPTION(response = awaitTask(client.post(
                                        url(u"/report"_qs), body, "application/json; charset=utf-8", fast)));
        if (!followed) {
            QCOMPARE(response.status, status);
            QCOMPARE(response.body, QByteArray("moved"));
            QCOMPARE(paths(), QStringList{u"/report"_qs});
            return;
        }
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("{\"ok\":true}"));
        QCOMPARE(paths(), (QStringList{u"/report"_qs, u"/final"_qs}));
        for (const Request &request : service.requests()) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.body, body);
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
            QCOMPARE(request.headers.value("content-length"), QByteArray::number(body.size()));
        }
    }

    // Chains of redirects: ten hops are followed, more fail, and so do loops and odd targets.
    void redirectChains_data() {
        QTest::addColumn<QString>("rule"); // "chain N", "loop", or a fixed Location
        QTest::addColumn<QString>("expected");
        QTest::newRow("ten hops") << u"chain 10"_qs << QString();
        QTest::newRow("eleven hops") << u"chain 11"_qs << u"http: Too many redirects"_qs;
        QTest::newRow("loop") << u"loop"_qs << u"http: Redirect loop at "_qs;
        QTest::newRow("to itself") << u"/hop/0"_qs << u"http: Redirect loop at "_qs;
        QTest::newRow("other scheme")
            << u"ftp://127.0.0.1/x"_qs << u"http: Redirect to an unsupported address"_qs;
        QTest::newRow("no host") << u"http:///x"_qs << u"http: Redirect to an unsupported address"_qs;
        QTest::newRow("unparsable") << u"http://[::1"_qs << u"http: Redirect to an unsupported address"_qs;
    }
    void redirectChains() {
        QFETCH(QString, rule);
        QFETCH(QString, expected);
        service.setHandler([&](const Request &r) {
            const int hop = r.path.section(u'/', 2).toInt();
            if (rule.startsWith(u"chain "))
                return hop < rule.mid(6).toInt() ? redirect(302, u"/hop/%1"_qs.arg(hop + 1))
                                                 : Reply{.body = "done"};
            if (rule == u"loop")
                return redirect(307, u"/hop/%1"_qs.arg((hop + 1) % 3));
            return redirect(301, rule);
        });
        HttpClient client;
        const QString error = failure(client.get(url(u"/hop/0"_qs), fast));
        QVERIFY2(error.startsWith(expected) && error.isEmpty() == expected.isEmpty(), qPrintable(error));
    }

    // Over TLS (a loopback service with a certificate the client trusts), a redirect may keep or
    // upgrade the scheme, never lower it to plain http.
    void noRedirectFromHttpsToHttp_data() {
        QTest::addColumn<bool>("startsSecure");
        QTest::addColumn<bool>("endsSecure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https to http") << true << false << u"http: Redirect from https to http refused"_qs;
        QTest::newRow("https to https") << true << true << QString();
        QTest::newRow("http to https") << false << true << QString();
    }
    void noRedirectFromHttpsToHttp() {
        QFETCH(bool, startsSecure);
        QFETCH(bool, endsSecure);
        QFETCH(QString, expected);
        TestService secure(loopbackTls());
        TestService &start = startsSecure ? secure : service;
        TestService &end = endsSecure ? secure : service;
        const QString target = end.baseUrl().toString() + u"/final"_qs;
        const auto handler = [&](const Request &r) {
            return r.path == u"/final" ? Reply{.body = "done"} : redirect(302, target);
        };
        secure.setHandler(handler);
        service.setHandler(handler);
        HttpClient client;
        const QString error = failure(client.get(start.baseUrl().resolved(QUrl(u"/start"_qs)), fast));
        QCOMPARE(error, expected);
        QCOMPARE(start.requests().value(0).path, u"/start"_qs);
        QCOMPARE(end.requests().size(), (&start == &end ? 1 : 0) + (expected.isEmpty() ? 1 : 0));
    }

    // The head time limit starts afresh for each hop: three answers, each slower than half the
    // limit, together slower than the limit, still make one exchange; a single late hop does not.
    void eachHopHasItsOwnHeadLimit() {
        const HttpLimits limits{milliseconds(2000), milliseconds(500), milliseconds(500), 1000};
        int lateHop = -1;
        service.setHandler([&](const Request &r) {
            const int hop = r.path.section(u'/', 2).toInt();
            Reply reply = hop < 2 ? redirect(302, u"/hop/%1"_qs.arg(hop + 1)) : Reply{.body = "done"};
            reply.delay = milliseconds(hop == lateHop ? 1200 : 300);
            return reply;
        });
        HttpClient client;
        const auto started = steady_clock::now();
        QCOMPARE(failure(client.get(url(u"/hop/0"_qs), limits)), QString());
        QVERIFY(steady_clock::now() - started > limits.responseHead);
        QCOMPARE(service.requests().size(), 3);

        lateHop = 1;
        QCOMPARE(failure(client.get(url(u"/hop/0"_qs), limits)),
                 u"timeout: Time limit passed while waiting for the response head"_qs);
    }

    // No call carries a cookie, whether set by an answer or by a redirect on the way.
    void cookiesAreNeitherKeptNorSent() {
        service.setHandler([](const Request &r) {
            if (r.path == u"/login")
                return Reply{.body = "{}", .headers = {{"Set-Cookie", "session=1; Path=/"}}};
            if (r.path == u"/moved")
                return Reply{.status = 302,
                             .headers = {{"Location", "/final"}, {"Set-Cookie", "hop=2; Path=/"}}};
            return Reply{.body = "{}"};
        });
        HttpClient client;
        QCOMPARE(failure(client.get(url(u"/login"_qs), fast)), QString());
        QCOMPARE(failure(client.post(url(u"/report"_qs), "{}", "application/json", fast)), QString());
        QCOMPARE(failure(client.get(url(u"/moved"_qs), fast)), QString());
        QCOMPARE(failure(client.get(url(u"/again"_qs), fast)), QString());
        QCOMPARE(paths(),
                 (QStringList{u"/login"_qs, u"/report"_qs, u"/moved"_qs, u"/final"_qs, u"/again"_qs}));
        for (const Request &request : service.requests())
            QVERIFY2(!request.headers.contains("cookie"), qPrintable(request.path));
    }

    // The exchange is carried by the client's own thread: it reaches the service while the
    // caller's thread is held, and only its answer, or its error, comes back to the caller.
    void backgroundClientWorksWhileTheCallerIsBusy() {
        QSemaphore asked;
        QUrl address;
        QThread serving;
        std::unique_ptr<TestService> elsewhere;
        QObject::connect(&serving, &QThread::started, [&] {
            elsewhere = std::make_unique<TestService>();
            elsewhere->setHandler([&](const Request &) {
                asked.release();
                return Reply{.body = QByteArray(200000, 'x')};
            });
            address = elsewhere->baseUrl().resolved(QUrl(u"/page"_qs));
            asked.release();
        });
        QObject::connect(&serving, &QThread::finished, [&] { elsewhere.reset(); });
        serving.start();
        QVERIFY(asked.tryAcquire(1, 5000));

        BackgroundHttpClient client;
        const HttpLimits roomy{seconds(5), seconds(5), seconds(5), 1 << 20};
        auto pending = client.get(address, roomy);
        QVERIFY(asked.tryAcquire(1, 5000)); // this thread runs no event loop meanwhile
        const HttpResponse response = awaitTask(std::move(pending));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray(200000, 'x'));
        serving.quit();
        serving.wait();

        service.setHandler([](const Request &r) {
            return r.path == u"/late"_qs ? Reply{.body = "{}", .delay = milliseconds(1000)}
                                         : Reply{.body = QByteArray(1001, 'x')};
        });
        QCOMPARE(failure(client.get(url(u"/late"_qs), fast)),
                 u"timeout: Time limit passed while waiting for the response head"_qs);
        QCOMPARE(failure(client.get(url(u"/large"_qs), fast)), u"http: Response body too large"_qs);

        // Closed with the client, whether its thread has begun the exchange or not.
        for (const int closeAfterMs : {0, 20}) {
            auto owned = std::make_unique<BackgroundHttpClient>();
            std::optional<QString> ended;
            noteEnd(owned->get(url(u"/late"_qs), fast), &ended);
            if (closeAfterMs == 0)
                owned.reset();
            else
                QTimer::singleShot(closeAfterMs, [&] { owned.reset(); });
            QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 5000);
            QCOMPARE(*ended, u"http: Request closed"_qs);
        }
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
