/*
 * Runs the registration form and its phone check. The choice of role and entity type decides which
 * cards of fields are shown; validateForm checks only required fields on shown cards, and submit
 * either validates the form and starts verification or, once a challenge is held, confirms the
 * typed code. The verification steps are coroutines that refuse to start while busy_ is set and
 * report their stage through flow_. A shared alive_ flag lets them finish a registration with the
 * service and the completion callback even after the screen is gone, without touching it. A QTimer
 * counts down the seconds before a code may be resent.
 */
#include "screens/registration/registration_screen_state.h"

#include "common/build_settings.h"
#include "common/errors.h"
#include "platform/url_launcher.h"
#include "services/client_service.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcRegistration, "kestrun.registration")

using namespace Qt::StringLiterals;

namespace {

// The role and entity-type choices are compared against these exact strings: the first two roles
// have a fleet, and the company entity type shows the company card.
const QString driverRole = u"Водитель"_s;
const QString transportCompanyRole = u"Транспортная компания"_s;
const QString company = u"Юридическое лицо"_s;
const QString anyVehicleType = u"Все"_s;

const QString chooseRoleMessage = u"Выберите роль"_s;
const QString chooseEntityTypeMessage = u"Выберите тип профиля"_s;
const QString requiredMessage = u"Обязательное поле"_s;
const QString noPhoneMessage = u"Укажите номер телефона"_s;
const QString badPhoneMessage = u"Проверьте номер"_s;
const QString noVehicleTypeMessage = u"Выберите хотя бы один тип машины"_s;
const QString privacyNotOpenedMessage = u"Не удалось открыть политику"_s;
const QString badCodeMessage = u"Введите шестизначный код из SMS"_s;

// Our own wording for failures that carry no sentence of the service.
const QString timeoutText = u"Сервер не ответил вовремя. Проверьте интернет и повторите."_s;
const QString noConnectionText = u"Нет соединения с сервером. Проверьте интернет и повторите."_s;
const QString noMachineIdText = u"Не удалось определить идентификатор этого компьютера."_s;
const QString otherFailureText = u"Не удалось выполнить запрос. Повторите позже."_s;

// Which card holds a field; the card decides whether it is on screen.
enum class Card { Personal, Company, Contacts, Fleet };

// Any key not listed here falls to the company card, "logo" and "email" included, and also an
// unknown key.
Card cardOf(const QString &key) {
    static const QStringList personal{u"surname"_s, u"name"_s, u"patronymic"_s};
    static const QStringList contacts{u"phone1"_s, u"phone2"_s, u"phone3"_s};
    if (personal.contains(key))
        return Card::Personal;
    if (contacts.contains(key))
        return Card::Contacts;
    if (key == u"vehicleCount")
        return Card::Fleet;
    return Card::Company;
}

// Removes the first occurrence or appends, so the list keeps the order of selection; buildProfile
// uses its first entry as the main vehicle type.
void toggle(QStringList &set, const QString &value) {
    if (!set.removeOne(value))
        set.append(value);
}

} // namespace

// A missing launcher is replaced with the system one, so later code can call urlLauncher_ without
// checking for null.
RegistrationScreenState::RegistrationScreenState(ClientService &client, OnRegistered onRegistered,
                                                 RegistrationScreenOptions options, QObject *parent)
    : QObject(parent), client_(client), onRegistered_(std::move(onRegistered)),
      urlLauncher_(options.urlLauncher ? std::move(options.urlLauncher)
                                       : std::make_shared<SystemUrlLauncher>()) {
    // Every rule's key gets an empty entry; setField refuses keys not entered here.
    for (const FieldRule &rule : fieldRules())
        fields_.insert(rule.key, QString());
    // The tick interval comes from the options; onResendTick takes one second off per tick
    // regardless of that interval.
    resendTimer_.setInterval(options.resendTick);
    connect(&resendTimer_, &QTimer::timeout, this, &RegistrationScreenState::onResendTick);
}

// The flag is cleared so coroutines still suspended on the service do not touch this object when
// they resume.
RegistrationScreenState::~RegistrationScreenState() {
    *alive_ = false;
    resendTimer_.stop();
}

