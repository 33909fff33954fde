// The registration screen's controller with the real client service against a scripted loopback
// service; the gate's completion is a recorder that can be told to fail or to take its time.
#include "../services/test_service.h"
#include "../support/await_task.h"
#include "../support/fake_platform.h"
#include "screens/registration/registration_screen_state.h"
#include "services/client_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotimer.h>

using namespace std::chrono;
using Reply = TestService::Reply;
using Flow = RegistrationScreenState::Flow;

namespace {

const QByteArray startPath = "/api/v1/clients/phone-verification/start";
const QByteArray confirmPath = "/api/v1/clients/phone-verification/confirm";
// Gives challenge ch-1, a masked phone and a 60-second wait before a resend is allowed;
// reachCodeEntry and the countdown tests rely on these.
const QByteArray challengeReply =
    R"({"verificationRequired":true,"challengeId":"ch-1","maskedPhone":"+998 ** *** 45 67","resendAfter":60})";

// One recorded call of the gate's completion.
struct Completion {
    DriverProfile profile;
    std::optional<QString> token;
    std::optional<Flow> flowMeanwhile; // none: the screen was already closed
};

// Joins the loopback service, a real client service and the screen state. The handler reads the
// reply fields at the moment each request arrives, so a test may change them between requests.
struct Fixture {
    TestService service;
    QString machineId = u"registration-test-machine"_qs; // empty: the machine has none
    QByteArray startReply = challengeReply;
    int startStatus = 200;
    QByteArray confirmReply = R"({"verificationRequired":true,"verificationToken":"tok-1"})";
    int confirmStatus = 200;
    // Applies to both paths, so any running request can be kept in flight while a test presses
    // buttons or closes the screen.
    milliseconds replyDelay{0};
    // Shared, so a test can set the launcher's mode after the state has been built.
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    std::unique_ptr<ClientService> client;
    // What the gate's completion does: nothing (success), or throw this.
    std::function<void()> completionFails;
    // Keeps the completion running for this long, so a test can close the screen during it.
    milliseconds completionDelay{0};
    QList<Completion> completions;
    QStringList messages;
    std::unique_ptr<RegistrationScreenState> state;

    // tick is the resend countdown's step; the countdown test passes 5 ms so sixty steps pass
    // quickly.
    explicit Fixture(HttpLimits limits = {}, QString baseUrl = {}, milliseconds tick = milliseconds(50)) {
        // Any path other than start or confirm gets 404.
        service.setHandler([this](const TestService::Request &r) {
            if (r.path == QString::fromLatin1(startPath))
                return Reply{.status = startStatus, .body = startReply, .delay = replyDelay};
            if (r.path == QString::fromLatin1(confirmPath))
                return Reply{.status = confirmStatus, .body = confirmReply, .delay = replyDelay};
            return Reply{.status = 404, .body = "{}"};
        });
        // A copy: the compiler moves from a member named in co_return.
        const DeviceIdentity identity([this]() -> QCoro::Task<QString> { co_return QString(machineId); });
        ClientServiceOptions options;
        // An empty base URL means the loopback service; the connection test passes an address
        // nobody listens on.
        options.baseUrl = baseUrl.isEmpty() ? service.baseUrl().toString() : baseUrl;
        options.limits = limits;
        client = std::make_unique<ClientService>(identity, options);
        RegistrationScreenOptions screenOptions;
        screenOptions.urlLauncher = launcher;
        screenOptions.resendTick = tick;
        state = std::make_unique<RegistrationScreenState>(
            *client,
            [this](DriverProfile profile, std::optional<QString> token) -> QCoro::Task<> {
                // Once the test has reset state, the recorded flow is empty, which marks a call
                // made after the screen closed.
                completions.append({profile, token, state ? std::optional(state->flow()) : std::nullopt});
                // The delay comes before the failure, so a failing completion can also be caught
                // mid-run.
                if (completionDelay.count())
                    co_await QCoro::sleepFor(completionDelay);
                if (completionFails)
                    completionFails();
            },
            screenOptions);
        // Transient messages are collected in order, for the tests that expect none or exactly
        // one.
        QObject::connect(state.get(), &RegistrationScreenState::transientMessage,
                         [this](const QString &text) { messages.append(text); });
    }

    // Counts requests the service received on the path; requests to other paths are not counted.
    int sent(const QByteArray &path) const {
        return int(std::count_if(service.requests().begin(), service.requests().end(),
                                 [&](const TestService::Request &r) { return r.path.toLatin1() == path; }));
    }
    // Walks the requests newest first, so a repeated request yields its latest body; an empty
    // object if none was sent.
    QJsonObject lastBody(const QByteArray &path) const {
        for (auto it = service.requests().rbegin(); it != service.requests().rend(); ++it)
            if (it->path.toLatin1() == path)
                return QJsonDocument::fromJson(it->body).object();
        return {};
    }

