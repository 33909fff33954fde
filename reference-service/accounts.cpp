/*
 * Serves the account side of the reference service on a QHttpServer: phone verification,
 * registration, feedback, deletion, first-launch telemetry, the update offer with its installer,
 * and two development routes. Verification runs in order: start stores a challenge (phone,
 * six-digit code, expiry) under a random id, confirm checks and consumes it and issues a token
 * tied to the phone's digits, and register consumes that token while verificationRequired_ is set.
 * The routes share challenges_, tokens_, clients_, offeredVersion_ and installer_. Every answer is
 * compact JSON, and a refusal carries its text under "error".
 */
#include "accounts.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QUuid>
#include <cstdio>

namespace {

// With the pre-increment and >=, the fifth wrong guess on one challenge removes it.
constexpr int maxWrongCodes = 5;

using Status = QHttpServerResponse::StatusCode;

// Answers 200 unless told otherwise, with the object as one compact UTF-8 line.
QHttpServerResponse reply(const QJsonObject &body, Status status = Status::Ok) {
    return QHttpServerResponse(QByteArrayLiteral("application/json; charset=utf-8"),
                               QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

// Every refusal has the shape {"error": text} and is 400 by default.
QHttpServerResponse refuse(const QString &error, Status status = Status::BadRequest) {
    return reply({{QStringLiteral("error"), error}}, status);
}

// The request's JSON object, or none when the body is no object or lacks one of `keys` as text.
std::optional<QJsonObject> body(const QHttpServerRequest &request, std::initializer_list<const char *> keys) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A key holding an empty string counts as missing. Keys not listed are left to the route, as
    // with feedback's rating.
    for (const char *key : keys)
        if (!object.value(QLatin1String(key)).isString() ||
            object.value(QLatin1String(key)).toString().isEmpty())
            return std::nullopt;
    return object;
}

// A phone's digits: the same number typed with other blanks or signs is the same phone.
QString digitsOf(const QString &phone) {
    // Keeps digits only, so "+998 90 123-45-67" gives "998901234567".
    QString digits;
    for (const QChar c : phone)
        if (c.isDigit())
            digits.append(c);
    return digits;
}

QString masked(const QString &phone) {
    const QString digits = digitsOf(phone);
    // Four digits or fewer give "****". Otherwise a '+' is added and all but the last four digits
    // are hidden, so "+998901234567" (12 digits) gives "+********4567".
    return digits.size() <= 4 ? QStringLiteral("****")
                              : u'+' + QString(digits.size() - 4, u'*') + digits.right(4);
}

// Flushed at once so a process reading the service's output sees each line as it is logged,
// including the verification codes.
void log(const QString &line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

void Accounts::offerUpdate(const QString &version) {
    // An empty version withdraws the offer: app-update then answers updateAvailable false.
    // installer_ is still set, and nothing is logged.
    offeredVersion_ = version;
    // Stands in for the Windows installer: it records how it was started.
    installer_ = QByteArrayLiteral(
        "#!/bin/sh\n"
        "echo \"KESTRUN Driver stand-in installer $*\" >> \"${TMPDIR:-/tmp}/kestrun-installer.log\"\n");
    if (!version.isEmpty())
        log(QStringLiteral("offering update %1").arg(version));
}

void Accounts::addRoutes(QHttpServer &server) {
    using Method = QHttpServerRequest::Method;

    server.route(QStringLiteral("/api/v1/clients/phone-verification/start"), Method::Post,
                 [this](const QHttpServerRequest &request) {
                     const auto start = body(request, {"clientId", "phone", "platform"});
                     if (!start)
                         return refuse(QStringLiteral("Некорректный запрос"));
                     // With verification off, no challenge is made and the client goes straight to
                     // register, which then checks no token.
                     if (!verificationRequired_)
                         return reply({{QStringLiteral("verificationRequired"), false}});
                     const QString phone = start->value(u"phone").toString();
                     // bounded(1000000) gives 0 to 999999, left-padded to six digits: 42 becomes
                     // "000042".
                     const QString code = QStringLiteral("%1").arg(
                         QRandomGenerator::global()->bounded(1000000), 6, 10, QChar(u'0'));
                     const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                     // The 300-second expiry here is the same one sent as expiresIn.
                     challenges_.insert(id, {phone, code, QDateTime::currentDateTimeUtc().addSecs(300)});
                     log(QStringLiteral("verification code for %1: %2").arg(phone, code));
                     return reply({{QStringLiteral("verificationRequired"), true},
                                   {QStringLiteral("challengeId"), id},
                                   {QStringLiteral("maskedPhone"), masked(phone)},
                                   {QStringLiteral("resendAfter"), 60},
                                   {QStringLiteral("expiresIn"), 300}});
                 });

    server.route(QStringLiteral("/api/v1/clients/phone-verification/confirm"), Method::Post,
                 [this](const QHttpServerRequest &request) {
                     const auto confirm = body(request, {"challengeId", "code", "platform"});
                     if (!confirm)
                         return refuse(QStringLiteral("Некорректный запрос"));
                     if (!verificationRequired_)
                         return reply({{QStringLiteral("verificationRequired"), false}});
                     const auto it = challenges_.find(confirm->value(u"challengeId").toString());
                     // An unknown id and an expired one both answer 410 Gone.
                     if (it == challenges_.end() || it->expiresAt < QDateTime::currentDateTimeUtc())
                         return refuse(QStringLiteral("Код устарел, запросите новый"), Status::Gone);
                     if (it->code != confirm->value(u"code").toString()) {
                         // Five guesses per code: a six-digit code is not to be found by trying.
                         if (++it->wrongCodes >= maxWrongCodes)
                             challenges_.erase(it);
                         // After the fifth miss erases the challenge, its id is unknown, so later
                         // tries get 410 instead of 400.
                         return refuse(QStringLiteral("Неверный код"));
                     }
                     const QString phone = it->phone;
                     // Consumed on success, so one code confirms once. The token keeps the phone's
                     // digits, so register may send the phone formatted differently.
                     challenges_.erase(it);
                     const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
                     tokens_.insert(token, digitsOf(phone));
                     return reply({{QStringLiteral("verificationRequired"), true},
                                   {QStringLiteral("verificationToken"), token}});
                 });

    server.route(
        QStringLiteral("/api/v1/clients/register"), Method::Post, [this](const QHttpServerRequest &request) {
            const auto client = body(request, {"clientId", "name", "phone", "platform"});
            if (!client)
                return refuse(QStringLiteral("Некорректный запрос"));
            if (verificationRequired_) {
                // Only a token issued for this very phone registers it, and only once.
                const auto token = tokens_.constFind(client->value(u"verificationToken").toString());
                // Compares digits only: a token from "+998 90 123 45 67" accepts "+998901234567".
                if (token == tokens_.constEnd() || *token != digitsOf(client->value(u"phone").toString()))
                    return refuse(QStringLiteral("Телефон не подтверждён"), Status::Forbidden);
                // Erased, so a token registers once.
                tokens_.erase(token);
            }
            // Keyed by clientId, so registering the same id again replaces the stored object.
            clients_.insert(client->value(u"clientId").toString(), *client);
            log(QStringLiteral("registered %1 (%2)")
                    .arg(client->value(u"clientId").toString(), client->value(u"name").toString()));
            return reply(
                {{QStringLiteral("ok"), true}, {QStringLiteral("clientId"), client->value(u"clientId")}});
        });

    server.route(
        QStringLiteral("/api/v1/clients/feedback"), Method::Post, [](const QHttpServerRequest &request) {
            const auto feedback = body(request, {"clientId", "category", "platform"});
            // A missing or non-numeric rating reads as 0 and is refused. message is optional and
            // is logged empty when absent.
            const int rating = feedback ? feedback->value(u"rating").toInt() : 0;
            if (!feedback || rating < 1 || rating > 5)
                return refuse(QStringLiteral("Некорректный отзыв"));
            log(QStringLiteral("feedback %1/5 %2: %3")
                    .arg(rating)
                    .arg(feedback->value(u"category").toString(), feedback->value(u"message").toString()));
            return reply({{QStringLiteral("saved"), true}});
        });

    server.route(QStringLiteral("/api/v1/clients/delete"), Method::Post,
                 [this](const QHttpServerRequest &request) {
                     const auto deletion = body(request, {"clientId", "phone"});
                     if (!deletion)
                         return refuse(QStringLiteral("Некорректный запрос"));
                     // The phone must be present, but only clientId picks the entry. An unknown id
                     // still answers deleted true.
                     clients_.remove(deletion->value(u"clientId").toString());
                     log(QStringLiteral("deleted %1").arg(deletion->value(u"clientId").toString()));
                     return reply({{QStringLiteral("deleted"), true}});
                 });

    server.route(QStringLiteral("/api/v1/telemetry/first-launch"), Method::Post,
                 [](const QHttpServerRequest &request) {
                     const auto launch = body(request, {"installId", "platform", "appVersion"});
                     if (!launch)
                         return refuse(QStringLiteral("Некорректный запрос"));
                     log(QStringLiteral("first launch of %1").arg(launch->value(u"installId").toString()));
                     return reply({{QStringLiteral("ok"), true}});
                 });

    server.route(
        QStringLiteral("/api/v1/app-update"), Method::Get, [this](const QHttpServerRequest &request) {
            const QUrlQuery query(request.url());
            bool buildOk = false;
            // currentBuildNumber must parse as an unsigned number and currentVersion must be
            // non-empty, or the request gets 400.
            query.queryItemValue(QStringLiteral("currentBuildNumber")).toUInt(&buildOk);
            if (query.queryItemValue(QStringLiteral("currentVersion")).isEmpty() || !buildOk)
                return refuse(QStringLiteral("currentVersion and currentBuildNumber are required"));
            // Offers only to "windows" clients and only while a version is set.
            if (offeredVersion_.isEmpty() || query.queryItemValue(QStringLiteral("platform")) != u"windows")
                return reply({{QStringLiteral("updateAvailable"), false}});
            // sha256 and sizeBytes are computed from the same installer_ bytes the download route
            // serves, so a client checking its download against them gets a match. downloadUrl is
            // a path on this server.
            return reply(
                {{QStringLiteral("updateAvailable"), true},
                 {QStringLiteral("platform"), QStringLiteral("windows")},
                 {QStringLiteral("currentVersion"), query.queryItemValue(QStringLiteral("currentVersion"))},
                 {QStringLiteral("latestVersion"), offeredVersion_},
                 {QStringLiteral("downloadUrl"), QStringLiteral("/downloads/KESTRUN_Driver_Setup.exe")},
                 {QStringLiteral("sha256"),
                  QString::fromLatin1(
                      QCryptographicHash::hash(installer_, QCryptographicHash::Sha256).toHex())},
                 {QStringLiteral("sizeBytes"), installer_.size()},
                 {QStringLiteral("notes"), QStringLiteral("Быстрее поиск грузов.\nYangi versiya tayyor.")},
                 {QStringLiteral("mandatory"), false}});
        });

    server.route(QStringLiteral("/downloads/KESTRUN_Driver_Setup.exe"), Method::Get, [this] {
        return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"), installer_);
    });

    // Development only: what end-to-end tests and the demo need to drive the flows.
    server.route(QStringLiteral("/dev/verification-codes"), Method::Get, [this] {
        // Lists every entry still in challenges_, expired ones included, with its code.
        QJsonArray codes;
        for (auto it = challenges_.cbegin(); it != challenges_.cend(); ++it)
            codes.append(QJsonObject{{QStringLiteral("challengeId"), it.key()},
                                     {QStringLiteral("phone"), it->phone},
                                     {QStringLiteral("code"), it->code}});
        return reply({{QStringLiteral("codes"), codes}});
    });
    server.route(QStringLiteral("/dev/update-offer"), Method::Post,
                 [this](const QHttpServerRequest &request) {
                     // A body that is not a JSON object reads as an empty object, which gives an
                     // empty latestVersion and so withdraws the offer.
                     const QJsonObject offer = QJsonDocument::fromJson(request.body()).object();
                     offerUpdate(offer.value(u"latestVersion").toString());
                     return reply({{QStringLiteral("ok"), true}});
                 });
}
