// Error reports posted to a loopback endpoint: the envelope, its fields, and no personal data.
#include "../support/await_task.h"
#include "app/error_reporting.h"
#include "common/errors.h"
#include "services/client_service.h"
#include "test_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <qcoro/qcorotimer.h>

using Reply = TestService::Reply;

namespace {
struct Envelope {
    QJsonObject header, item, event;
    int payloadBytes = -1;
};

Envelope split(const QByteArray &body) {
    const QList<QByteArray> lines = body.split('\n');
    Envelope e;
    e.header = QJsonDocument::fromJson(lines.value(0)).object();
    e.item = QJsonDocument::fromJson(lines.value(1)).object();
    e.event = QJsonDocument::fromJson(lines.value(2)).object();
    e.payloadBytes = int(lines.value(2).size());
    return e;
}

QJsonObject exceptionOf(const QByteArray &body) {
    return split(body).event[u"exception"][u"values"][0].toObject();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

class ErrorReportingTest : public QObject {
    Q_OBJECT
    TestService service;
    QTemporaryDir dir;

    QString dsn() const { return u"http://publickey@127.0.0.1:%1/sub/42"_qs.arg(service.baseUrl().port()); }
    void forgetCrashReports() const {
        QFile::remove(options().crashFile);
        for (const QString &name : waitingCrashReports())
            QFile::remove(dir.filePath(name));
    }
    QStringList waitingCrashReports() const {
        return QDir(dir.path()).entryList({u"crash_report.json.*.pending"_qs}, QDir::Files);
    }
    ErrorReporterOptions options() const {
        ErrorReporterOptions o;
        o.crashFile = dir.filePath(u"crash_report.json"_qs);
        return o;
    }

private Q_SLOTS:
    void init() {
        forgetCrashReports();
        service.clearRequests();
        service.setHandler([](const TestService::Request &) { return Reply{.body = R"({"id":"1"})"}; });
    }

    void keys() {
        const auto key = ReportingKey::parse(u" https://abc@o1.ingest.example.io/123 "_qs);
        QVERIFY(key);
        QCOMPARE(key->publicKey, u"abc"_qs);
        QCOMPARE(key->envelopeUrl.toString(), u"https://o1.ingest.example.io/api/123/envelope/"_qs);
        QCOMPARE(ReportingKey::parse(u"http://k@127.0.0.1:9000/sub/42"_qs)->envelopeUrl.toString(),
                 u"http://127.0.0.1:9000/sub/api/42/envelope/"_qs);
        for (const QString bad : {u"not a key"_qs, u"https://o1.example.io/123"_qs,
                                  u"https://abc@o1.example.io/"_qs, u"ftp://abc@host/1"_qs})
            QVERIFY2(!ReportingKey::parse(bad), qPrintable(bad));
        QVERIFY(!ErrorReporter::start(u"  \t "_qs, options()));
        QVERIFY(!ErrorReporter::instance());
        QVERIFY(!QFile::exists(options().crashFile));
    }

    void envelopeCarriesNoPersonalData() {
        auto reporter = ErrorReporter::start(dsn(), options());
        QVERIFY(reporter);
        QCOMPARE(ErrorReporter::instance(), reporter.get());
        reporter->captureMessage(
            u"Не удалось для +998 (90) 123-45-67, KESTRUN-0123456789ABCDEF, "
            "at 41.2995,69.2401, https://api.example/api/v1/cargoes?clientId=KESTRUN-INSTALL-"
            "0123456789ABCDEF&page=1, mail ali@example.uz"_qs,
            ErrorReporter::Level::Error, u"search"_qs);
        awaitTask(reporter->flush());
        QCOMPARE(service.requests().size(), 1);
        const auto &request = service.requests()[0];
        QCOMPARE(request.path, u"/sub/api/42/envelope/"_qs);
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-sentry-envelope"));
        QVERIFY(request.headers.value("x-sentry-auth").contains("sentry_key=publickey"));
        QVERIFY(request.headers.value("x-sentry-auth").startsWith("Sentry sentry_version=7"));

        const Envelope e = split(request.body);
        QCOMPARE(e.header[u"event_id"].toString().size(), 32);
        QCOMPARE(e.header[u"dsn"].toString(), dsn());
        QCOMPARE(e.item[u"type"].toString(), u"event"_qs);
        QCOMPARE(e.item[u"length"].toInt(), e.payloadBytes);
        QCOMPARE(e.event[u"event_id"], e.header[u"event_id"]);
        QCOMPARE(e.event[u"release"].toString(), u"kestrun-driver@1.0.14+15"_qs);
        QCOMPARE(e.event[u"environment"].toString(), u"production"_qs);
        QCOMPARE(e.event[u"level"].toString(), u"error"_qs);
        QCOMPARE(e.event[u"logger"].toString(), u"search"_qs);
        for (const char *absent : {"breadcrumbs", "user", "server_name", "request", "spans"})
            QVERIFY2(!e.event.contains(QLatin1String(absent)), absent);
        // The event's id and times are random or the clock's: "998" may turn up in them by chance.
        QByteArray body = request.body;
        for (const QJsonValue own : {e.header[u"event_id"], e.header[u"sent_at"], e.event[u"timestamp"]}) {
            QVERIFY(!own.toString().isEmpty());
            body.replace(own.toString().toUtf8(), "");
        }
        for (const char *personal : {"998", "0123456789ABCDEF", "41.2995", "69.2401", "ali@", "clientId"})
            QVERIFY2(!body.contains(personal), personal);
        QVERIFY(request.body.contains("Не удалось для"));
    }

    void criticalMessagesAndEscapedFailuresAreReported() {
        auto reporter = ErrorReporter::start(dsn(), options());
        reporter->installHandlers();
        qCritical("Cannot open the cargo copy");
        runReported(
            []() -> QCoro::Task<> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
                throw std::runtime_error("escaped");
            }(),
            "feed reload");
        QTRY_COMPARE(service.requests().size(), 2);
        awaitTask(reporter->flush());
        QStringList values;
        for (const auto &request : service.requests())
            values.append(exceptionOf(request.body)[u"type"].toString() + u": "_qs +
                          exceptionOf(request.body)[u"value"].toString());
        QVERIFY2(values.contains(u"Error: Cannot open the cargo copy"_qs), qPrintable(values.join(u"; ")));
        QVERIFY2(values.contains(u"std::runtime_error: escaped"_qs), qPrintable(values.join(u"; ")));
        qInstallMessageHandler(nullptr);
    }

    // A critical message or an exception raised on a worker thread reaches the service: the event is
    // handed to the reporter's thread, where its network client lives.
    void eventsFromOtherThreadsArrive() {
        auto reporter = ErrorReporter::start(dsn(), options());
        reporter->installHandlers();
        std::unique_ptr<QThread> worker(QThread::create([&reporter] {
            qCritical("Cannot decode the feed page");
            reporter->captureException(TimeoutError(u"took too long"_qs), u"feed decoding"_qs);
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QTRY_COMPARE(service.requests().size(), 2);
        awaitTask(reporter->flush());
        QCOMPARE(exceptionOf(service.requests()[0].body)[u"value"].toString(),
                 u"Cannot decode the feed page"_qs);
        QCOMPARE(exceptionOf(service.requests()[1].body)[u"type"].toString(), u"TimeoutError"_qs);
        QCOMPARE(split(service.requests()[1].body).event[u"logger"].toString(), u"feed decoding"_qs);
        qInstallMessageHandler(nullptr);
    }

    // Events name their origin by its type as written in the code, never a mangled name.
    void errorTypesAreNamedReadably() {
        QCOMPARE(ErrorReporter::errorTypeName(HttpError(u"503"_qs, 503)), u"HttpError"_qs);
        QCOMPARE(ErrorReporter::errorTypeName(JsonSyntaxError(u"x"_qs)), u"JsonSyntaxError"_qs);
        QCOMPARE(ErrorReporter::errorTypeName(ClientServiceException(u"x"_qs)), u"ClientServiceException"_qs);
        QCOMPARE(ErrorReporter::errorTypeName(std::out_of_range("x")), u"std::out_of_range"_qs);
        const HttpError &asBase = HttpError(u"x"_qs);
        const std::exception &error = asBase;
        QCOMPARE(ErrorReporter::errorTypeName(error), u"HttpError"_qs); // the thrown type, not the caught one

        auto reporter = ErrorReporter::start(dsn(), options());
        reporter->captureException(HttpError(u"Service unavailable"_qs, 503), u"update check"_qs);
        awaitTask(reporter->flush());
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(exceptionOf(service.requests()[0].body)[u"type"].toString(), u"HttpError"_qs);
        QCOMPARE(split(service.requests()[0].body).event[u"logger"].toString(), u"update check"_qs);
    }

    // An event identical to the one before it is dropped; the same event after another one is sent.
    void repeatedEventIsDropped() {
        auto reporter = ErrorReporter::start(dsn(), options());
        const auto offline = [&] {
            reporter->captureException(HttpError(u"Host not found"_qs), u"update check"_qs);
        };
        offline();
        offline();
        awaitTask(reporter->flush());
        reporter->captureException(HttpError(u"Host not found"_qs), u"feed"_qs); // another origin
        reporter->captureMessage(u"Host not found"_qs, ErrorReporter::Level::Error,
                                 u"feed"_qs); // another type
        offline();
        offline();
        awaitTask(reporter->flush());
        QStringList sent;
        for (const auto &request : service.requests())
            sent.append(split(request.body).event[u"logger"].toString() + u'/' +
                        exceptionOf(request.body)[u"type"].toString());
        QCOMPARE(sent, (QStringList{u"update check/HttpError"_qs, u"feed/HttpError"_qs, u"feed/Error"_qs,
                                    u"update check/HttpError"_qs}));
    }

    // The report a crash left stays until the service has accepted it: a start without network or
    // with the service refusing keeps it for the next start.
    void crashReportStaysUntilAccepted() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        const QString unreachable = u"http://publickey@127.0.0.1:%1/sub/42"_qs.arg(closedPort);

        struct Case {
            const char *name;
            int status; // 0: no service listening
            bool kept;
        };
        for (const Case &c : {Case{"unreachable", 0, true}, Case{"refused", 503, true},
                              Case{"rate limited", 429, true}, Case{"accepted", 200, false}}) {
            forgetCrashReports();
            service.clearRequests();
            service.setHandler([&c](const TestService::Request &) {
                return Reply{.status = c.status, .body = R"({"id":"1"})"};
            });
            writeFile(options().crashFile, R"({"kind":"signal","signal":6})");
            auto reporter = ErrorReporter::start(c.status ? dsn() : unreachable, options());
            awaitTask(reporter->flush());
            QCOMPARE(service.requests().size(), c.status ? 1 : 0);
            QVERIFY2(waitingCrashReports().size() == (c.kept ? 1 : 0), c.name);
            // The crash file's name is free for a crash of this run either way.
            QVERIFY2(!QFile::exists(options().crashFile), c.name);
        }
    }

    // A crash while the last one still waits for the service is reported too, each once.
    void crashWhileAnotherWaits() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString unreachable = u"http://publickey@127.0.0.1:%1/sub/42"_qs.arg(closed.serverPort());
        closed.close();
        writeFile(options().crashFile, R"({"kind":"signal","signal":6})");
        {
            auto offline = ErrorReporter::start(unreachable, options());
            awaitTask(offline->flush());
            // The signal handler of this run finds the name free.
            ErrorReporter::writeCrashReport(SIGSEGV);
        }
        QVERIFY(QFile::exists(options().crashFile));
        QCOMPARE(waitingCrashReports().size(), 1);

        service.setHandler([](const TestService::Request &) { return Reply{.body = R"({"id":"1"})"}; });
        auto reporter = ErrorReporter::start(dsn(), options());
        awaitTask(reporter->flush());
        QCOMPARE(service.requests().size(), 2);
        QStringList values;
        for (const auto &request : service.requests())
            values << split(request.body).event[u"exception"][u"values"][0][u"value"].toString();
        values.sort();
        QCOMPARE(values, (QStringList{u"Crash: SIGABRT"_qs, u"Crash: SIGSEGV"_qs}));
        QVERIFY(waitingCrashReports().isEmpty());
        QVERIFY(!QFile::exists(options().crashFile));
    }

    // A real crash in a child process leaves a report that the next start sends.
    void crashReportIsSentAtTheNextStart() {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {u"--crash"_qs, options().crashFile});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QFile file(options().crashFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(R"({"kind":"signal","signal":11})"));
        file.close();

        auto reporter = ErrorReporter::start(dsn(), options());
        awaitTask(reporter->flush());
        QCOMPARE(service.requests().size(), 1);
        const Envelope e = split(service.requests()[0].body);
        QCOMPARE(e.event[u"level"].toString(), u"fatal"_qs);
        QCOMPARE(e.event[u"exception"][u"values"][0][u"value"].toString(), u"Crash: SIGSEGV"_qs);
        QVERIFY(!QFile::exists(options().crashFile));
    }
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--crash") {
        ErrorReporterOptions options;
        options.crashFile = QString::fromLocal8Bit(argv[2]);
        auto reporter = ErrorReporter::start(u"http://k@127.0.0.1:9/1"_qs, options);
        reporter->installHandlers();
        std::raise(SIGSEGV);
        return 0;
    }
    ErrorReportingTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "error_reporting_test.moc"
