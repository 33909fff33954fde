#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// Time and size limits of one HTTP exchange. Every call of the program sets them; tests shrink them.
struct HttpLimits {
    // From starting the request until it has been sent (connection and request written).
    std::chrono::milliseconds open{15000};
    // From the request sent until the response head arrives.
    std::chrono::milliseconds responseHead{15000};
    // Longest silence while the body is read: a server that stops sending mid-body fails the
    // exchange instead of hanging it. Generous, since slow mobile links stall for seconds.
    std::chrono::milliseconds bodyInactivity{60000};
    // Largest body read into memory; a longer one fails the exchange as soon as it is seen.
    qint64 maxBodyBytes = 1 << 20;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// One small layer over QNetworkAccessManager for every call the program makes. Replies belong to
// this object: destroying it, or abortAll(), closes every transfer, and the waiting callers get an
// HttpError. TLS errors are never ignored. Redirects are followed (a GET's always, a POST's only
// where method and body are kept), at most ten, never from https to http; each hop has the full time
// limits of its own. No cookie is kept or sent. Each request is sent once, never again on its own.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);

    // `headers`: raw header name and value pairs beyond the client's defaults.
    QCoro::Task<HttpResponse> get(QUrl url, HttpLimits limits,
                                  QList<std::pair<QByteArray, QByteArray>> headers = {});
    QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, QByteArray contentType, HttpLimits limits,
                                   QList<std::pair<QByteArray, QByteArray>> headers = {});
    // Streams the body of a 2xx answer into `sink` chunk by chunk; `sink` answers false to stop
    // (the exchange then fails with its message). The body size limit does not apply; the
    // caller's sink decides. Answers the status; the body of another status is discarded.
    QCoro::Task<int> download(QUrl url, HttpLimits limits, std::function<bool(QByteArrayView)> sink,
                              QString *sinkError = nullptr);

    // Closes every transfer under way at once.
    void abortAll();

    QNetworkAccessManager *network() { return &network_; }

private:
    QCoro::Task<HttpResponse> run(QNetworkRequest request, QByteArray verb, QByteArray body,
                                  HttpLimits limits, std::function<bool(QByteArrayView)> sink,
                                  QString *sinkError);

    QNetworkAccessManager network_;
    QList<QPointer<QNetworkReply>> replies_;
    // Counts the calls of abortAll(), so an exchange between two hops learns it was closed.
    quint64 generation_ = 0;
};

// An HttpClient on a thread of its own, for exchanges that must not wait for a busy interface thread
// at each of their steps (the connection opened, the request sent, every chunk of the answer): the
// feed's pages while the first screen is built. Only the answer comes back to the caller's thread.
// Destroying it closes every transfer under way (the waiting callers get an HttpError, as from
// HttpClient) and ends the thread.
class BackgroundHttpClient {
public:
    BackgroundHttpClient();
    ~BackgroundHttpClient();
    BackgroundHttpClient(const BackgroundHttpClient &) = delete;
    BackgroundHttpClient &operator=(const BackgroundHttpClient &) = delete;

    QCoro::Task<HttpResponse> get(QUrl url, HttpLimits limits);

private:
    QCoro::Task<> exchange(std::shared_ptr<QPromise<HttpResponse>> answer, QUrl url, HttpLimits limits);

    QThread thread_;
    // Lives on the thread, which alone touches what follows.
    QObject *onThread_;
    HttpClient *client_ = nullptr;
    int exchanges_ = 0;
    bool closing_ = false;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or truncated sequences).
bool isValidUtf8(QByteArrayView bytes);
// The bytes as text, or a FormatError when they are not well-formed UTF-8.
QString decodeUtf8Strict(QByteArrayView bytes);