// Each rule is key, required, phone. Their order is the order of validation and the order
// firstFault reports faults in; only phone1 uses the phone validator.
const std::vector<RegistrationScreenState::FieldRule> &RegistrationScreenState::fieldRules() {
    static const std::vector<FieldRule> rules{
        {u"surname"_s, true, false}, {u"name"_s, true, false},         {u"patronymic"_s, true, false},
        {u"company"_s, true, false}, {u"taxId"_s, true, false},        {u"registration"_s, true, false},
        {u"address"_s, true, false}, {u"contact"_s, true, false},      {u"email"_s, true, false},
        {u"logo"_s, false, false},   {u"phone1"_s, true, true},        {u"phone2"_s, false, false},
        {u"phone3"_s, false, false}, {u"vehicleCount"_s, true, false},
    };
    return rules;
}

const QStringList &RegistrationScreenState::roleOptions() {
    static const QStringList options{u"Логист"_s,        u"Диспетчер"_s, u"Экспедитор"_s,
                                     u"Грузовладелец"_s, driverRole,     transportCompanyRole};
    return options;
}

const QStringList &RegistrationScreenState::entityTypeOptions() {
    static const QStringList options{u"Физическое лицо"_s, company};
    return options;
}

const QStringList &RegistrationScreenState::messengerOptions() {
    static const QStringList options{u"WhatsApp"_s, u"Telegram"_s, u"Viber"_s, u"IMO"_s};
    return options;
}

const QStringList &RegistrationScreenState::vehicleTypeOptions() {
    static const QStringList options{u"Тент"_s,    u"Рефрижератор"_s, u"Изотерм"_s,       u"Площадка"_s,
                                     u"Трал"_s,    u"Мега"_s,         u"Контейнеровоз"_s, u"Цистерна"_s,
                                     u"Автовоз"_s, u"Малотоннажная"_s};
    return options;
}

// ---- validators ----

std::optional<QString> RegistrationScreenState::requiredText(const QString &text) {
    if (text.trimmed().isEmpty())
        return requiredMessage;
    return std::nullopt;
}

// Only ASCII digits are counted and every other character is ignored: "+998 90 123-45-67" has 12
// digits and passes, "12345678" has 8 and gets the check-number message.
std::optional<QString> RegistrationScreenState::phoneValidator(const QString &text) {
    if (text.trimmed().isEmpty())
        return noPhoneMessage;
    int digits = 0;
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            ++digits;
    if (digits < 9)
        return badPhoneMessage;
    return std::nullopt;
}

// ---- the form ----

bool RegistrationScreenState::isCompany() const {
    return entityType_ == company;
}

bool RegistrationScreenState::hasFleet() const {
    return role_ == driverRole || role_ == transportCompanyRole;
}

// Before an entity type is chosen only the fleet card can be shown, and only for the two fleet
// roles; the company type shows company fields and contacts, the other type shows personal fields
// and contacts.
bool RegistrationScreenState::fieldShown(const QString &key) const {
    switch (cardOf(key)) {
    case Card::Personal:
        return !entityType_.isEmpty() && !isCompany();
    case Card::Company:
        return isCompany();
    case Card::Contacts:
        return !entityType_.isEmpty();
    case Card::Fleet:
        return hasFleet();
    }
    return false;
}

// Unknown keys count as not required.
bool RegistrationScreenState::fieldRequired(const QString &key) const {
    for (const FieldRule &rule : fieldRules())
        if (rule.key == key)
            return rule.required;
    return false;
}

// Unknown keys and unchanged text are ignored, so fieldsChanged fires only for a real change.
void RegistrationScreenState::setField(const QString &key, const QString &text) {
    if (!fields_.contains(key) || fields_.value(key).toString() == text)
        return;
    fields_.insert(key, text);
    Q_EMIT fieldsChanged();
}

// A new role can hide the fleet card, so errors of fields no longer shown are dropped instead of
// lingering.
void RegistrationScreenState::chooseRole(const QString &role) {
    if (!roleOptions().contains(role) || role == role_)
        return;
    role_ = role;
    forgetHiddenErrors();
    Q_EMIT stateChanged();
}

void RegistrationScreenState::chooseEntityType(const QString &entityType) {
    if (!entityTypeOptions().contains(entityType) || entityType == entityType_)
        return;
    entityType_ = entityType;
    forgetHiddenErrors();
    Q_EMIT stateChanged();
}

