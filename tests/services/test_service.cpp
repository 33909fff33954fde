/*
 * Runs a loopback HTTP/1.1 server for tests. onConnection adopts each accepted socket; serve
 * parses requests out of that socket's buffer, records each one, asks the handler for a Reply and
 * schedules respond after the reply's delay. The per-socket buffers_ and busy_ maps keep one
 * request in flight per connection. A later request that arrives early stays in the buffer until
 * the answer before it has been written, and the timer callback then parses it. Both entries are
 * dropped when the socket disconnects.
 */
#include "test_service.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Text after the status code; any code not listed gets "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
} // namespace

// A default QSslConfiguration is null, so this delegation picks the plain QTcpServer.
TestService::TestService(QObject *parent) : TestService(QSslConfiguration(), parent) {}

TestService::TestService(const QSslConfiguration &tls, QObject *parent) : QObject(parent) {
    // Until setHandler is called, every request gets 404 with "{}".
    handler_ = [](const Request &) { return Reply{.status = 404, .body = "{}"}; };
    if (tls.isNull()) {
        server_ = std::make_unique<QTcpServer>();
    } else {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(tls);
        server_ = std::move(server);
    }
    // Emitted once a connection can be taken, that is after the TLS handshake where there is one.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &TestService::onConnection);
    // Port 0 lets the system pick a free port; baseUrl reads it back.
    server_->listen(QHostAddress::LocalHost, 0);
}

// The scheme follows the server type: https only for a QSslServer.
QUrl TestService::baseUrl() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(dynamic_cast<QSslServer *>(server_.get()) ? u"https" : u"http")
                    .arg(server_->serverPort()));
}

void TestService::onConnection() {
    // Drains every pending connection, since one signal may cover several.
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        // Parented to the service, so sockets still open go with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            busy_.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestService::serve(QTcpSocket *socket) {
    // By reference: bytes accumulate across readyRead calls until a whole request is there.
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    // Loops so that several requests arriving in one read are each handled; it stops while an
    // answer is pending.
    while (!busy_.value(socket)) {
        // Without the blank line ending the head, it waits for more data.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        Request request;
        // E.g. "GET /old/x?page=1 HTTP/1.1" gives method "GET", path "/old/x" and query "page=1",
        // split at the first '?'.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const qsizetype question = target.indexOf('?');
        request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
        request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines are split on '\n', so trimming removes the trailing '\r'; lines with no colon,
            // or a colon at position 0, are skipped.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length means no body.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // E.g. headEnd 100 and length 20 need 124 buffered bytes: the head, four separator bytes
        // and the body.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        // Removes the consumed bytes, so the next request starts at the front of the buffer.
        buffer.remove(0, headEnd + 4 + length);
        request.receivedAt = std::chrono::steady_clock::now();
        requests_.append(request);
        const Reply reply = handler_(request);
        // Set before the timer, so readyRead in the meantime only appends to the buffer.
        busy_[socket] = true;
        // The socket may disconnect during the delay and be deleted later; the QPointer then reads
        // null.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delay, this, [this, guard, reply] {
            if (!guard)
                return;
            respond(guard, reply);
            // Resumes only on a live connection whose reply did not stall; a stalled connection
            // stays busy, so later requests on it are never answered.
            if (guard && guard->state() == QAbstractSocket::ConnectedState && reply.stallAfter < 0) {
                busy_[guard] = false;
                serve(guard);
            }
        });
    }
}

void TestService::respond(QTcpSocket *socket, const Reply &reply) {
    // abort resets the connection; disconnectFromHost closes it once pending writes are sent.
    if (reply.dropConnection) {
        if (reply.closeGracefully)
            socket->disconnectFromHost();
        else
            socket->abort();
        return;
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Each chunk's size is written in hex: a 10-byte body with chunksOf 4 goes out as chunks of 4,
    // 4 and 2, then the zero-size chunk. stallAfter and truncateAfter are not applied on this
    // path.
    if (reply.chunksOf > 0) {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        for (qsizetype at = 0; at < reply.body.size(); at += reply.chunksOf) {
            const QByteArray chunk = reply.body.mid(at, reply.chunksOf);
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            socket->flush();
        }
        socket->write("0\r\n\r\n");
        return;
    }
    // Always announces the whole body, so a stalled or truncated reply sends fewer bytes than it
    // declared.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    socket->write(head);
    if (reply.stallAfter >= 0) {
        socket->write(reply.body.left(reply.stallAfter));
        return;
    }
    // Flushed before the orderly close, so the partial body goes out first.
    if (reply.truncateAfter >= 0) {
        socket->write(reply.body.left(reply.truncateAfter));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    socket->write(reply.body);
}
