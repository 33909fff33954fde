#include "platform/http.h"

#include "common/errors.h"

#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <simdjson.h>

Q_LOGGING_CATEGORY(lcHttp, "kestrun.http", QtInfoMsg)

namespace {

// Redirects followed by one exchange at most; a longer chain fails.
constexpr int maxRedirects = 10;

// Whether an answer with this status is a redirect to follow. A POST is sent again only where the
// status keeps the method and body (307, 308); a 301, 302 or 303 to a POST is its answer, since
// re-sending it as a GET would drop the body the service was meant to act on.
bool followsRedirect(const QByteArray &verb, int status) {
    switch (status) {
    case 307:
    case 308:
        return true;
    case 301:
    case 302:
    case 303:
        return verb == "GET";
    default:
        return false;
    }
}

// The address of the next hop: `location` resolved against the current address. Only http and
// https with a host are followed, and never from https down to http. `status` is the redirect's.
QUrl redirectTarget(const QUrl &from, const QByteArray &location, int status) {
    const QUrl reference = QUrl::fromEncoded(location.trimmed());
    QUrl target = from.resolved(reference);
    target.setFragment(QString());
    const QString scheme = target.scheme();
    if (!reference.isValid() || !target.isValid() || target.host().isEmpty() ||
        (scheme != u"http" && scheme != u"https"))
        throw HttpError(QStringLiteral("Redirect to an unsupported address"), status);
    if (from.scheme() == u"https" && scheme == u"http")
        throw HttpError(QStringLiteral("Redirect from https to http refused"), status);
    return target;
}

// Keeps no cookie, so no call ever carries one.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Drives one reply through its phases (open, head, body) with a timer per phase, and tells once,
// through finished(), how it ended. A redirect to follow ends it at its head, with `location` set;
// its body is not read.
class Exchange : public QObject {
    Q_OBJECT
public:
    Exchange(QNetworkReply *reply, const QByteArray &verb, const HttpLimits &limits,
             const std::function<bool(QByteArrayView)> &sink)
        : reply_(reply), verb_(verb), limits_(limits), sink_(sink) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Exchange::onTimeout);
        connect(reply, &QNetworkReply::requestSent, this, &Exchange::onRequestSent);
        connect(reply, &QNetworkReply::metaDataChanged, this, &Exchange::onHead);
        connect(reply, &QNetworkReply::readyRead, this, &Exchange::onData);
        connect(reply, &QNetworkReply::finished, this, &Exchange::onFinished);
        connect(reply, &QObject::destroyed, this,
                [this] { fail(HttpErrorKind::Http, QStringLiteral("Request closed")); });
        arm(limits_.open);
    }

    enum class HttpErrorKind { None, Timeout, Http, Sink };
    HttpErrorKind errorKind = HttpErrorKind::None;
    QString errorText;
    HttpResponse response;
    QByteArray location;
    bool done = false;

Q_SIGNALS:
    void finished();

private:
    enum class Phase { Open, Head, Body };

    void arm(std::chrono::milliseconds limit) { timer_.start(limit); }

    void onRequestSent() {
        if (phase_ == Phase::Open) {
            phase_ = Phase::Head;
            arm(limits_.responseHead);
        }
    }

    bool readHead() {
        if (phase_ == Phase::Body)
            return true;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        phase_ = Phase::Body;
        response.status = status.toInt();
        if (followsRedirect(verb_, response.status)) {
            location = reply_->rawHeader("Location");
            if (!location.isEmpty()) {
                close();
                finish();
                return false;
            }
        }
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (!sink_ && length.isValid() && length.toLongLong() > limits_.maxBodyBytes) {
            fail(HttpErrorKind::Http, QStringLiteral("Response body too large"));
            return false;
        }
        arm(limits_.bodyInactivity);
        return true;
    }

    void onHead() { readHead(); }

    void onData() {
        if (done || !readHead())
            return;
        arm(limits_.bodyInactivity);
        const QByteArray chunk = reply_->readAll();
        if (sink_) {
            if (response.isSuccess() && !sink_(chunk))
                fail(HttpErrorKind::Sink, QString());
            return;
        }
        if (response.body.size() + chunk.size() > limits_.maxBodyBytes) {
            fail(HttpErrorKind::Http, QStringLiteral("Response body too large"));
            return;
        }
        response.body.append(chunk);
    }

    void onFinished() {
        if (done)
            return;
        onData();
        if (done)
            return;
        if (phase_ != Phase::Body) {
            fail(HttpErrorKind::Http, reply_->errorString());
            return;
        }
        // An HTTP status is an answer, whatever QNetworkReply calls it; a transfer cut short is not.
        const auto error = reply_->error();
        if (error != QNetworkReply::NoError && error != QNetworkReply::OperationCanceledError &&
            (error < QNetworkReply::ContentAccessDenied || error > QNetworkReply::UnknownServerError)) {
            fail(HttpErrorKind::Http, reply_->errorString());
            return;
        }
        if (error == QNetworkReply::OperationCanceledError) {
            fail(HttpErrorKind::Http, QStringLiteral("Request closed"));
            return;
        }
        finish();
    }

    void onTimeout() {
        static const char *const phaseNames[] = {"opening the request", "the response head",
                                                 "the response body"};
        fail(HttpErrorKind::Timeout, QStringLiteral("Time limit passed while waiting for %1")
                                         .arg(QLatin1String(phaseNames[int(phase_)])));
    }

    void fail(HttpErrorKind kind, const QString &text) {
        if (done)
            return;
        errorKind = kind;
        errorText = text;
        close();
        finish();
    }

    // Lets go of the reply and drops its transfer.
    void close() {
        if (reply_) {
            disconnect(reply_, nullptr, this, nullptr);
            reply_->abort();
        }
    }

    void finish() {
        done = true;
        timer_.stop();
        // Delivered from the event loop: the awaiting coroutine may not be suspended yet.
        QMetaObject::invokeMethod(this, &Exchange::finished, Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> reply_;
    QByteArray verb_;
    HttpLimits limits_;
    const std::function<bool(QByteArrayView)> &sink_;
    QTimer timer_;
    Phase phase_ = Phase::Open;
};

} // namespace

