#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The reference service started on a free port of 127.0.0.1 for end-to-end tests, stopped with
// this object. The executable's path comes from the build (KESTRUN_REFERENCE_SERVICE).
class ReferenceService {
public:
    explicit ReferenceService(const QStringList &options = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(KESTRUN_REFERENCE_SERVICE), QStringList{QStringLiteral("0")} + options);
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
    ~ReferenceService() {
        process_.kill();
        process_.waitForFinished();
    }

    // Empty when the service did not start.
    QString baseUrl() const { return baseUrl_; }

private:
    QProcess process_;
    QString baseUrl_;
};
