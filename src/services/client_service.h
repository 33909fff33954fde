#pragma once

#include "common/errors.h"
#include "common/json_values.h"
#include "models/driver_profile.h"
#include "models/phone_verification_challenge.h"
#include "platform/http.h"
#include "services/device_identity.h"

#include <QObject>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

// The error of an account call: a sentence for the user, and the HTTP status when the service
// answered with an error status.
class ClientServiceException : public KestrunError {
public:
    explicit ClientServiceException(const QString &message, std::optional<int> statusCode = std::nullopt)
        : KestrunError(message), statusCode_(statusCode) {}
    std::optional<int> statusCode() const { return statusCode_; }

private:
    std::optional<int> statusCode_;
};

struct ClientServiceOptions {
    QString baseUrl;    // empty: defaultServerBaseUrl()
    QString markerFile; // empty: "first_launch_reported.json" by the application folder rule
    // 15 seconds to open and 15 for the head; the body has the layer's inactivity and size limits.
    HttpLimits limits{std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(60), 1 << 20};
};

// The account side of the service: phone verification, registration, feedback, deletion and the
// first-launch report. Every call is one JSON POST; none is retried.
class ClientService : public QObject {
    Q_OBJECT
public:
    explicit ClientService(DeviceIdentity identity = DeviceIdentity(), ClientServiceOptions options = {},
                           QObject *parent = nullptr);

    QCoro::Task<PhoneVerificationChallenge> startPhoneVerification(QString phone);
    // The verification token, or none when the service needs no verification for this client.
    QCoro::Task<std::optional<QString>> confirmPhoneVerification(QString challengeId, QString code);
    QCoro::Task<> registerVerified(DriverProfile profile, std::optional<QString> verificationToken);
    QCoro::Task<> submitFeedback(DriverProfile profile, int rating, QString category, QString message);
    QCoro::Task<> deleteAccount(DriverProfile profile);
    // True when this call sent the report and the service acknowledged it; never fails.
    QCoro::Task<bool> reportFirstLaunch();

    QCoro::Task<jsonvalues::Json> _post(QString path, jsonvalues::Json body);
    QString _telemetryMarkerFile() const;

private:
    DeviceIdentity identity_;
    HttpClient http_;
    QString baseUrl_;
    ClientServiceOptions options_;
};