HttpClient::HttpClient(QObject *parent) : QObject(parent) {
    network_.setAutoDeleteReplies(false);
    // Redirects are followed in run(), hop by hop, so that each hop has its own time limits and
    // the status and body are those of the final answer.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network_.setCookieJar(new NoCookieJar(&network_));
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpLimits limits,
                                          QList<std::pair<QByteArray, QByteArray>> headers) {
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return run(request, "GET", {}, limits, {}, nullptr);
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, QByteArray contentType,
                                           HttpLimits limits,
                                           QList<std::pair<QByteArray, QByteArray>> headers) {
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    return run(request, "POST", std::move(body), limits, {}, nullptr);
}

QCoro::Task<int> HttpClient::download(QUrl url, HttpLimits limits, std::function<bool(QByteArrayView)> sink,
                                      QString *sinkError) {
    const HttpResponse response =
        co_await run(QNetworkRequest(url), "GET", {}, limits, std::move(sink), sinkError);
    co_return response.status;
}

QCoro::Task<HttpResponse> HttpClient::run(QNetworkRequest request, QByteArray verb, QByteArray body,
                                          HttpLimits limits, std::function<bool(QByteArrayView)> sink,
                                          QString *sinkError) {
    const QPointer<HttpClient> self(this);
    const quint64 generation = generation_;
    QList<QUrl> visited{request.url()};
    for (;;) {
        QPointer<QNetworkReply> reply = verb == "GET" ? network_.get(request) : network_.post(request, body);
        replies_.append(reply);
        Exchange exchange(reply, verb, limits, sink);
        co_await qCoro(&exchange, &Exchange::finished);
        // The client may have been destroyed meanwhile, closing the reply; then nothing of it is touched.
        if (!self)
            throw HttpError(QStringLiteral("Request closed"));
        replies_.removeAll(reply);
        if (reply)
            reply->deleteLater();

        switch (exchange.errorKind) {
        case Exchange::HttpErrorKind::None:
            break;
        case Exchange::HttpErrorKind::Timeout:
            qCDebug(lcHttp) << verb << request.url().path() << exchange.errorText;
            throw TimeoutError(exchange.errorText);
        case Exchange::HttpErrorKind::Sink:
            throw HttpError(sinkError && !sinkError->isEmpty() ? *sinkError
                                                               : QStringLiteral("Download stopped"),
                            exchange.response.status);
        case Exchange::HttpErrorKind::Http:
            qCDebug(lcHttp) << verb << request.url().path() << exchange.errorText;
            throw HttpError(exchange.errorText, exchange.response.status);
        }
        if (exchange.location.isEmpty())
            co_return std::move(exchange.response);

        // abortAll() between two hops closes the exchange too.
        if (generation != generation_)
            throw HttpError(QStringLiteral("Request closed"), exchange.response.status);
        const QUrl target = redirectTarget(request.url(), exchange.location, exchange.response.status);
        if (visited.contains(target))
            throw HttpError(QStringLiteral("Redirect loop at ") +
                                target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
                            exchange.response.status);
        if (visited.size() > maxRedirects)
            throw HttpError(QStringLiteral("Too many redirects"), exchange.response.status);
        qCDebug(lcHttp) << verb << request.url().path() << exchange.response.status << "to" << target.path();
        visited.append(target);
        request.setUrl(target);
    }
}

void HttpClient::abortAll() {
    ++generation_;
    const auto replies = replies_;
    for (const QPointer<QNetworkReply> &reply : replies)
        if (reply)
            reply->abort();
}

bool isValidUtf8(QByteArrayView bytes) {
    return simdjson::validate_utf8(bytes.data(), size_t(bytes.size()));
}

QString decodeUtf8Strict(QByteArrayView bytes) {
    if (!isValidUtf8(bytes))
        throw FormatError(QStringLiteral("Text is not valid UTF-8"));
    return QString::fromUtf8(bytes);
}

#include "http.moc"