void RegistrationScreenState::toggleMessenger(const QString &messenger) {
    if (!messengerOptions().contains(messenger))
        return;
    toggle(messengers_, messenger);
    Q_EMIT stateChanged();
}

void RegistrationScreenState::toggleVehicleType(const QString &vehicleType) {
    if (!vehicleTypeOptions().contains(vehicleType))
        return;
    toggle(vehicleTypes_, vehicleType);
    Q_EMIT stateChanged();
}

// erase returns the next iterator, which keeps the walk valid while entries are removed.
void RegistrationScreenState::forgetHiddenErrors() {
    for (auto it = fieldErrors_.begin(); it != fieldErrors_.end();)
        it = fieldShown(it.key()) ? std::next(it) : fieldErrors_.erase(it);
}

// All errors are rebuilt on each call, so an error fixed since the last submit disappears; true
// only when none remain.
bool RegistrationScreenState::validateForm() {
    roleError_ = role_.isEmpty() ? chooseRoleMessage : QString();
    entityTypeError_ = entityType_.isEmpty() ? chooseEntityTypeMessage : QString();
    fieldErrors_.clear();
    for (const FieldRule &rule : fieldRules()) {
        if (!rule.required || !fieldShown(rule.key))
            continue;
        const QString text = field(rule.key);
        if (const auto message = rule.phone ? phoneValidator(text) : requiredText(text))
            fieldErrors_.insert(rule.key, *message);
    }
    Q_EMIT stateChanged();
    return roleError_.isEmpty() && entityTypeError_.isEmpty() && fieldErrors_.isEmpty();
}

// Fields are trimmed; a vehicle count that does not parse as a base-ten integer, empty included,
// becomes 0.
DriverProfile RegistrationScreenState::buildProfile() const {
    // Every field is read, also those of cards a later choice hid.
    const auto text = [this](const char16_t *key) { return field(QString::fromUtf16(key)).trimmed(); };
    DriverProfile::Fields f;
    f.registered = true;
    f.role = role_;
    f.entityType = entityType_;
    f.name = text(u"name");
    f.surname = text(u"surname");
    f.patronymic = text(u"patronymic");
    f.companyName = text(u"company");
    f.taxId = text(u"taxId");
    f.registrationNumber = text(u"registration");
    f.legalAddress = text(u"address");
    f.contactPerson = text(u"contact");
    f.email = text(u"email");
    f.primaryPhone = text(u"phone1");
    f.secondPhone = text(u"phone2");
    f.thirdPhone = text(u"phone3");
    f.messengers = messengers_;
    f.logoPath = text(u"logo");
    bool counted = false;
    const qint64 count = field(u"vehicleCount"_s).toLongLong(&counted, 10);
    f.vehicleCount = counted ? count : 0;
    f.vehicleTypes = vehicleTypes_;
    // With no type chosen, which is possible for roles without a fleet, the catch-all type is
    // stored.
    f.vehicleType = vehicleTypes_.isEmpty() ? anyVehicleType : vehicleTypes_.first();
    f.maxPayloadTons = 22;
    f.maxVolumeCubicMeters = 86;
    return DriverProfile(std::move(f));
}

// Once a challenge is held, the same button confirms the code instead of sending the form again;
// presses while busy are ignored.
void RegistrationScreenState::submit() {
    if (busy_)
        return;
    if (challenge_) {
        _confirmVerificationCode();
        return;
    }
    // A failure shown under the button belongs to the last attempt.
    if (errorText_) {
        errorText_.reset();
        Q_EMIT stateChanged();
    }
    // firstFault lets the view scroll to or focus the first field with a problem.
    if (!validateForm()) {
        Q_EMIT formRefused(firstFault());
        return;
    }
    // The vehicle-type check sits outside validateForm and answers with a transient message, since
    // it has no field of its own.
    if (hasFleet() && vehicleTypes_.isEmpty()) {
        Q_EMIT transientMessage(noVehicleTypeMessage);
        return;
    }
    _startPhoneVerification(buildProfile());
}

// Order: the role, then the entity type, then fields in fieldRules order; empty when nothing is at
// fault.
QString RegistrationScreenState::firstFault() const {
    if (!roleError_.isEmpty())
        return u"role"_s;
    if (!entityTypeError_.isEmpty())
        return u"entity-type"_s;
    for (const FieldRule &rule : fieldRules())
        if (fieldErrors_.contains(rule.key))
            return rule.key;
    return {};
}

