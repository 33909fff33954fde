/*
 * Sends each account request to the service as one JSON POST and turns the reply into a result or
 * an exception. Every public call derives its identifiers through DeviceIdentity, adds the build's
 * platform name and goes through _post, which checks the reply's encoding and status and yields
 * the reply object. Calls that need the service's confirmation then test a true field in that
 * reply. reportFirstLaunch keeps a marker file so that a report the service acknowledged is not
 * sent again, and it turns every failure into false.
 */
#include "services/client_service.h"

#include "common/build_settings.h"
#include "common/iso_datetime.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

#include <QFile>

using jsonvalues::Json;

namespace {

// The user's sentences for replies that arrive but are not what a call needs, and for feedback
// rejected before any request is made.
const QString badReply = QStringLiteral("Сервер вернул некорректный ответ");
const QString phoneNotConfirmed = QStringLiteral("Сервер не подтвердил номер телефона");
const QString feedbackOutOfBounds = QStringLiteral("Укажите оценку от 1 до 5 и отзыв до 2000 символов");
const QString feedbackNotSaved = QStringLiteral("Сервер не подтвердил сохранение отзыва");

// Gives the UTF-8 bytes that the JSON bodies store as strings.
std::string text(const QString &value) {
    return value.toStdString();
}

} // namespace

// baseUrl_ is declared before options_, so it reads options.baseUrl before options_ moves from it;
// reordering those members would make it read an emptied string.
ClientService::ClientService(DeviceIdentity identity, ClientServiceOptions options, QObject *parent)
    : QObject(parent), identity_(std::move(identity)),
      baseUrl_(options.baseUrl.isEmpty() ? defaultServerBaseUrl() : options.baseUrl),
      options_(std::move(options)) {}

// Worked out on each call, so an empty markerFile always means the application folder's file.
QString ClientService::_telemetryMarkerFile() const {
    return options_.markerFile.isEmpty()
               ? apppaths::applicationFile(QStringLiteral("first_launch_reported.json"))
               : options_.markerFile;
}

QCoro::Task<Json> ClientService::_post(QString path, Json body) {
    // Compact text without ASCII escaping; invalid UTF-8 inside a string is replaced rather than
    // making the dump throw.
    const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const HttpResponse response =
        co_await http_.post(QUrl(baseUrl_ + path), QByteArray(payload.data(), qsizetype(payload.size())),
                            "application/json; charset=utf-8", options_.limits);
    // Checked before any parsing and for every status, so a reply that is not UTF-8 throws
    // FormatError and never ClientServiceException.
    if (!isValidUtf8(response.body))
        throw FormatError(QStringLiteral("Reply is not valid UTF-8"));
    const std::string_view replyText(response.body.constData(), size_t(response.body.size()));
    if (response.isSuccess()) {
        Json reply = jsonvalues::parse(replyText);
        // A reply that parses but is no object, such as an array or a number, counts as bad even
        // with a success status.
        if (!reply.is_object())
            throw ClientServiceException(badReply);
        co_return reply;
    }
    // For example, status 503 with no usable "error" field gives "Сервер вернул ошибку 503"; a
    // non-blank "error" text replaces it, and the status travels with the exception in either
    // case.
    QString message = QStringLiteral("Сервер вернул ошибку %1").arg(response.status);
    try {
        const Json reply = jsonvalues::parse(replyText);
        if (const Json *error = jsonvalues::find(reply, "error")) {
            const QString text = jsonvalues::textForm(*error).trimmed();
            if (!text.isEmpty())
                message = text;
        }
    } catch (const std::exception &) {
        // The status alone speaks for a body that cannot be read.
    }
    throw ClientServiceException(message, response.status);
}

QCoro::Task<PhoneVerificationChallenge> ClientService::startPhoneVerification(QString phone) {
    // The client id depends on the phone being verified, so a phone without digits fails here
    // before any request.
    const QString clientId = co_await identity_.clientId(phone);
    Json body;
    body["clientId"] = text(clientId);
    body["phone"] = text(phone);
    body["platform"] = buildsettings::platformName;
    co_return PhoneVerificationChallenge::fromJson(
        co_await _post(QStringLiteral("/api/v1/clients/phone-verification/start"), std::move(body)));
}

