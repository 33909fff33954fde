#pragma once

#include "models/driver_profile.h"
#include "models/phone_verification_challenge.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <qqmlintegration.h>
#include <vector>

class ClientService;
class UrlLauncher;

struct RegistrationScreenOptions {
    // None: the system's URL handler.
    std::shared_ptr<UrlLauncher> urlLauncher;
    // One step of the resend countdown.
    std::chrono::milliseconds resendTick = std::chrono::seconds(1);
};

// The registration screen's state, for both of its views: the form that builds the profile and the
// phone verification that proves its main phone before the gate registers it.
//
// The view binds the texts both ways (setField / codeField), calls the actions, shows the
// registration view while hasChallenge is false and the verification view while it is true, and shows
// each transientMessage for 4 seconds. Destroying the controller closes the screen: the countdown
// stops and every request still under way ends without touching anything.
class RegistrationScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the gate")

    Q_PROPERTY(Flow flow READ flow NOTIFY stateChanged)
    // The fourteen texts of the form by key, and the messages of the last validation by key.
    Q_PROPERTY(QVariantMap fields READ fieldMap NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantMap fieldErrors READ fieldErrorMap NOTIFY stateChanged)
    Q_PROPERTY(QString role READ role NOTIFY stateChanged)
    Q_PROPERTY(QString entityType READ entityType NOTIFY stateChanged)
    Q_PROPERTY(QString roleError READ roleError NOTIFY stateChanged)
    Q_PROPERTY(QString entityTypeError READ entityTypeError NOTIFY stateChanged)
    Q_PROPERTY(bool isCompany READ isCompany NOTIFY stateChanged)
    Q_PROPERTY(bool hasFleet READ hasFleet NOTIFY stateChanged)
    Q_PROPERTY(QStringList chosenMessengers READ chosenMessengers NOTIFY stateChanged)
    Q_PROPERTY(QStringList chosenVehicleTypes READ chosenVehicleTypes NOTIFY stateChanged)
    Q_PROPERTY(QString codeField READ codeField WRITE setCodeField NOTIFY codeFieldChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool hasChallenge READ hasChallenge NOTIFY stateChanged)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorTextValue NOTIFY stateChanged)
    // Texts of the verification view the state decides.
    Q_PROPERTY(QString codeSentText READ codeSentText NOTIFY stateChanged)
    Q_PROPERTY(QString resendButtonText READ resendButtonText NOTIFY stateChanged)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY stateChanged)

    Q_PROPERTY(QStringList roleOptions READ roleOptions CONSTANT)
    Q_PROPERTY(QStringList entityTypeOptions READ entityTypeOptions CONSTANT)
    Q_PROPERTY(QStringList messengerOptions READ messengerOptions CONSTANT)
    Q_PROPERTY(QStringList vehicleTypeOptions READ vehicleTypeOptions CONSTANT)

