#include "platform/http.h"

#include "common/errors.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <qcoro/qcorofuture.h>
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

// The body of one request, which is not rewound before an answer has begun. When a connection
// drops after a request went out and before its answer, Qt's HTTP/1 layer sends the request again
// on a new connection (its reconnect attempts), for any method. It always rewinds the body first
// and, when that is refused, fails the request with ContentReSendError instead: so every request,
// a GET too (with an empty one), carries such a body, and nothing reaches the service twice. Once
// a status has come, a rewind is Qt's bookkeeping for a 307 or 308, whose next hop is ours.
class SendOnceBody : public QIODevice {
public:
    explicit SendOnceBody(QByteArray bytes) : bytes_(std::move(bytes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void setReply(QNetworkReply *reply) {
        reply_ = reply;
        setParent(reply);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return bytes_.size(); }
    bool reset() override {
        if (!reply_ || !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return false;
        read_ = 0;
        return QIODevice::seek(0);
    }
    bool seek(qint64 position) override { return position == read_ && QIODevice::seek(position); }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 count = qBound(qint64(0), maxSize, bytes_.size() - read_);
        memcpy(data, bytes_.constData() + read_, size_t(count));
        read_ += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray bytes_;
    qint64 read_ = 0;
    QPointer<QNetworkReply> reply_;
};

// Keeps no cookie, so no call ever carries one.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Drives one reply through its phases (open, head, body) with a timer per phase, and tells once,
// through finished(), how it ended. A redirect to follow ends it at its head, with `location` set;
// its body is not read. A reply that only opens a connection ends when it is open.
class Exchange : public QObject {
    Q_OBJECT
public:
    enum class Start {
        Opening,         // a connection opened ahead of its request (see HttpClient::run)
        Request,         // a request that reports when it has been sent
        RequestWhenOpen, // a request sent at once on a connection already open
    };

    Exchange(QNetworkReply *reply, Start start, const QByteArray &verb, const HttpLimits &limits,
             const std::function<bool(QByteArrayView)> &sink)
        : reply_(reply), verb_(verb), limits_(limits), sink_(sink), opening_(start == Start::Opening) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Exchange::onTimeout);
        connect(reply, &QNetworkReply::requestSent, this, &Exchange::onRequestSent);
        connect(reply, &QNetworkReply::metaDataChanged, this, &Exchange::onHead);
        connect(reply, &QNetworkReply::readyRead, this, &Exchange::onData);
        connect(reply, &QNetworkReply::finished, this, &Exchange::onFinished);
        connect(reply, &QObject::destroyed, this,
                [this] { fail(HttpErrorKind::Http, QStringLiteral("Request closed")); });
        if (start == Start::RequestWhenOpen)
            onRequestSent();
        else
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
        if (phase_ == Phase::Open && !opening_) {
            phase_ = Phase::Head;
            arm(limits_.responseHead);
        }
    }

    bool readHead() {
        if (phase_ == Phase::Body)
            return true;
        if (opening_)
            return false;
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
        // The announced length, within the limit, is room taken once rather than grown into.
        if (!sink_ && length.isValid() && length.toLongLong() > 0)
            response.body.reserve(qsizetype(length.toLongLong()));
        arm(limits_.bodyInactivity);
        return true;
    }

    void onHead() { readHead(); }

    // A body's bytes go straight where they are kept: a fresh buffer per chunk would be new memory
    // for every chunk of a feed's tens of megabytes.
    void onData() {
        if (done || !readHead())
            return;
        arm(limits_.bodyInactivity);
        if (sink_) {
            const QByteArray chunk = reply_->readAll();
            if (response.isSuccess() && !sink_(chunk))
                fail(HttpErrorKind::Sink, QString());
            return;
        }
        // Until nothing is left: the count a reply tells may fall short of what it holds (while
        // compressed bytes wait to be unpacked, say), so a last read goes through a small buffer.
        for (;;) {
            const qsizetype kept = response.body.size();
            const qint64 available = reply_->bytesAvailable();
            qint64 read = 0;
            if (available > 0) {
                if (!bodyHasRoomFor(available))
                    return;
                response.body.resize(kept + qsizetype(available));
                read = reply_->read(response.body.data() + kept, available);
                response.body.resize(kept + qsizetype(std::max<qint64>(read, 0)));
            } else {
                char more[4096];
                read = reply_->read(more, sizeof more);
                if (read > 0 && bodyHasRoomFor(read))
                    response.body.append(more, qsizetype(read));
            }
            if (read <= 0 || done)
                return;
        }
    }

    bool bodyHasRoomFor(qint64 bytes) {
        if (response.body.size() + bytes <= limits_.maxBodyBytes)
            return true;
        fail(HttpErrorKind::Http, QStringLiteral("Response body too large"));
        return false;
    }

    void onFinished() {
        if (done)
            return;
        onData();
        if (done)
            return;
        if (opening_ && reply_->error() == QNetworkReply::NoError) {
            finish();
            return;
        }
        if (phase_ != Phase::Body) {
            // The connection went before an answer and the request was not sent again (see
            // SendOnceBody): the service may or may not have acted on it.
            switch (reply_->error()) {
            case QNetworkReply::ContentReSendError:
                fail(HttpErrorKind::Http, QStringLiteral("Connection closed before the answer"));
                break;
            case QNetworkReply::OperationCanceledError:
                fail(HttpErrorKind::Http, QStringLiteral("Request closed"));
                break;
            default:
                fail(HttpErrorKind::Http, reply_->errorString());
            }
            return;
        }
        // An HTTP status is an answer, whatever QNetworkReply calls it; a transfer cut short is not,
        // nor is a body that could not be unpacked, which Qt tells with a content error and the
        // status of the answer (it makes such errors of statuses from 400 only).
        const auto error = reply_->error();
        const bool statusError = error >= QNetworkReply::ContentAccessDenied &&
                                 error <= QNetworkReply::UnknownServerError && response.status >= 400;
        if (error != QNetworkReply::NoError && error != QNetworkReply::OperationCanceledError &&
            !statusError) {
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
    const bool opening_;
    QTimer timer_;
    Phase phase_ = Phase::Open;
};

// How one reply ended.
struct Outcome {
    Exchange::HttpErrorKind errorKind = Exchange::HttpErrorKind::None;
    QString errorText;
    HttpResponse response;
    QByteArray location;
};

QCoro::Task<Outcome> drive(QNetworkReply *reply, Exchange::Start start, const QByteArray &verb,
                           const HttpLimits &limits, const std::function<bool(QByteArrayView)> &sink) {
    Exchange exchange(reply, start, verb, limits, sink);
    co_await qCoro(&exchange, &Exchange::finished);
    co_return Outcome{exchange.errorKind, exchange.errorText, std::move(exchange.response),
                      std::move(exchange.location)};
}

// Throws the failure an exchange ended with, if any.
void raise(const Outcome &outcome, const QByteArray &verb, const QUrl &url, const QString *sinkError) {
    switch (outcome.errorKind) {
    case Exchange::HttpErrorKind::None:
        return;
    case Exchange::HttpErrorKind::Timeout:
        qCDebug(lcHttp) << verb << url.path() << outcome.errorText;
        throw TimeoutError(outcome.errorText);
    case Exchange::HttpErrorKind::Sink:
        throw HttpError(sinkError && !sinkError->isEmpty() ? *sinkError : QStringLiteral("Download stopped"),
                        outcome.response.status);
    case Exchange::HttpErrorKind::Http:
        qCDebug(lcHttp) << verb << url.path() << outcome.errorText;
        throw HttpError(outcome.errorText, outcome.response.status);
    }
}

// Qt's own address for opening a connection to the origin of `url` without sending anything
// (what QNetworkAccessManager::connectToHost asks for); the request that follows uses it.
QUrl connectionAddress(const QUrl &url) {
    QUrl address;
    address.setScheme(QStringLiteral("preconnect-") + url.scheme());
    address.setHost(url.host());
    address.setPort(url.port(url.scheme() == u"https" ? 443 : 80));
    return address;
}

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
    // HTTP/1.1 only: its resending is what SendOnceBody shuts off, and the small calls of the
    // program gain nothing from HTTP/2.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const auto release = [this](const QPointer<QNetworkReply> &reply) {
        replies_.removeAll(reply);
        if (reply)
            reply->deleteLater();
    };
    for (;;) {
        // Qt tells that a request has been sent only with its first body bytes, so a request
        // without a body, whose resending is shut off, would never tell. Its connection is opened
        // first instead; the request then goes out at once, and the opening limit still covers the
        // name lookup, the connection and TLS, the head limit the wait for the answer.
        const bool tellsSending = !body.isEmpty();
        if (!tellsSending) {
            QNetworkRequest opening(connectionAddress(request.url()));
            opening.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
            const QPointer<QNetworkReply> reply = network_.get(opening);
            replies_.append(reply);
            const Outcome opened = co_await drive(reply, Exchange::Start::Opening, verb, limits, sink);
            // The client may have been destroyed meanwhile, closing the reply; then nothing of it is touched.
            if (!self)
                throw HttpError(QStringLiteral("Request closed"));
            release(reply);
            raise(opened, verb, request.url(), sinkError);
            if (generation != generation_)
                throw HttpError(QStringLiteral("Request closed"));
        }

        auto *sent = new SendOnceBody(body);
        const QPointer<QNetworkReply> reply = network_.sendCustomRequest(request, verb, sent);
        sent->setReply(reply);
        replies_.append(reply);
        Outcome exchange =
            co_await drive(reply, tellsSending ? Exchange::Start::Request : Exchange::Start::RequestWhenOpen,
                           verb, limits, sink);
        if (!self)
            throw HttpError(QStringLiteral("Request closed"));
        release(reply);
        raise(exchange, verb, request.url(), sinkError);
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

BackgroundHttpClient::BackgroundHttpClient() : onThread_(new QObject) {
    thread_.setObjectName(QStringLiteral("kestrun-http"));
    onThread_->moveToThread(&thread_);
    thread_.start();
}

BackgroundHttpClient::~BackgroundHttpClient() {
    QMetaObject::invokeMethod(onThread_, [this] {
        // The exchanges closed here answer their callers some passes later; the thread ends after
        // the last of them.
        closing_ = true;
        delete std::exchange(client_, nullptr);
        if (exchanges_ == 0)
            thread_.quit();
    });
    thread_.wait();
    delete onThread_;
}

QCoro::Task<HttpResponse> BackgroundHttpClient::get(QUrl url, HttpLimits limits) {
    auto answer = std::make_shared<QPromise<HttpResponse>>();
    QFuture<HttpResponse> answered = answer->future();
    answer->start();
    QMetaObject::invokeMethod(onThread_, [this, answer, url, limits] {
        if (!client_)
            client_ = new HttpClient;
        exchange(answer, url, limits);
    });
    co_return co_await answered;
}

// On the thread. Every exchange ends with an answer or an error, the client's closing included, so
// the future always holds one of them.
QCoro::Task<> BackgroundHttpClient::exchange(std::shared_ptr<QPromise<HttpResponse>> answer, QUrl url,
                                             HttpLimits limits) {
    ++exchanges_;
    try {
        HttpResponse response = co_await client_->get(std::move(url), limits);
        answer->addResult(std::move(response));
    } catch (...) {
        answer->setException(std::current_exception());
    }
    answer->finish();
    if (--exchanges_ == 0 && closing_)
        thread_.quit();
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