QCoro::Task<std::optional<QString>> ClientService::confirmPhoneVerification(QString challengeId,
                                                                            QString code) {
    Json body;
    body["challengeId"] = text(challengeId);
    body["code"] = text(code);
    body["platform"] = buildsettings::platformName;
    const Json reply =
        co_await _post(QStringLiteral("/api/v1/clients/phone-verification/confirm"), std::move(body));
    // Without a true "verificationRequired" the call ends with none; once it is true, a missing or
    // empty token is an error.
    if (!jsonvalues::isTrue(reply, "verificationRequired"))
        co_return std::nullopt;
    const Json *token = jsonvalues::find(reply, "verificationToken");
    const QString value = token ? jsonvalues::textForm(*token) : QString();
    if (value.isEmpty())
        throw ClientServiceException(phoneNotConfirmed);
    co_return value;
}

QCoro::Task<> ClientService::registerVerified(DriverProfile profile,
                                              std::optional<QString> verificationToken) {
    const QString clientId = co_await identity_.clientId(profile.primaryPhone());
    std::optional<QString> previousClientId;
    // Only the legacy identifier may fail quietly; a failure of the clientId above still ends the
    // registration.
    try {
        previousClientId = co_await identity_.previousClientId();
    } catch (const std::exception &) {
        // Registration goes on without the legacy identifier.
    }
    Json body;
    body["clientId"] = text(clientId);
    if (previousClientId)
        body["previousClientId"] = text(*previousClientId);
    body["name"] = text(profile.displayName());
    body["phone"] = text(profile.primaryPhone());
    body["role"] = text(profile.role());
    body["platform"] = buildsettings::platformName;
    if (verificationToken)
        body["verificationToken"] = text(*verificationToken);
    co_await _post(QStringLiteral("/api/v1/clients/register"), std::move(body));
}

QCoro::Task<> ClientService::submitFeedback(DriverProfile profile, int rating, QString category,
                                            QString message) {
    // Trimmed before the checks, so a message of blanks counts as empty.
    message = message.trimmed();
    static const QStringList categories = {QStringLiteral("excellent"), QStringLiteral("liked"),
                                           QStringLiteral("disliked"), QStringLiteral("needs_changes")};
    const bool needsText = category == u"needs_changes";
    // All checks run before any request: rating 1 to 5, a known category, at most 2000 code points
    // (toUcs4 counts a surrogate pair once), and text exactly when the category is
    // "needs_changes". For example, "liked" with "ok" is rejected, and so is "needs_changes" with
    // only spaces.
    if (rating < 1 || rating > 5 || !categories.contains(category) || message.toUcs4().size() > 2000 ||
        needsText == message.isEmpty())
        throw ClientServiceException(feedbackOutOfBounds);
    const QString clientId = co_await identity_.clientId(profile.primaryPhone());
    Json body;
    body["clientId"] = text(clientId);
    body["phone"] = text(profile.primaryPhone());
    body["rating"] = rating;
    body["category"] = text(category);
    body["message"] = text(message);
    body["appVersion"] = buildsettings::appVersion;
    body["platform"] = buildsettings::platformName;
    const Json reply = co_await _post(QStringLiteral("/api/v1/clients/feedback"), std::move(body));
    if (!jsonvalues::isTrue(reply, "saved"))
        throw ClientServiceException(feedbackNotSaved);
}

QCoro::Task<> ClientService::deleteAccount(DriverProfile profile) {
    const QString clientId = co_await identity_.clientId(profile.primaryPhone());
    Json body;
    body["clientId"] = text(clientId);
    body["phone"] = text(profile.primaryPhone());
    const Json reply = co_await _post(QStringLiteral("/api/v1/clients/delete"), std::move(body));
    // Unlike the other calls, an unconfirmed deletion throws FormatError, not
    // ClientServiceException.
    if (!jsonvalues::isTrue(reply, "deleted"))
        throw FormatError(QStringLiteral("Account deletion was not confirmed"));
}

QCoro::Task<bool> ClientService::reportFirstLaunch() {
    const QString marker = _telemetryMarkerFile();
    // An existing marker ends the call at once, with no request.
    if (QFile::exists(marker))
        co_return false;
    // Any failure from the identity, the request or the marker's writing gives false; a marker
    // that cannot be written after an acknowledged report leaves the report to be sent again on a
    // later call.
    try {
        const QString installId = co_await identity_.installId();
        Json body;
        body["installId"] = text(installId);
        body["platform"] = buildsettings::platformName;
        body["appVersion"] = buildsettings::appVersion;
        const Json reply = co_await _post(QStringLiteral("/api/v1/telemetry/first-launch"), std::move(body));
        if (!jsonvalues::isTrue(reply, "ok"))
            co_return false;
        Json record;
        record["reportedAt"] = text(formatIsoUtcMilliseconds(currentInstant()));
        record["appVersion"] = buildsettings::appVersion;
        writeFileAtomically(marker, record.dump());
        co_return true;
    } catch (const std::exception &) {
        co_return false;
    }
}