QCoro::Task<> RegistrationScreenState::_openPrivacyPolicy() {
    const std::shared_ptr<bool> alive = alive_;
    const QUrl url = buildsettings::privacyPolicyPage();
    const std::shared_ptr<UrlLauncher> launcher = urlLauncher_;
    bool opened = false;
    try {
        // The launcher is never null here, since the constructor substitutes the system launcher.
        opened = co_await launcher->openUrl(url);
    } catch (const std::exception &error) {
        qCInfo(lcRegistration) << "Privacy page not opened:" << error.what();
    }
    // Unlike the account page there is no left_ flag here; only destruction silences the message.
    if (!opened && *alive)
        Q_EMIT transientMessage(privacyNotOpenedMessage);
}

// ---- the phone verification ----

QString RegistrationScreenState::errorTextFor(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ClientServiceException &error) {
        return error.message();
    } catch (const TimeoutError &) {
        return timeoutText;
    } catch (const HttpError &error) {
        // No answer at all is the connection; an answer the client refused (too large, a redirect
        // it does not follow) is not.
        return error.status() == 0 ? noConnectionText : otherFailureText;
    } catch (const StateError &error) {
        if (error.message() == u"stable_device_id_unavailable")
            return noMachineIdText;
        return otherFailureText;
    } catch (...) {
        return otherFailureText;
    }
}

// busy_ and flow_ change together under one signal, so the view never sees one updated without the
// other.
void RegistrationScreenState::setBusy(bool busy, Flow flow) {
    busy_ = busy;
    flow_ = flow;
    Q_EMIT stateChanged();
}

