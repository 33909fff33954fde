// The stand-in for the service, on 127.0.0.1: the paged demo feed, cargo reports, phone verification,
// client accounts, telemetry and the update offer with a stand-in installer.
//   kestrun-reference-service PORT [--feed FILE.json] [--offers N] [--no-verification]
//                             [--offer-update VERSION]                    (PORT 0: any free port)
// Development-only addresses: GET /dev/verification-codes (the codes sent), POST /dev/update-offer
// {"latestVersion": "..."} (switch the offer on; an empty version switches it off), GET /dev/requests
// (every request answered so far, oldest first: method, path with query, body, status).
// As the real service: with verification on, five wrong codes spend a challenge and registration takes
// only a token issued for the registering phone, once; the update check needs currentVersion and
// currentBuildNumber.
#include "demo_feed.h"

#include "accounts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QUrlQuery>
#include <chrono>
#include <cstdio>

namespace {

// Offers as JSON texts; the generated demo is made anew every few minutes so it stays fresh.
class Feed {
public:
    // count_ sizes the generated feed only; a file loaded by loadFile replaces it for the whole
    // run.
    explicit Feed(int count) : count_(count) {}

    // Takes either a bare array or an object with a "cargoes" array, the shape the feed endpoint
    // answers. Unparsable text yields an empty feed, and a non-object element becomes {}. An
    // unreadable file ends the process.
    void loadFile(const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("Cannot read %s", qPrintable(path));
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        const QJsonArray array =
            document.isArray() ? document.array() : document.object().value(u"cargoes").toArray();
        fixed_.clear();
        for (const QJsonValue &value : array)
            fixed_.push_back(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString());
        fromFile_ = true;
    }