public:
    // Where the flow stands; the views follow it.
    enum class Flow {
        Form,       // the registration view
        Starting,   // the registration view, busy: the verification is being started
        Completing, // the registration view, busy: the gate registers a client that needs no code
        CodeEntry,  // the verification view
        Confirming, // the verification view, busy: the code is being confirmed
        Resending,  // the verification view, busy: a new code is being asked for
    };
    Q_ENUM(Flow)

    // The gate's completion: registers the client with the profile and the token (or none) and stores
    // the profile; fails with the failure of any step. Once the service has confirmed the phone (or
    // needs no code) it is called even if the screen has closed meanwhile, so it guards its own owner.
    using OnRegistered = std::function<QCoro::Task<>(DriverProfile, std::optional<QString>)>;

    RegistrationScreenState(ClientService &client, OnRegistered onRegistered,
                            RegistrationScreenOptions options = {}, QObject *parent = nullptr);
    ~RegistrationScreenState() override;

    // The form's fields: its key, whether it is required, whether the phone rule checks it.
    struct FieldRule {
        QString key;
        bool required;
        bool phone;
    };
    static const std::vector<FieldRule> &fieldRules();

    // The validators: the message, or none when the text passes.
    static std::optional<QString> requiredText(const QString &text);
    static std::optional<QString> phoneValidator(const QString &text);

    // The form's edits, each redrawn at once.
    Q_INVOKABLE void setField(const QString &key, const QString &text);
    Q_INVOKABLE void chooseRole(const QString &role);
    Q_INVOKABLE void chooseEntityType(const QString &entityType);
    Q_INVOKABLE void toggleMessenger(const QString &messenger);
    Q_INVOKABLE void toggleVehicleType(const QString &vehicleType);
    // Whether the field of this key is on screen now (its card is shown).
    Q_INVOKABLE bool fieldShown(const QString &key) const;
    Q_INVOKABLE bool fieldRequired(const QString &key) const;

    // The main button of both views: validates the form and starts the verification, or confirms the
    // code while there is a challenge. Does nothing while busy.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void openPrivacyPolicy() { _openPrivacyPolicy(); }
    Q_INVOKABLE void resendCode() { _resendCode(); }
    Q_INVOKABLE void editPhone() { _editPhone(); }

    // The steps, for the actions above and for tests.
    // Validates the fields on screen; each keeps its message until the next validation.
    bool validateForm();
    DriverProfile buildProfile() const;
    QCoro::Task<> _openPrivacyPolicy();
    QCoro::Task<> _startPhoneVerification(DriverProfile profile);
    QCoro::Task<> _confirmVerificationCode();
    QCoro::Task<> _resendCode();
    void _startResendTimer(std::chrono::seconds resendAfter);
    void _editPhone();

    // The text shown for a failure: the service's own sentence, or our wording for the rest.
    static QString errorTextFor(std::exception_ptr failure);

    Flow flow() const { return flow_; }
    QString field(const QString &key) const { return fields_.value(key).toString(); }
    QVariantMap fieldMap() const { return fields_; }
    QVariantMap fieldErrorMap() const { return fieldErrors_; }
    QString role() const { return role_; }
    QString entityType() const { return entityType_; }
    QString roleError() const { return roleError_; }
    QString entityTypeError() const { return entityTypeError_; }
    bool isCompany() const;
    bool hasFleet() const;
    QStringList chosenMessengers() const { return messengers_; }
    QStringList chosenVehicleTypes() const { return vehicleTypes_; }
    QString codeField() const { return codeField_; }
    void setCodeField(const QString &text);
    bool busy() const { return busy_; }
    bool hasChallenge() const { return challenge_.has_value(); }
    const std::optional<PhoneVerificationChallenge> &challenge() const { return challenge_; }
    const std::optional<DriverProfile> &pendingProfile() const { return pendingProfile_; }
    int secondsLeft() const { return secondsLeft_; }
    const std::optional<QString> &errorText() const { return errorText_; }
    QString errorTextValue() const { return errorText_.value_or(QString()); }
    bool resendTimerRunning() const { return resendTimer_.isActive(); }

    QString codeSentText() const;
    QString resendButtonText() const;
    bool resendEnabled() const { return !busy_ && secondsLeft_ == 0; }

    static const QStringList &roleOptions();
    static const QStringList &entityTypeOptions();
    static const QStringList &messengerOptions();
    static const QStringList &vehicleTypeOptions();

Q_SIGNALS:
    // One state change: everything the views draw may have changed.
    void stateChanged();
    void fieldsChanged();
    void codeFieldChanged();
    // Show this text at the bottom of the window for 4 seconds.
    void transientMessage(const QString &text);
    // The main button found faults in the form; the first of them in the form's order ("role",
    // "entity-type" or a field's key), for the view to bring into sight: the button sits below them.
    void formRefused(const QString &firstFault);

private:
    void setBusy(bool busy, Flow flow);
    void onResendTick();
    // Drops the messages of fields that are no longer on screen: a card shown again starts clean.
    void forgetHiddenErrors();
    // The first fault the last validation found, in the form's order, as formRefused names it.
    QString firstFault() const;

    // Cleared first thing in the destructor: work resumed after that stops without touching anything.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    ClientService &client_;
    OnRegistered onRegistered_;
    std::shared_ptr<UrlLauncher> urlLauncher_;

    Flow flow_ = Flow::Form;
    QVariantMap fields_;
    QVariantMap fieldErrors_;
    QString role_;
    QString entityType_;
    QString roleError_;
    QString entityTypeError_;
    // Sets that keep the order of choice.
    QStringList messengers_;
    QStringList vehicleTypes_;
    QString codeField_;
    bool busy_ = false;
    std::optional<PhoneVerificationChallenge> challenge_;
    std::optional<DriverProfile> pendingProfile_;
    QTimer resendTimer_;
    int secondsLeft_ = 0;
    std::optional<QString> errorText_;
};