    // A valid private person in the role given; a driver also picks "Тент".
    void fillPrivate(const QString &role = u"Логист"_qs) {
        state->chooseRole(role);
        state->chooseEntityType(u"Физическое лицо"_qs);
        state->setField(u"surname"_qs, u"Каримов"_qs);
        state->setField(u"name"_qs, u"Алишер"_qs);
        state->setField(u"patronymic"_qs, u"Рустамович"_qs);
        // The blanks around the phone let tests check that the profile and the start request carry
        // it trimmed.
        state->setField(u"phone1"_qs, u" +998 90 123 45 67 "_qs);
        // Only roles with a fleet show the fleet card, so only they get a count and a type.
        if (state->hasFleet()) {
            state->setField(u"vehicleCount"_qs, u"3"_qs);
            state->toggleVehicleType(u"Тент"_qs);
        }
    }
    // Fills the form, submits it and waits for the verification view.
    void reachCodeEntry() {
        fillPrivate();
        state->submit();
        // QTRY waits for the start reply to bring the challenge.
        QTRY_VERIFY(state->hasChallenge());
        QCOMPARE(state->flow(), Flow::CodeEntry);
    }
    // QVariantMap keeps its keys sorted, so expected lists must be sorted too.
    QStringList errorKeys() const { return state->fieldErrorMap().keys(); }
};

} // namespace

class RegistrationScreenStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without role and type only those two errors appear and no field error; the wait gives a
    // wrongly sent request time to arrive.
    void emptyFormAsksForRoleAndTypeOnly() {
        Fixture f;
        f.state->submit();
        QCOMPARE(f.state->roleError(), u"Выберите роль"_qs);
        QCOMPARE(f.state->entityTypeError(), u"Выберите тип профиля"_qs);
        QVERIFY(f.state->fieldErrorMap().isEmpty());
        QVERIFY(!f.state->busy());
        QTest::qWait(50);
        QCOMPARE(f.service.requests().size(), 0);
    }

    // Which fields an empty form's validation complains about follows the cards on screen.
    void validationCoversTheCardsOnScreen_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("entityType");
        QTest::addColumn<QStringList>("failing");
        // A role alone shows only the fleet card, for roles that have one, so only its count can
        // fail.
        QTest::newRow("driver alone: the fleet card")
            << u"Водитель"_qs << QString() << QStringList{u"vehicleCount"_qs};
        QTest::newRow("transport company alone")
            << u"Транспортная компания"_qs << QString() << QStringList{u"vehicleCount"_qs};
        QTest::newRow("logist alone: nothing") << u"Логист"_qs << QString() << QStringList{};
        QTest::newRow("private logist")
            << u"Логист"_qs << u"Физическое лицо"_qs
            << QStringList{u"name"_qs, u"patronymic"_qs, u"phone1"_qs, u"surname"_qs};
        // A company driver gets the company card, the phone and the fleet count. The logo is not
        // listed: it is the one company field the empty form does not flag.
        QTest::newRow("company driver")
            << u"Водитель"_qs << u"Юридическое лицо"_qs
            << QStringList{u"address"_qs, u"company"_qs,      u"contact"_qs, u"email"_qs,
                           u"phone1"_qs,  u"registration"_qs, u"taxId"_qs,   u"vehicleCount"_qs};
    }
    void validationCoversTheCardsOnScreen() {
        QFETCH(QString, role);
        QFETCH(QString, entityType);
        QFETCH(QStringList, failing);
        Fixture f;
        f.state->chooseRole(role);
        if (!entityType.isEmpty())
            f.state->chooseEntityType(entityType);
        f.state->submit();
        QCOMPARE(f.state->roleError(), QString());
        QCOMPARE(f.state->entityTypeError().isEmpty(), !entityType.isEmpty());
        QCOMPARE(f.errorKeys(), failing); // sorted by key
        // The fleet field is shown exactly when the role has a fleet, and the phone only once a
        // profile type is chosen.
        QCOMPARE(f.state->fieldShown(u"vehicleCount"_qs), f.state->hasFleet());
        QCOMPARE(f.state->fieldShown(u"phone1"_qs), !entityType.isEmpty());
        for (const QString &key : failing)
            QCOMPARE(f.state->fieldErrorMap().value(key).toString(),
                     key == u"phone1" ? u"Укажите номер телефона"_qs : u"Обязательное поле"_qs);
    }

    void phoneRules_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("message");
        // Eight digits are too few.
        QTest::newRow("eight digits") << u"90 123 456"_qs << u"Проверьте номер"_qs;
        // Only the digits count: "+998 (90) 123-45-67" holds twelve, which is accepted.
        QTest::newRow("twelve with plus, brackets, blanks") << u"+998 (90) 123-45-67"_qs << QString();
        QTest::newRow("nine digits") << u"901234567"_qs << QString();
        // Letters are skipped and the nine digits counted.
        QTest::newRow("letters beside nine digits") << u"tel 901234567"_qs << QString();
        QTest::newRow("blanks only") << u"   "_qs << u"Укажите номер телефона"_qs;
        QTest::newRow("empty") << QString() << u"Укажите номер телефона"_qs;
        // Ten Arabic-Indic digits count as no digits, but the text is not blank, so the answer is
        // "check the number", not "enter the number".
        QTest::newRow("non-ASCII digits do not count") << u"٩٠١٢٣٤٥٦٧٨"_qs << u"Проверьте номер"_qs;
    }
    void phoneRules() {
        QFETCH(QString, phone);
        QFETCH(QString, message);
        Fixture f;
        f.fillPrivate();
        f.state->setField(u"phone1"_qs, phone);
        f.state->submit();
        QCOMPARE(f.state->fieldErrorMap().value(u"phone1"_qs).toString(), message);
        // busy turns on only when validation passes and the start request goes out.
        QCOMPARE(f.state->busy(), message.isEmpty()); // a valid form goes on to the service
        // The static validator gives the same answer as the form, with no value for a valid phone.
        QCOMPARE(RegistrationScreenState::phoneValidator(phone).value_or(QString()), message);
    }

    void chipsKeepTheOrderOfChoice() {
        Fixture f;
        // fillPrivate already chose Тент for a driver.
        f.fillPrivate(u"Водитель"_qs);
        f.state->toggleVehicleType(u"Тент"_qs); // off again: none chosen
        f.state->toggleVehicleType(u"Рефрижератор"_qs);
        f.state->toggleVehicleType(u"Тент"_qs);
        f.state->toggleMessenger(u"Telegram"_qs);
        f.state->toggleMessenger(u"WhatsApp"_qs);
        DriverProfile p = f.state->buildProfile();
        // The first type in the list becomes the single vehicle type.
        QCOMPARE(p.vehicleType(), u"Рефрижератор"_qs);
        QCOMPARE(p.vehicleTypes(), (QStringList{u"Рефрижератор"_qs, u"Тент"_qs}));
        QCOMPARE(p.fields().messengers, (QStringList{u"Telegram"_qs, u"WhatsApp"_qs}));
        f.state->toggleVehicleType(u"Рефрижератор"_qs);
        f.state->toggleMessenger(u"Telegram"_qs);
        f.state->toggleMessenger(u"Telegram"_qs); // back at the end
        p = f.state->buildProfile();
        QCOMPARE(p.vehicleType(), u"Тент"_qs);
        QCOMPARE(p.vehicleTypes(), QStringList{u"Тент"_qs});
        // A messenger toggled off and on again moves to the end of the list.
        QCOMPARE(p.fields().messengers, (QStringList{u"WhatsApp"_qs, u"Telegram"_qs}));
    }

    // What hidden cards hold stays in the profile; the profile reaches the gate as built.
    void hiddenCardsKeepTheirValues() {
        Fixture f;
        // No verification, so the completion follows the start reply directly.
        f.startReply = R"({"verificationRequired":false})";
        f.fillPrivate(u"Водитель"_qs);
        f.state->toggleVehicleType(u"Рефрижератор"_qs);
        f.state->setField(u"vehicleCount"_qs, u"12"_qs);
        // Switching to a company keeps the private fields already filled.
        f.state->chooseEntityType(u"Юридическое лицо"_qs);
        const QStringList company{u"company"_qs, u"taxId"_qs, u"registration"_qs, u"address"_qs,
                                  u"contact"_qs, u"email"_qs, u"logo"_qs};
        for (const QString &key : company)
            f.state->setField(key, u"  "_qs + key + u"-value "_qs);
        f.state->chooseRole(u"Логист"_qs); // the fleet card goes, its values stay
        f.state->submit();
        QTRY_COMPARE(f.completions.size(), 1);
        const DriverProfile::Fields &p = f.completions[0].profile.fields();
        // The profile handed to the gate is marked registered.
        QVERIFY(p.registered);
        QCOMPARE(p.role, u"Логист"_qs);
        QCOMPARE(p.entityType, u"Юридическое лицо"_qs);
        QCOMPARE(p.surname, u"Каримов"_qs);
        QCOMPARE(p.name, u"Алишер"_qs);
        QCOMPARE(p.patronymic, u"Рустамович"_qs);
        QCOMPARE(p.companyName, u"company-value"_qs);
        QCOMPARE(p.taxId, u"taxId-value"_qs);
        QCOMPARE(p.registrationNumber, u"registration-value"_qs);
        QCOMPARE(p.legalAddress, u"address-value"_qs);
        QCOMPARE(p.contactPerson, u"contact-value"_qs);
        QCOMPARE(p.email, u"email-value"_qs);
        QCOMPARE(p.logoPath, u"logo-value"_qs);
        QCOMPARE(p.primaryPhone, u"+998 90 123 45 67"_qs); // trimmed
        QCOMPARE(p.vehicleCount, qint64(12));
        QCOMPARE(p.vehicleTypes, (QStringList{u"Тент"_qs, u"Рефрижератор"_qs}));
        QCOMPARE(p.vehicleType, u"Тент"_qs);
        QCOMPARE(p.maxPayloadTons, 22.0);
        QCOMPARE(p.maxVolumeCubicMeters, 86.0);
        // The start request carries the trimmed phone.
        QCOMPARE(f.lastBody(startPath).value(u"phone"_qs).toString(), u"+998 90 123 45 67"_qs);
    }

    void vehicleCountReading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("count");
        QTest::newRow("never filled") << QString() << qint64(0);
        QTest::newRow("digits") << u"007"_qs << qint64(7);
        // The largest 64-bit value is read as it is.
        QTest::newRow("largest 64-bit") << u"9223372036854775807"_qs << qint64(9223372036854775807);
        // One more overflows, and the count reads as 0 rather than a wrapped number.
        QTest::newRow("beyond 64 bits") << u"9223372036854775808"_qs << qint64(0);
    }
    void vehicleCountReading() {
        QFETCH(QString, text);
        QFETCH(qint64, count);
        Fixture f;
        f.fillPrivate();
        f.state->setField(u"vehicleCount"_qs, text);
        const DriverProfile p = f.state->buildProfile();
        QCOMPARE(p.fields().vehicleCount, count);
        QCOMPARE(p.vehicleType(), u"Все"_qs); // a logist without types chosen
        QVERIFY(p.vehicleTypes().isEmpty());
    }

    void fleetWithoutTypesIsRefused() {
        Fixture f;
        // fillPrivate already chose Тент for this role, so this toggle leaves no type chosen.
        f.fillPrivate(u"Транспортная компания"_qs);
        f.state->toggleVehicleType(u"Тент"_qs);
        f.state->submit();
        // The refusal comes as a transient message, not as a field error, and nothing is sent.
        QCOMPARE(f.messages, QStringList{u"Выберите хотя бы один тип машины"_qs});
        QVERIFY(!f.state->busy());
        QTest::qWait(50);
        QCOMPARE(f.service.requests().size(), 0);
    }

    void startWithoutVerificationRegistersWithoutToken() {
        Fixture f;
        // A challenge id beside verificationRequired false is ignored: no code view and no confirm
        // request.
        f.startReply = R"({"verificationRequired":false,"challengeId":"x"})";
        f.fillPrivate();
        f.state->submit();
        // The flow changes as soon as submit is called, before any reply.
        QCOMPARE(f.state->flow(), Flow::Starting);
        QVERIFY(f.state->busy());
        QTRY_COMPARE(f.completions.size(), 1);
        QCOMPARE(f.completions[0].token, std::nullopt);
        // The completion ran in the Completing flow; after a confirmed code it runs in Confirming
        // instead.
        QCOMPARE(f.completions[0].flowMeanwhile, Flow::Completing);
        QTRY_VERIFY(!f.state->busy());
        QVERIFY(!f.state->hasChallenge()); // the verification view never came
        QCOMPARE(f.sent(confirmPath), 0);
    }

    void confirmAnswerDecidesTheToken_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("token") << QByteArray(R"({"verificationRequired":true,"verificationToken":"tok-9"})")
                               << std::optional<QString>(u"tok-9"_qs);
        // A confirm reply saying no verification is needed registers without a token.
        QTest::newRow("no verification needed")
            << QByteArray(R"({"verificationRequired":false})") << std::optional<QString>();
    }
    void confirmAnswerDecidesTheToken() {
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<QString>, token);
        Fixture f;
        f.confirmReply = reply;
        f.reachCodeEntry();
        QCOMPARE(f.state->codeSentText(),
                 u"Шестизначный код отправлен на номер +998 ** *** 45 67. Код действует 5 минут."_qs);
        // The code is trimmed before it is checked and sent.
        f.state->setCodeField(u" 123456 "_qs);
        f.state->submit();
        QTRY_COMPARE(f.completions.size(), 1);
        QCOMPARE(f.completions[0].token, token);
        QCOMPARE(f.completions[0].flowMeanwhile, Flow::Confirming);
        QCOMPARE(f.completions[0].profile.primaryPhone(), u"+998 90 123 45 67"_qs);
        const QJsonObject body = f.lastBody(confirmPath);
        QCOMPARE(body.value(u"challengeId"_qs).toString(), u"ch-1"_qs);
        QCOMPARE(body.value(u"code"_qs).toString(), u"123456"_qs);
    }

    void codeOfSixAsciiDigitsOnly_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("five digits") << u"12345"_qs;
        QTest::newRow("seven digits") << u"1234567"_qs;
        QTest::newRow("a letter") << u"12a456"_qs;
        QTest::newRow("empty") << QString();
        QTest::newRow("non-ASCII digits") << u"١٢٣٤٥٦"_qs;
    }
    void codeOfSixAsciiDigitsOnly() {
        QFETCH(QString, code);
        Fixture f;
        f.reachCodeEntry();
        f.state->setCodeField(code);
        f.state->submit();
        // A bad code is refused locally: nothing is sent, and the field keeps what was typed.
        QCOMPARE(f.state->errorTextValue(), u"Введите шестизначный код из SMS"_qs);
        QVERIFY(!f.state->busy());
        QTest::qWait(50);
        QCOMPARE(f.sent(confirmPath), 0);
        QCOMPARE(f.state->codeField(), code);
    }

    void countdownFromSixty() {
        // A 5 ms tick lets sixty countdown steps pass in about 300 ms.
        Fixture f({}, {}, milliseconds(5));
        // Each value the countdown takes, with the resend button's label and state at that moment.
        QStringList seen;
        // Records only while a challenge is shown.
        QObject::connect(f.state.get(), &RegistrationScreenState::stateChanged, [&] {
            if (!f.state->hasChallenge())
                return;
            const QString now = u"%1 %2 %3"_qs.arg(f.state->secondsLeft())
                                    .arg(f.state->resendEnabled() ? u"on"_qs : u"off"_qs)
                                    .arg(f.state->resendButtonText());
            // Only new combinations are kept, as stateChanged may fire more than once for the same
            // value.
            if (seen.isEmpty() || seen.last() != now)
                seen.append(now);
        });
        f.reachCodeEntry();
        QTRY_COMPARE(f.state->secondsLeft(), 0);
        // One a tick, from 60 down to 0: the button comes on the sixtieth tick.
        QStringList expected;
        // Sixty entries with the button off, from 60 down to 1, then one entry at 0 with it on: 61
        // in all.
        for (int s = 60; s >= 1; --s)
            expected.append(u"%1 off Отправить повторно через %1 сек."_qs.arg(s));
        expected.append(u"0 on ОТПРАВИТЬ КОД ПОВТОРНО"_qs);
        QCOMPARE(seen, expected);
        // The timer stops at 0 rather than going below it.
        QVERIFY(!f.state->resendTimerRunning());
    }

    void countdownFromZero() {
        Fixture f;
        // Without resendAfter the countdown starts at 0, and the masked phone is empty.
        f.startReply = R"({"verificationRequired":true,"challengeId":"ch-1","maskedPhone":""})";
        f.reachCodeEntry();
        QCOMPARE(f.state->secondsLeft(), 0);
        QVERIFY(!f.state->resendTimerRunning());
        QVERIFY(f.state->resendEnabled());
        QCOMPARE(f.state->resendButtonText(), u"ОТПРАВИТЬ КОД ПОВТОРНО"_qs);
        // An empty masked phone leaves nothing between "номер" and the period.
        QCOMPARE(f.state->codeSentText(), u"Шестизначный код отправлен на номер . Код действует 5 минут."_qs);
    }

    void failedConfirmKeepsTheCodeAndShowsTheServiceText() {
        Fixture f;
        f.confirmStatus = 400;
        // The service's error text is shown trimmed.
        f.confirmReply = R"({"error":"  Неверный код  "})";
        f.reachCodeEntry();
        f.state->setCodeField(u"654321"_qs);
        f.state->submit();
        QTRY_COMPARE(f.state->errorTextValue(), u"Неверный код"_qs);
        QVERIFY(!f.state->busy());
        QCOMPARE(f.state->flow(), Flow::CodeEntry);
        QCOMPARE(f.state->codeField(), u"654321"_qs);
        // A failed confirm keeps the challenge, so the same code can be sent again.
        QCOMPARE(f.state->challenge()->challengeId, u"ch-1"_qs);
        QVERIFY(f.completions.isEmpty());
        f.confirmStatus = 200;
        f.confirmReply = R"({"verificationRequired":true,"verificationToken":"tok-2"})";
        f.state->submit(); // the same code again
        QTRY_COMPARE(f.completions.size(), 1);
        // Both attempts reached the service, the second with the same code.
        QCOMPARE(f.sent(confirmPath), 2);
        QCOMPARE(f.lastBody(confirmPath).value(u"code"_qs).toString(), u"654321"_qs);
        // The error clears once the retry succeeds; QTRY waits for that.
        QTRY_COMPARE(f.state->errorText(), std::nullopt);
    }

    void resendKeepsTheVerificationView() {
        Fixture f;
        // A wait of 0 allows a resend at once.
        f.startReply = R"({"verificationRequired":true,"challengeId":"ch-1","resendAfter":0})";
        f.reachCodeEntry();
        // A partial code, which the resend must clear.
        f.state->setCodeField(u"111"_qs);
        // The second start says no verification is needed, yet the code view stays, now with ch-2
        // and a wait of 30.9 seconds.
        f.startReply = R"({"verificationRequired":false,"challengeId":"ch-2","resendAfter":30.9})";
        int countdownStart = -1; // the countdown runs on fast ticks: its first value, seen as it starts
        QObject::connect(f.state.get(), &RegistrationScreenState::stateChanged, [&] {
            // Only the first stateChanged that sees ch-2 sets the value, before fast ticks lower
            // it.
            if (countdownStart < 0 && f.state->challenge()->challengeId == u"ch-2")
                countdownStart = f.state->secondsLeft();
        });
        f.state->resendCode();
        // The flow switches to Resending as soon as resendCode is called.
        QCOMPARE(f.state->flow(), Flow::Resending);
        QTRY_COMPARE(f.state->flow(), Flow::CodeEntry);
        QVERIFY(f.state->hasChallenge());
        QCOMPARE(f.state->challenge()->challengeId, u"ch-2"_qs);
        // 30.9 seconds start the countdown at 30, so the fraction is cut off.
        QCOMPARE(countdownStart, 30);
        QCOMPARE(f.state->codeField(), QString());
        QVERIFY(f.completions.isEmpty());
        QCOMPARE(f.sent(startPath), 2);
        f.state->resendCode(); // still counting: nothing is sent
        // Gives a wrongly sent request time to reach the service.
        QTest::qWait(20);
        QCOMPARE(f.sent(startPath), 2);
    }

    void editPhoneReturnsToTheFilledForm() {
        Fixture f;
        f.confirmStatus = 400;
        f.confirmReply = R"({"error":"Неверный код"})";
        f.reachCodeEntry();
        // The form as typed, to compare after going back to it.
        const QVariantMap typed = f.state->fieldMap();
        // A wrong code puts its error up first; going back to the form takes it away.
        f.state->setCodeField(u"654321"_qs);
        f.state->submit();
        QTRY_COMPARE(f.state->errorText(), std::optional(u"Неверный код"_qs));
        QVERIFY(!f.state->busy());
        f.state->setCodeField(u"12"_qs);
        // The 60-second countdown from the first challenge is still running.
        QVERIFY(f.state->resendTimerRunning());
        f.state->editPhone();
        // On failure the message prints whatever error text is left.
        QVERIFY2(!f.state->errorText(), qPrintable(f.state->errorTextValue()));
        QVERIFY(!f.state->hasChallenge());
        // Going back also drops the profile that was waiting for a code.
        QVERIFY(!f.state->pendingProfile());
        QVERIFY(!f.state->resendTimerRunning());
        QCOMPARE(f.state->secondsLeft(), 0);
        QCOMPARE(f.state->codeField(), QString());
        QCOMPARE(f.state->flow(), Flow::Form);
        QCOMPARE(f.state->fieldMap(), typed);
        QCOMPARE(f.state->role(), u"Логист"_qs);
        QTest::qWait(30); // a stopped countdown stays stopped
        QCOMPARE(f.state->secondsLeft(), 0);
        f.state->submit();
        QTRY_VERIFY(f.state->hasChallenge());
        // Submitting again makes a fresh start request, the second in all.
        QCOMPARE(f.sent(startPath), 2);
    }

    // While a request runs, no button of either view starts another or changes the view.
    void busyGuardsEveryButton() {
        Fixture f;
        // Replies take 300 ms, so the extra presses below all happen while a request runs.
        f.replyDelay = milliseconds(300);
        f.startReply = R"({"verificationRequired":true,"challengeId":"ch-1","resendAfter":0})";
        f.fillPrivate();
        f.state->submit();
        QVERIFY(f.state->busy());
        f.state->submit();
        f.state->resendCode();
        QTRY_VERIFY(f.state->hasChallenge());
        // The extra submit and resend sent nothing.
        QCOMPARE(f.sent(startPath), 1);

        f.state->setCodeField(u"123456"_qs);
        f.state->submit();
        // While the confirm runs, resend is off and editPhone leaves the code view.
        QVERIFY(f.state->busy());
        QVERIFY(!f.state->resendEnabled());
        f.state->submit();
        f.state->resendCode();
        f.state->editPhone();
        QVERIFY(f.state->hasChallenge());
        QTRY_COMPARE(f.completions.size(), 1);
        QCOMPARE(f.sent(confirmPath), 1);
        // Still one confirm and one start.
        QCOMPARE(f.sent(startPath), 1);

        // Resending holds the buttons too.
        Fixture g;
        // The same reply with a wait of 0, so a resend is allowed at once.
        g.startReply = f.startReply;
        g.reachCodeEntry();
        // The delay is set only after the code view is reached, so only the resend is slow.
        g.replyDelay = milliseconds(300);
        g.state->resendCode();
        QVERIFY(g.state->busy());
        g.state->setCodeField(u"123456"_qs);
        g.state->submit();
        g.state->editPhone();
        g.state->resendCode();
        QVERIFY(g.state->hasChallenge());
        QTRY_VERIFY(!g.state->busy());
        // The first start and the resend, and no confirm.
        QCOMPARE(g.sent(startPath), 2);
        QCOMPARE(g.sent(confirmPath), 0);
    }

    // The gate takes the screen away while a request runs (say, for an offered update). Once the
    // service has let the phone through (no code needed, or the code confirmed), the registration
    // goes on: the gate's completion runs once, with the screen gone; a resend's late answer changes
    // nothing. Whatever the completion ends with, nothing of the closed screen is touched
    // (AddressSanitizer watches).
    void closedScreenIgnoresLateAnswers_data() {
        // wait names the request or completion that is running when the screen closes.
        QTest::addColumn<QString>("wait");
        QTest::addColumn<bool>("completionFails");
        QTest::addColumn<int>("completions");
        QTest::addColumn<std::optional<QString>>("token");
        const std::optional<QString> none;
        QTest::newRow("starting") << u"starting"_qs << false << 1 << none;
        QTest::newRow("starting, completion fails") << u"starting"_qs << true << 1 << none;
        QTest::newRow("confirming") << u"confirming"_qs << false << 1 << std::optional(u"tok-1"_qs);
        QTest::newRow("confirming, completion fails")
            << u"confirming"_qs << true << 1 << std::optional(u"tok-1"_qs);
        // A resend never completes the registration, so its late answer brings no completion.
        QTest::newRow("resending") << u"resending"_qs << false << 0 << none;
        QTest::newRow("completing") << u"completing"_qs << false << 1 << none;
        QTest::newRow("completing, completion fails") << u"completing"_qs << true << 1 << none;
    }
    void closedScreenIgnoresLateAnswers() {
        QFETCH(QString, wait);
        QFETCH(bool, completionFails);
        QFETCH(int, completions);
        QFETCH(std::optional<QString>, token);
        Fixture f;
        f.startReply = R"({"verificationRequired":false})";
        // Requests the service must have seen before the test waits: the start alone, or the start
        // plus the confirm or the resend.
        int requests = 1;
        if (wait == u"confirming" || wait == u"resending") {
            // An empty masked phone and a wait of 0 allow the resend at once.
            f.startReply = R"({"verificationRequired":true,"challengeId":"ch-1","maskedPhone":"","resendAfter":0})";
            f.reachCodeEntry();
            f.state->setCodeField(u"123456"_qs);
            requests = 2;
        } else {
            f.fillPrivate();
        }
        // The completing case slows the completion; the others slow the reply.
        if (wait == u"completing")
            f.completionDelay = milliseconds(150);
        else
            f.replyDelay = milliseconds(150);
        if (completionFails)
            f.completionFails = [] { throw ClientServiceException(u"Сервер вернул ошибку 500"_qs, 500); };
        if (wait == u"resending")
            f.state->resendCode();
        else
            f.state->submit();
        QVERIFY(f.state->busy());
        // Waits until the completion has started, so its flow is recorded before the close.
        if (wait == u"completing")
            QTRY_COMPARE(f.completions.size(), 1);
        // Closes the screen by destroying the state while the request or completion still runs.
        f.state.reset();
        // Waits until the service has received the last request, so the late answer is on its way.
        QTRY_COMPARE(f.service.requests().size(), requests);
        // 300 ms covers the 150 ms delay, so the late answers arrive before the checks.
        QTest::qWait(300);
        QCOMPARE(f.completions.size(), completions);
        if (completions == 1) {
            QCOMPARE(f.completions[0].token, token);
            QCOMPARE(f.completions[0].profile.primaryPhone(), u"+998 90 123 45 67"_qs);
            // Called after the screen closed, except where it was already running.
            QCOMPARE(f.completions[0].flowMeanwhile.has_value(), wait == u"completing");
        }
        // No message is raised for a screen that has gone, even when the completion fails.
        QVERIFY(f.messages.isEmpty());
    }

    void failuresInPlainRussian_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("service's own sentence") << u"service"_qs << u"Номер заблокирован"_qs;
        QTest::newRow("time limit") << u"timeout"_qs
                                    << u"Сервер не ответил вовремя. Проверьте интернет и повторите."_qs;
        QTest::newRow("no connection")
            << u"connection"_qs << u"Нет соединения с сервером. Проверьте интернет и повторите."_qs;
        QTest::newRow("no machine identifier")
            << u"machine"_qs << u"Не удалось определить идентификатор этого компьютера."_qs;
        QTest::newRow("reply of the wrong form")
            << u"format"_qs << u"Не удалось выполнить запрос. Повторите позже."_qs;
        QTest::newRow("reply too large") << u"large"_qs << u"Не удалось выполнить запрос. Повторите позже."_qs;
    }
    void failuresInPlainRussian() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // A port nobody listens on: bound, then closed.
        QString deadUrl;
        if (kind == u"connection") {
            // The probe is destroyed at the end of this block, so its port is already closed when
            // the fixture connects.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            deadUrl = u"http://127.0.0.1:%1"_qs.arg(probe.serverPort());
        }
        HttpLimits limits;
        if (kind == u"timeout")
            limits.responseHead = milliseconds(100);
        if (kind == u"large")
            limits.maxBodyBytes = 1024;
        Fixture f(limits, deadUrl);
        if (kind == u"service") {
            f.startStatus = 403;
            f.startReply = R"({"error":"Номер заблокирован"})";
        } else if (kind == u"timeout") {
            f.replyDelay = milliseconds(1000);
        } else if (kind == u"machine") {
            f.machineId.clear();
        } else if (kind == u"format") {
            // A string where a boolean is expected.
            f.startReply = R"({"verificationRequired":"yes"})";
        } else if (kind == u"large") {
            f.startReply = "{\"verificationRequired\":false,\"padding\":\"" + QByteArray(4096, 'x') + "\"}";
        }
        f.fillPrivate();
        f.state->submit();
        // Up to ten seconds, for the connection and time-limit cases.
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->busy(), 10000);
        QCOMPARE(f.state->errorTextValue(), text);
        QCOMPARE(f.state->flow(), Flow::Form);
        QVERIFY(!f.state->hasChallenge());
        // The next submit starts clean.
        f.state->setField(u"phone1"_qs, QString());
        f.state->submit();
        QCOMPARE(f.state->errorText(), std::nullopt);
    }

    // A failing completion (the gate could not register or store) shows under the form's button,
    // or under the code field, and leaves the state as it was.
    void failedCompletionIsShown_data() {
        QTest::addColumn<bool>("verified");
        QTest::newRow("without verification") << false;
        QTest::newRow("after the code") << true;
    }
    void failedCompletionIsShown() {
        QFETCH(bool, verified);
        Fixture f;
        // A time-limit error from the completion gets the same sentence as a timed-out request.
        f.completionFails = [] { throw TimeoutError(u"Time limit reached"_qs); };
        if (verified) {
            f.reachCodeEntry();
            f.state->setCodeField(u"123456"_qs);
        } else {
            f.startReply = R"({"verificationRequired":false})";
            f.fillPrivate();
        }
        f.state->submit();
        QTRY_VERIFY(!f.state->busy());
        QCOMPARE(f.completions.size(), 1);
        QCOMPARE(f.state->errorTextValue(), u"Сервер не ответил вовремя. Проверьте интернет и повторите."_qs);
        // After a code the challenge stays and the flow returns to CodeEntry; without one it
        // returns to the form.
        QCOMPARE(f.state->hasChallenge(), verified);
        QCOMPARE(f.state->flow(), verified ? Flow::CodeEntry : Flow::Form);
        if (verified)
            QCOMPARE(f.state->codeField(), u"123456"_qs);
    }

    void privacyPolicyOnTheBuiltInHost_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("opened") << int(FakeUrlLauncher::Mode::Open) << QStringList{};
        QTest::newRow("refused") << int(FakeUrlLauncher::Mode::Refuse)
                                 << QStringList{u"Не удалось открыть политику"_qs};
        QTest::newRow("failed") << int(FakeUrlLauncher::Mode::Throw)
                                << QStringList{u"Не удалось открыть политику"_qs};
    }
    void privacyPolicyOnTheBuiltInHost() {
        QFETCH(int, mode);
        QFETCH(QStringList, messages);
        Fixture f; // its service is the base URL: the policy does not follow it
        f.launcher->mode = FakeUrlLauncher::Mode(mode);
        // Runs the coroutine to its end before the checks.
        awaitTask(f.state->_openPrivacyPolicy());
        // Exactly one address was asked for, on the fixed host.
        QCOMPARE(f.launcher->asked, QList<QUrl>{QUrl(u"https://api.kestrun.uz/privacy"_qs)});
        // A refusal and a thrown error give the same single message.
        QCOMPARE(f.messages, messages);
    }
};

// A core application is enough: no window is opened.
QTEST_GUILESS_MAIN(RegistrationScreenStateTest)
#include "registration_screen_state_test.moc"