    // Regenerates on demand when a request finds the list empty or older than five minutes, not on
    // a timer. steady_clock keeps wall-clock changes from forcing it. Every regeneration uses the
    // default seed, so the same offers come back with their times moved forward. Served offers are
    // at most about 350 + 5 = 355 minutes old, inside the six hours. With 3000 offers, about 90
    // are spoiled.
    const std::vector<std::string> &offers() {
        if (fromFile_)
            return fixed_;
        const auto now = std::chrono::steady_clock::now();
        if (generated_.empty() || now - generatedAt_ > std::chrono::minutes(5)) {
            DemoFeedOptions options;
            options.count = count_;
            options.maxAge = std::chrono::minutes(350);
            options.unusableShare = 0.03;
            generated_ = generateDemoOffers(options);
            generatedAt_ = now;
        }
        return generated_;
    }

private:
    int count_;
    bool fromFile_ = false;
    std::vector<std::string> fixed_;
    std::vector<std::string> generated_;
    std::chrono::steady_clock::time_point generatedAt_;
};

// Sets the JSON content type with UTF-8; the status defaults to 200.
QHttpServerResponse json(const QByteArray &body,
                         QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok) {
    return QHttpServerResponse(QByteArrayLiteral("application/json; charset=utf-8"), body, status);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1"));
    parser.addOption({QStringLiteral("feed"), QStringLiteral("Serve the offers of this JSON file"),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("offers"), QStringLiteral("Number of generated offers"),
                      QStringLiteral("n"), QStringLiteral("3000")});
    parser.addOption(
        {QStringLiteral("no-verification"), QStringLiteral("Answer that no phone verification is needed")});
    parser.addOption({QStringLiteral("offer-update"), QStringLiteral("Offer this version as an update"),
                      QStringLiteral("version")});
    parser.addHelpOption();
    parser.process(app);
    bool portOk = false;
    // A missing port reads as an empty string, fails toInt, and showHelp exits with code 2.
    const int port = parser.positionalArguments().value(0).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        parser.showHelp(2);

    // A non-number reads as 0 and becomes 1 offer.
    Feed feed(qBound(1, parser.value(QStringLiteral("offers")).toInt(), 1000000));
    if (parser.isSet(QStringLiteral("feed")))
        feed.loadFile(parser.value(QStringLiteral("feed")));

    QHttpServer server;
    server.route(QStringLiteral("/api/v1/cargoes"), QHttpServerRequest::Method::Get,
                 [&feed](const QHttpServerRequest &request) {
                     // A missing or non-numeric page becomes 1, and a missing pageSize reads as 0
                     // and becomes 1.
                     const QUrlQuery query(request.url());
                     const int page = qMax(1, query.queryItemValue(QStringLiteral("page")).toInt());
                     const int pageSize =
                         qBound(1, query.queryItemValue(QStringLiteral("pageSize")).toInt(), 1000);
                     const std::vector<std::string> &offers = feed.offers();
                     // Ceiling division: 3000 offers at pageSize 100 give 30 pages. An empty feed
                     // still reports 1 page.
                     const int total =
                         qMax(1, int((offers.size() + size_t(pageSize) - 1) / size_t(pageSize)));
                     // The offers are already JSON texts, so the page is joined as a string
                     // without parsing them again.
                     std::string body = "{\"updatedAt\":\"" +
                                        QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString() +
                                        "\",\"totalPages\":" + std::to_string(total) + ",\"cargoes\":[";
                     // A page past the end gives an empty cargoes array, not an error.
                     const size_t first = size_t(page - 1) * size_t(pageSize);
                     for (size_t i = first; i < offers.size() && i < first + size_t(pageSize); ++i) {
                         if (i != first)
                             body += ',';
                         body += offers[i];
                     }
                     body += "]}";
                     return json(QByteArray::fromStdString(body));
                 });
    server.route(QStringLiteral("/api/v1/cargoes/report"), QHttpServerRequest::Method::Post,
                 [](const QHttpServerRequest &request) {
                     // A body that is not a JSON object reads as an empty object and gets the 400.
                     const QJsonObject report = QJsonDocument::fromJson(request.body()).object();
                     for (const char *key : {"cargoId", "clientId", "reason"})
                         if (!report.value(QLatin1String(key)).isString())
                             return json(R"({"error":"cargoId, clientId and reason are required"})",
                                         QHttpServerResponse::StatusCode::BadRequest);
                     std::printf("report: cargo %s from %s: %s\n",
                                 qPrintable(report.value(u"cargoId").toString()),
                                 qPrintable(report.value(u"clientId").toString()),
                                 qPrintable(report.value(u"reason").toString()));
                     // Flushed so a process reading the pipe sees each report at once.
                     std::fflush(stdout);
                     return json(R"({"ok":true})");
                 });

    // Port 0 lets the system choose; the line below tells which (end-to-end tests read it).
    Accounts accounts(!parser.isSet(QStringLiteral("no-verification")));
    if (parser.isSet(QStringLiteral("offer-update")))
        accounts.offerUpdate(parser.value(QStringLiteral("offer-update")));
    accounts.addRoutes(server);

    // The routes capture feed and requestLog by reference; both live in main's frame while
    // app.exec() runs.
    QJsonArray requestLog;
    server.route(QStringLiteral("/dev/requests"), QHttpServerRequest::Method::Get, [&requestLog] {
        return json(QJsonDocument(QJsonObject{{QStringLiteral("requests"), requestLog}}).toJson());
    });
    server.afterRequest([&requestLog](QHttpServerResponse &&response, const QHttpServerRequest &request) {
        // /dev/ requests are left out, so reading the log does not add to it.
        if (!request.url().path().startsWith(u"/dev/")) {
            const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
            // The method is the enumerator's name, and the path keeps its query. The status is the
            // one actually sent.
            requestLog.append(QJsonObject{
                {QStringLiteral("method"), QString::fromLatin1(methods.valueToKey(int(request.method())))},
                {QStringLiteral("path"), request.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)},
                {QStringLiteral("body"), QString::fromUtf8(request.body())},
                {QStringLiteral("status"), int(response.statusCode())},
            });
        }
        return std::move(response);
    });

    // listen returns the bound port, which is the one the system chose for PORT 0, or 0 on
    // failure.
    const quint16 listening = server.listen(QHostAddress::LocalHost, quint16(port));
    if (listening == 0)
        qFatal("Cannot listen on 127.0.0.1:%d", port);
    std::printf("KESTRUN reference service on http://127.0.0.1:%d\n", int(listening));
    std::fflush(stdout);
    return app.exec();
}
