#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

// An HTTP/1.1 service on 127.0.0.1 (port chosen by the system) for tests: every request is
// recorded, and each answer is scripted, down to a late head, a stalled or a cut-off body.
class TestService : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;
        QString query;                         // as sent, percent-encoded
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        std::chrono::steady_clock::time_point receivedAt;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        // Wait before the head is sent.
        std::chrono::milliseconds delay{0};
        // Send the head and this many body bytes, then go silent with the connection open.
        qsizetype stallAfter = -1;
        // Send the head (announcing the whole length) and this many body bytes, then close.
        qsizetype truncateAfter = -1;
        // Close the connection without answering: reset it, or with `closeGracefully`, close it
        // in order (the client then reads an end of stream rather than an error).
        bool dropConnection = false;
        bool closeGracefully = false;
        // Send the body without its length, in chunks of this many bytes (chunked transfer coding).
        qsizetype chunksOf = 0;
        // Further head lines, such as Location or Set-Cookie.
        QList<std::pair<QByteArray, QByteArray>> headers = {};
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit TestService(QObject *parent = nullptr);
    // The same service over TLS, with the given certificate and key; its base URL is https.
    explicit TestService(const QSslConfiguration &tls, QObject *parent = nullptr);

    // Answers every request; the default answers 404.
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    QUrl baseUrl() const;
    const QList<Request> &requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

private:
    void onConnection();
    void serve(QTcpSocket *socket);

    void respond(QTcpSocket *socket, const Reply &reply);

    std::unique_ptr<QTcpServer> server_;
    Handler handler_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QHash<QTcpSocket *, bool> busy_;
    QList<Request> requests_;
};