// Three outcomes: the service waves the phone through and the registration completes at once with
// no token; it asks for a code and the challenge and profile are kept for code entry; or it fails
// and its text is shown under the button.
QCoro::Task<> RegistrationScreenState::_startPhoneVerification(DriverProfile profile) {
    const std::shared_ptr<bool> alive = alive_;
    errorText_.reset();
    setBusy(true, Flow::Starting);
    // The callback and the client are held in locals so the coroutine can go on after the screen
    // is destroyed.
    const OnRegistered onRegistered = onRegistered_;
    ClientService &client = client_;
    std::exception_ptr failure;
    try {
        PhoneVerificationChallenge reply = co_await client.startPhoneVerification(profile.primaryPhone());
        if (!reply.verificationRequired) {
            // The service has let the phone through: the registration goes on to its end even when
            // the screen has been closed meanwhile (say, for an offered update). The completion
            // is the gate's and holds the gate's own guard.
            if (*alive)
                setBusy(true, Flow::Completing);
            // The completion is awaited whether or not the screen is still alive.
            co_await onRegistered(profile, std::nullopt);
        } else if (!*alive) {
            co_return;
        } else {
            // The code field is cleared so a code typed for an earlier challenge is not sent
            // against this one.
            setCodeField(QString());
            pendingProfile_ = profile;
            // resendAfter is read before the reply is moved into challenge_.
            const std::chrono::seconds resendAfter = reply.resendAfter;
            challenge_ = std::move(reply);
            _startResendTimer(resendAfter);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // With the screen gone, a failure can only be logged.
    if (!*alive) {
        if (failure)
            qCInfo(lcRegistration) << "Registration failed after its screen closed";
        co_return;
    }
    if (failure) {
        qCInfo(lcRegistration) << "Verification not started";
        errorText_ = errorTextFor(failure);
    }
    // No challenge held, for example after the phone was waved through or the start failed,
    // returns the view to the form.
    setBusy(false, challenge_ ? Flow::CodeEntry : Flow::Form);
}

QCoro::Task<> RegistrationScreenState::_confirmVerificationCode() {
    if (!challenge_ || !pendingProfile_ || busy_)
        co_return;
    // Trimmed, it must be exactly six ASCII digits: "123456" passes, "12 3456" and "12345" get the
    // code message without a request.
    const QString code = codeField_.trimmed();
    static const QRegularExpression sixDigits(u"^[0-9]{6}$"_s);
    if (!sixDigits.match(code).hasMatch()) {
        errorText_ = badCodeMessage;
        Q_EMIT stateChanged();
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    errorText_.reset();
    setBusy(true, Flow::Confirming);
    const OnRegistered onRegistered = onRegistered_;
    // Profile and challenge identifier are copied so the request and the completion do not depend
    // on this object surviving.
    const DriverProfile profile = *pendingProfile_;
    const QString challengeId = challenge_->challengeId;
    ClientService &client = client_;
    std::exception_ptr failure;
    try {
        // The token may be empty and is passed on to the completion as it came.
        const std::optional<QString> token = co_await client.confirmPhoneVerification(challengeId, code);
        // The code is spent: the registration goes on whether or not the screen is still shown.
        co_await onRegistered(profile, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        if (failure)
            qCInfo(lcRegistration) << "Registration failed after its screen closed";
        co_return;
    }
    // On failure the challenge stays, so the user can correct the code and try again in the code
    // view.
    if (failure)
        errorText_ = errorTextFor(failure);
    setBusy(false, challenge_ ? Flow::CodeEntry : Flow::Form);
}

// Allowed only after the countdown has run out and while a profile is pending; at one second left
// the request is refused.
QCoro::Task<> RegistrationScreenState::_resendCode() {
    if (!pendingProfile_ || secondsLeft_ >= 1 || busy_)
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    errorText_.reset();
    setBusy(true, Flow::Resending);
    const QString phone = pendingProfile_->primaryPhone();
    ClientService &client = client_;
    try {
        PhoneVerificationChallenge reply = co_await client.startPhoneVerification(phone);
        // With the screen gone, the new challenge is not stored anywhere.
        if (!*alive)
            co_return;
        // Whatever the reply says about verification, the code view stays with the new challenge.
        setCodeField(QString());
        const std::chrono::seconds resendAfter = reply.resendAfter;
        challenge_ = std::move(reply);
        _startResendTimer(resendAfter);
    } catch (...) {
        if (*alive)
            errorText_ = errorTextFor(std::current_exception());
    }
    if (!*alive)
        co_return;
    setBusy(false, challenge_ ? Flow::CodeEntry : Flow::Form);
}

// Stopping first ends any earlier countdown, so a new challenge always restarts the count.
void RegistrationScreenState::_startResendTimer(std::chrono::seconds resendAfter) {
    resendTimer_.stop();
    if (!*alive_)
        return;
    const qint64 seconds = resendAfter.count();
    // The count is clamped into int range; zero or a negative value leaves the timer stopped and
    // allows resending at once.
    secondsLeft_ = int(std::clamp<qint64>(seconds, 0, std::numeric_limits<int>::max()));
    if (secondsLeft_ > 0)
        resendTimer_.start();
    Q_EMIT stateChanged();
}

// The last second goes straight to zero and stops the timer: 2 becomes 1 on one tick, 0 on the
// next.
void RegistrationScreenState::onResendTick() {
    if (secondsLeft_ <= 1) {
        resendTimer_.stop();
        secondsLeft_ = 0;
    } else {
        --secondsLeft_;
    }
    Q_EMIT stateChanged();
}

// Drops the challenge, the pending profile and the countdown and returns to the form; refused
// while a request is under way.
void RegistrationScreenState::_editPhone() {
    if (busy_)
        return;
    resendTimer_.stop();
    challenge_.reset();
    pendingProfile_.reset();
    errorText_.reset();
    secondsLeft_ = 0;
    setCodeField(QString());
    // flow_ is set directly because busy_ is already false here.
    flow_ = Flow::Form;
    Q_EMIT stateChanged();
}

void RegistrationScreenState::setCodeField(const QString &text) {
    if (codeField_ == text)
        return;
    codeField_ = text;
    Q_EMIT codeFieldChanged();
}

QString RegistrationScreenState::codeSentText() const {
    // With no challenge the masked phone is left out of the sentence.
    const QString masked = challenge_ ? challenge_->maskedPhone : QString();
    return u"Шестизначный код отправлен на номер "_s + masked + u". Код действует 5 минут."_s;
}

// Example: 42 seconds left gives the waiting text with "42 сек."; under one second the active
// resend label is shown.
QString RegistrationScreenState::resendButtonText() const {
    if (secondsLeft_ < 1)
        return u"ОТПРАВИТЬ КОД ПОВТОРНО"_s;
    return u"Отправить повторно через "_s + QString::number(secondsLeft_) + u" сек."_s;
}
