#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

class QHttpServer;

// The account side of the stand-in service: phone verification, registration, feedback, deletion,
// first-launch telemetry and the update offer. State lives in memory for the run.
class Accounts {
public:
    explicit Accounts(bool verificationRequired) : verificationRequired_(verificationRequired) {}

    // Offers `version` (empty: no offer) with a stand-in installer of the right size and digest.
    void offerUpdate(const QString &version);
    void addRoutes(QHttpServer &server);

private:
    struct Challenge {
        QString phone;
        QString code;
        QDateTime expiresAt;
        int wrongCodes = 0;
    };

    bool verificationRequired_;
    QHash<QString, Challenge> challenges_;
    // Each verification token with the digits of the phone it was issued for.
    QHash<QString, QString> tokens_;
    QHash<QString, QJsonObject> clients_;
    QString offeredVersion_;
    QByteArray installer_;
};
