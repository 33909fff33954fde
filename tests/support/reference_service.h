#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

// The reference service started on a free port of 127.0.0.1 for end-to-end tests, stopped with
// this object. The executable's path comes from the build (KESTRUN_REFERENCE_SERVICE).
class ReferenceService {
public:
    explicit ReferenceService(const QStringList &options = {}) : options_(options) { start(0); }
    ~ReferenceService() { stop(); }

    // Empty when the service did not start.
    QString baseUrl() const { return baseUrl_; }
    bool running() const { return process_.state() == QProcess::Running && !baseUrl_.isEmpty(); }

    // Ends the service at once, as a crash or a lost connection would; what it held in memory goes.
    void stop() {
        process_.kill();
        process_.waitForFinished();
    }
    // Starts it again on the same port; false when it could not listen there.
    bool restart() {
        stop();
        const QString before = baseUrl_;
        start(before.section(u':', -1).toInt());
        return baseUrl_ == before;
    }

    // GET of one of its addresses, answered on the caller's event loop (the application under test
    // keeps running meanwhile); an empty object when it did not answer JSON within 10 seconds.
    QJsonObject getJson(const QString &path) const {
        QNetworkAccessManager network;
        return QJsonDocument::fromJson(waitFor(network.get(QNetworkRequest(QUrl(baseUrl_ + path)))).readAll())
            .object();
    }
    // The requests it answered since it (last) started, oldest first: method, path, body, status.
    QJsonArray requests() const { return getJson(QStringLiteral("/dev/requests")).value(u"requests").toArray(); }
    // The SMS codes of the challenges it holds for `phone` (its digits, however it was written).
    QStringList verificationCodes(const QString &phone) const {
        const auto digits = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\D"))); };
        QStringList found;
        for (const QJsonValue &code : getJson(QStringLiteral("/dev/verification-codes")).value(u"codes").toArray())
            if (digits(code[u"phone"].toString()) == digits(phone))
                found.append(code[u"code"].toString());
        return found;
    }
    // POST of a JSON object to one of its addresses; the answer's status, 0 when none came.
    int postJson(const QString &path, const QJsonObject &body) const {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(baseUrl_ + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
        return waitFor(reply).attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private:
    // The reply once finished (or after 10 seconds), deleted with the caller's network manager.
    static QNetworkReply &waitFor(QNetworkReply *reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        return *reply;
    }

    void start(int port) {
        baseUrl_.clear();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
        // A test that crashes takes the service along; otherwise it would listen on, and hold the
        // test's output open, for ever.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process_.start(QStringLiteral(KESTRUN_REFERENCE_SERVICE), QStringList{QString::number(port)} + options_);
        // Its first lines may announce an update offer before the address.
        const QRegularExpression address(QStringLiteral("http://127\\.0\\.0\\.1:\\d+"));
        QDeadlineTimer deadline(10000);
        QByteArray output;
        while (baseUrl_.isEmpty() && !deadline.hasExpired() &&
               process_.waitForReadyRead(int(deadline.remainingTime()))) {
            output += process_.readAll();
            baseUrl_ = address.match(QString::fromUtf8(output)).captured();
        }
    }

    QStringList options_;
    QProcess process_;
    QString baseUrl_;
};
