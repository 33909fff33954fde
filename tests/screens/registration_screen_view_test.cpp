// The registration screen in a real (offscreen) window over its real controller, the client service
// talking to a loopback service; the gate's completion is a recorder.
#include "../services/test_service.h"
#include "../support/fake_platform.h"
#include "screen_harness.h"
#include "screens/registration/registration_screen_state.h"
#include "services/client_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <tuple>

using namespace std::chrono;
using Reply = TestService::Reply;

namespace {

const QString startPath = u"/api/v1/clients/phone-verification/start"_qs;
const QString confirmPath = u"/api/v1/clients/phone-verification/confirm"_qs;

// Fixture owns one test's loopback service, client, controller and window. The handler reads the
// reply fields when each request arrives, so a test can change a status, body or delay partway
// through and the next request uses the new values. Members are destroyed in reverse order: the
// screen goes before the controller it shows, and the controller before the client and service.
struct Fixture {
    TestService service;
    QByteArray startReply =
        R"({"verificationRequired":true,"challengeId":"ch-1","maskedPhone":"+998 ** *** 45 67","resendAfter":60})";
    int startStatus = 200;
    // The default confirm reply carries a token; the completion recorder gets whatever token the
    // controller passes on, and the tests assert the one they set in place of this default.
    QByteArray confirmReply = R"({"verificationRequired":true,"verificationToken":"tok-1"})";
    int confirmStatus = 200;
    // The delay applies to both the start and confirm replies. A test sets a few hundred
    // milliseconds so the controller stays busy long enough for a second press to be checked.
    milliseconds replyDelay{0};
    // The same launcher goes into the screen options, so its asked list records every URL the
    // screen opens, such as the privacy link.
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    std::unique_ptr<ClientService> client;
    // The completion appends one entry per call, so both the number of entries and their tokens
    // show how often the gate finished and with what.
    QList<std::optional<QString>> completions;
    std::unique_ptr<RegistrationScreenState> state;
    std::unique_ptr<ScreenHarness> screen;

    // tick becomes the resend countdown step; at the default of one second, the displayed "60
    // сек." becomes "59 сек." after one tick.
    explicit Fixture(milliseconds tick = seconds(1)) {
        service.setHandler([this](const TestService::Request &r) {
            if (r.path == startPath)
                return Reply{.status = startStatus, .body = startReply, .delay = replyDelay};
            if (r.path == confirmPath)
                return Reply{.status = confirmStatus, .body = confirmReply, .delay = replyDelay};
            // Any path other than start and confirm gets a 404 with an empty object and no delay,
            // so an unexpected request does not hang the test.
            return Reply{.status = 404, .body = "{}"};
        });
        // The identity's coroutine always yields the same machine string, so every request carries
        // a fixed device.
        const DeviceIdentity identity([]() -> QCoro::Task<QString> { co_return u"view-test-machine"_qs; });
        ClientServiceOptions options;
        // The client is pointed at the loopback service, whose handler above decides every reply.
        options.baseUrl = service.baseUrl().toString();
        client = std::make_unique<ClientService>(identity, options);
        RegistrationScreenOptions screenOptions;
        screenOptions.urlLauncher = launcher;
        screenOptions.resendTick = tick;
        // The controller is built last, from the client and a completion coroutine that ignores
        // the driver profile and records only the token.
        state = std::make_unique<RegistrationScreenState>(
            *client,
            [this](DriverProfile, std::optional<QString> token) -> QCoro::Task<> {
                completions.append(token);
                co_return;
            },
            screenOptions);
    }
    // The controller is exposed to the QML under the name controller. If the QML fails to load,
    // the loader errors are logged and false is returned, so QVERIFY(f.open()) fails with the
    // cause visible.
    bool open(QSize size = {1280, 800}) {
        screen = std::make_unique<ScreenHarness>(
            u"screens/registration/RegistrationScreen.qml"_qs,
            QVariantMap{{u"controller"_qs, QVariant::fromValue(state.get())}}, size);
        if (!screen->loaded()) {
            qWarning() << screen->errors();
            return false;
        }
        return true;
    }
    // Counts recorded requests whose path equals the given one exactly. Tests use it to prove how
    // many start or confirm calls actually went out.
    int sent(const QString &path) const {
        return int(std::count_if(service.requests().begin(), service.requests().end(),
                                 [&](const TestService::Request &r) { return r.path == path; }));
    }
    QString text(const char *name) const { return screen->text(name); }
    bool shown(const char *name) const { return screen->shown(name); }
    // Clicks a control of the column, scrolled into view as the keyboard focus brings it.
    void press(const char *name) {
        // Focus first, then a short wait, so the column can scroll the control into place before
        // the click lands at its position.
        screen->item(name)->forceActiveFocus();
        QTest::qWait(50);
        screen->click(name);
    }
    // Picks the option at `index` of a drop-down with the keyboard, as a user does.
    void choose(const char *name, int index) {
        QQuickItem *box = screen->item(name);
        box->forceActiveFocus();
        // The loop runs index + 1 times, so choose(name, 5) presses Down six times; the tests rely
        // on that landing on option 5 from a box with nothing chosen.
        for (int i = 0; i <= index; ++i)
            screen->pressKey(Qt::Key_Down);
    }
    void type(const char *name, const QString &text) {
        // The text goes to whatever holds the focus, so the field is focused and given a moment
        // before typing starts.
        screen->item(name)->forceActiveFocus();
        QTest::qWait(20);
        screen->typeText(text);
    }
    // A private driver with everything the form asks for.
    void fillPrivateDriver() {
        // The form is filled through the controller rather than the UI, so this setup does not
        // depend on where fields sit on screen.
        state->chooseRole(u"Водитель"_qs);
        state->chooseEntityType(u"Физическое лицо"_qs);
        state->setField(u"surname"_qs, u"Каримов"_qs);
        state->setField(u"name"_qs, u"Алишер"_qs);
        state->setField(u"patronymic"_qs, u"Рустамович"_qs);
        state->setField(u"phone1"_qs, u"+998 90 123 45 67"_qs);
        state->setField(u"phone2"_qs, u"+998 71 200 00 00"_qs);
        state->setField(u"vehicleCount"_qs, u"2"_qs);
        // These are toggles: calling one again for the same name takes the choice back off, as the
        // chip tests below show.
        state->toggleMessenger(u"Telegram"_qs);
        state->toggleMessenger(u"WhatsApp"_qs);
        state->toggleVehicleType(u"Рефрижератор"_qs);
        state->toggleVehicleType(u"Тент"_qs);
        QTest::qWait(50); // the column lays the cards out at its next frame
    }
    // Shoots at the default size, then at 800×600, then restores 1280×800, so steps after the call
    // run at the default size again.
    void screenshotBothSizes(const QString &name) {
        screen->screenshot(name);
        screen->resize({800, 600});
        screen->screenshot(name);
        screen->resize({1280, 800});
    }
};

} // namespace

class RegistrationScreenViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all the test functions, before any fixture opens a window.
    void initTestCase() { ScreenHarness::prepare(); }

    void emptyFormAsksForRoleAndTypeOnly() {
        Fixture f;
        QVERIFY(f.open());
        // With nothing chosen, the role drop-down starts with the focus.
        QCOMPARE(f.screen->focused(), u"registration-role"_qs);
        f.screenshotBothSizes(u"registration-empty"_qs);
        // Tab goes in reading order, and the focus shows.
        QCOMPARE(f.screen->tabChain(), (QStringList{u"registration-role"_qs, u"registration-entity-type"_qs,
                                                    u"registration-submit"_qs, u"registration-privacy"_qs}));
        f.screen->pressKey(Qt::Key_Tab);
        QVERIFY(f.screen->focusRingShown("registration-entity-type"));
        for (const char *card : {"personalCard", "companyCard", "contactsCard", "fleetCard"})
            QVERIFY2(!f.shown(card), card);
        // Submitting the empty form shows both notes locally and sends nothing, as the request
        // count of zero below confirms.
        f.press("registration-submit");
        QCOMPARE(f.text("registration-roleNote"), u"Выберите роль"_qs);
        QCOMPARE(f.text("registration-entity-typeNote"), u"Выберите тип профиля"_qs);
        QVERIFY(f.shown("registration-roleNote"));
        QVERIFY(!f.shown("registration-error"));
        QCOMPARE(f.service.requests().size(), 0);
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("registration-role", "listOpened"));
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("registration-entity-type", "listOpened"));
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("registration-submit"));
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("registration-privacy"));
        // The privacy link must make the launcher ask for exactly one URL; QTRY allows it to
        // arrive after the press returns.
        QTRY_COMPARE(f.launcher->asked, QList<QUrl>{QUrl(u"https://api.kestrun.uz/privacy"_qs)});
    }

    void companyForm() {
        Fixture f;
        QVERIFY(f.open());
        // The keyboard is used here, so this also checks that the drop-downs respond to Down keys.
        f.choose("registration-role", 5);        // "Транспортная компания"
        f.choose("registration-entity-type", 1); // "Юридическое лицо"
        QCOMPARE(f.state->role(), u"Транспортная компания"_qs);
        QCOMPARE(f.state->entityType(), u"Юридическое лицо"_qs);
        // A screen reader reads each drop-down's label, then its choice, as a combo box's value.
        for (const auto &[box, label, choice] :
             {std::tuple{"registration-role", u"Роль"_qs, u"Транспортная компания"_qs},
              std::tuple{"registration-entity-type", u"Тип профиля"_qs, u"Юридическое лицо"_qs}}) {
            // The checks run on the real accessibility interface of each QML item, the same one a
            // screen reader would query.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(f.screen->item(box));
            QCOMPARE(accessible->role(), QAccessible::ComboBox);
            QCOMPARE(accessible->text(QAccessible::Name), label);
            QCOMPARE(accessible->text(QAccessible::Value), choice);
        }
        QVERIFY(f.shown("companyCard"));
        QVERIFY(!f.shown("personalCard"));
        QVERIFY(f.shown("contactsCard"));
        QVERIFY(f.shown("fleetCard"));
        // Before any submit, fields show whether they are required or optional; phone1 shows
        // nothing at this point.
        QCOMPARE(f.text("registration-taxIdMessage"), u"обязательно"_qs);
        QCOMPARE(f.text("registration-logoMessage"), u"необязательно"_qs);
        QCOMPARE(f.text("registration-phone2Message"), u"необязательно"_qs);
        QCOMPARE(f.text("registration-vehicleCountMessage"), u"обязательно"_qs);
        QVERIFY(!f.shown("registration-phone1Message"));

        f.type("registration-company", u"ООО Ташкент Транс"_qs);
        // Letters are dropped: typing "1a2" leaves "12" both in the field and in the controller's
        // vehicleCount.
        f.type("registration-vehicleCount", u"1a2"_qs); // digits only get in
        QCOMPARE(f.screen->item("registration-vehicleCount")->property("text").toString(), u"12"_qs);
        QCOMPARE(f.state->field(u"vehicleCount"_qs), u"12"_qs);
        QCOMPARE(f.state->field(u"company"_qs), u"ООО Ташкент Транс"_qs);

        f.press("registration-submit");
        // After the refused submit, required fields that are empty show errors, filled ones keep
        // their "обязательно" hint, and optional ones are left unchecked.
        QCOMPARE(f.text("registration-taxIdMessage"), u"Обязательное поле"_qs);
        QCOMPARE(f.text("registration-phone1Message"), u"Укажите номер телефона"_qs);
        QCOMPARE(f.text("registration-companyMessage"), u"обязательно"_qs); // filled
        QCOMPARE(f.text("registration-logoMessage"), u"необязательно"_qs);  // not checked
        QVERIFY(!f.shown("registration-roleNote"));
        // The tax ID field is focused only to bring the company card into view for the
        // screenshots.
        f.screen->item("registration-taxId")->forceActiveFocus(); // the company card in view
        f.screenshotBothSizes(u"registration-company"_qs);

        // Chips are numbered in option order, not in the order they were chosen; the second
        // fixture finds "Тент" at index 0.
        QQuickItem *chip = f.screen->item("registration-vehicle-1"); // "Рефрижератор"
        QCOMPARE(chip->property("text").toString(), u"Рефрижератор"_qs);
        // The first press checks the chip and the accessibility press unchecks it; both paths
        // change the same controller list and the chip's checked state.
        f.press("registration-vehicle-1");
        QCOMPARE(f.state->chosenVehicleTypes(), QStringList{u"Рефрижератор"_qs});
        QVERIFY(chip->property("checked").toBool());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility(chip, "toggled"));
        QVERIFY(f.state->chosenVehicleTypes().isEmpty());
        QVERIFY(!chip->property("checked").toBool());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("registration-messenger-Viber", "toggled"));
        QCOMPARE(f.state->chosenMessengers(), QStringList{u"Viber"_qs});
        QVERIFY(f.screen->item("registration-messenger-Viber")->property("checked").toBool());
        // Return and Enter toggle a chip as Space does.
        KESTRUN_VERIFY_NO_PROBLEM(
            f.screen->pressByKey("registration-messenger-Viber", Qt::Key_Return, "toggled"));
        QVERIFY(f.state->chosenMessengers().isEmpty());
        KESTRUN_VERIFY_NO_PROBLEM(
            f.screen->pressByKey("registration-messenger-Viber", Qt::Key_Enter, "toggled"));
        QCOMPARE(f.state->chosenMessengers(), QStringList{u"Viber"_qs});
        QVERIFY(f.screen->item("registration-messenger-Viber")->property("checked").toBool());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());

        // The fleet card alone, for a driver who has not picked a profile type yet.
        Fixture g;
        QVERIFY(g.open());
        // Index 4 picks the driver role. With no profile type chosen, the fleet card shows but the
        // contacts card does not.
        g.choose("registration-role", 4); // "Водитель"
        QVERIFY(g.shown("fleetCard"));
        QVERIFY(!g.shown("contactsCard"));
        g.state->toggleVehicleType(u"Тент"_qs);
        QVERIFY(g.screen->item("registration-vehicle-0")->property("checked").toBool());
        g.screenshotBothSizes(u"registration-fleet"_qs);
    }

    void filledPrivateDriver() {
        Fixture f;
        QVERIFY(f.open());
        f.fillPrivateDriver();
        QVERIFY(f.shown("personalCard"));
        QCOMPARE(f.screen->item("registration-surname")->property("text").toString(), u"Каримов"_qs);
        QVERIFY(f.screen->item("registration-messenger-Telegram")->property("checked").toBool());
        QVERIFY(!f.screen->item("registration-messenger-IMO")->property("checked").toBool());
        f.screenshotBothSizes(u"registration-private-driver"_qs);
    }

    // The full verification path: start, countdown, filtering, a refused code, and a guard against
    // double submits.
    void verificationViewCountsDown() {
        Fixture f;
        QVERIFY(f.open());
        f.fillPrivateDriver();
        f.press("registration-submit");
        // QTRY because the start request and its reply arrive asynchronously.
        QTRY_VERIFY(f.shown("phoneVerification"));
        QVERIFY(!f.shown("registrationForm"));
        QCOMPARE(f.screen->focused(), u"phone-verification-code"_qs);
        QCOMPARE(f.text("codeSentLine"),
                 u"Шестизначный код отправлен на номер +998 ** *** 45 67. Код действует 5 минут."_qs);
        QCOMPARE(f.text("verification-resend"), u"Отправить повторно через 60 сек."_qs);
        QVERIFY(!f.screen->item("verification-resend")->isEnabled());
        // A screen reader hears it disabled too, while it counts down.
        QVERIFY(
            QAccessible::queryAccessibleInterface(f.screen->item("verification-resend"))->state().disabled);
        QVERIFY(!f.shown("verificationError"));
        QVERIFY(f.shown("codeHint"));
        f.screenshotBothSizes(u"verification-countdown"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
        // One default tick of one second turns the 60 from resendAfter into 59.
        QTRY_COMPARE(f.text("verification-resend"), u"Отправить повторно через 59 сек."_qs);

        // Digits only, at most six, typed or pasted alike.
        f.screen->typeText(u"12 3a4567"_qs);
        QCOMPARE(f.screen->item("phone-verification-code")->property("text").toString(), u"123456"_qs);
        QCOMPARE(f.state->codeField(), u"123456"_qs);
        QVERIFY(!f.shown("codeHint"));

        // A refused code: the service's sentence under the field, the code kept.
        f.confirmStatus = 400;
        f.confirmReply = R"({"error":"Неверный код"})";
        f.screen->pressKey(Qt::Key_Return);
        QTRY_VERIFY(f.shown("verificationError"));
        QCOMPARE(f.text("verificationError"), u"Неверный код"_qs);
        // The entered code stays in the field after the service refuses it, so the user can
        // correct it rather than retype it.
        QCOMPARE(f.screen->item("phone-verification-code")->property("text").toString(), u"123456"_qs);
        f.screenshotBothSizes(u"verification-error"_qs);

        // Enter while the confirmation runs sends nothing more.
        f.confirmStatus = 200;
        f.confirmReply = R"({"verificationRequired":true,"verificationToken":"tok-7"})";
        // A 300 ms delay keeps the controller busy while the second key is pressed.
        f.replyDelay = milliseconds(300);
        // The focus is put back on the code field so both Enter and Return go to it.
        f.screen->item("phone-verification-code")->forceActiveFocus();
        f.screen->pressKey(Qt::Key_Enter);
        // busy is already true when the key press returns, before any reply; the confirm and
        // edit-phone buttons are disabled for that time.
        QVERIFY(f.state->busy());
        QVERIFY(!f.screen->item("verification-confirm")->isEnabled());
        QVERIFY(!f.screen->item("verification-edit-phone")->isEnabled());
        // This Return lands while the first request is still in flight. The count of two confirms
        // is the refused one plus this successful one, and the completion runs once with tok-7.
        f.screen->pressKey(Qt::Key_Return);
        QTRY_COMPARE(f.completions, QList<std::optional<QString>>{u"tok-7"_qs});
        QCOMPARE(f.sent(confirmPath), 2);
    }

    void verificationButtons() {
        Fixture f;
        // resendAfter 0 leaves no countdown, so resend is enabled at once with its uppercase
        // label; the masked phone is empty.
        f.startReply =
            R"({"verificationRequired":true,"challengeId":"ch-1","maskedPhone":"","resendAfter":0})";
        QVERIFY(f.open());
        f.fillPrivateDriver();
        f.press("registration-submit");
        QTRY_VERIFY(f.shown("phoneVerification"));
        QCOMPARE(f.text("verification-resend"), u"ОТПРАВИТЬ КОД ПОВТОРНО"_qs);
        QVERIFY(
            !QAccessible::queryAccessibleInterface(f.screen->item("verification-resend"))->state().disabled);
        // A code typed with refused characters; the resend clears it on screen too.
        f.screen->item("phone-verification-code")->forceActiveFocus();
        f.screen->typeText(u"12 3a4567"_qs);
        QCOMPARE(f.state->codeField(), u"123456"_qs);
        // Resend issues a second start request and clears the typed code; busy is awaited before
        // checking the field.
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("verification-resend"));
        QTRY_COMPARE(f.sent(startPath), 2);
        QTRY_VERIFY(!f.state->busy());
        QCOMPARE(f.screen->item("phone-verification-code")->property("text").toString(), QString());
        // Confirming with an empty code shows a local prompt for a six-digit code.
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("verification-confirm"));
        QCOMPARE(f.text("verificationError"), u"Введите шестизначный код из SMS"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
        // Back to the form, filled as it was left; the refused code's error stays behind.
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("verification-edit-phone"));
        QVERIFY(f.shown("registrationForm"));
        QVERIFY(!f.shown("phoneVerification"));
        QVERIFY2(!f.shown("registration-error"), qPrintable(f.text("registration-error")));
        QCOMPARE(f.screen->focused(), u"registration-role"_qs);
        QCOMPARE(f.screen->item("registration-surname")->property("text").toString(), u"Каримов"_qs);
        QCOMPARE(f.screen->item("registration-phone1")->property("text").toString(), u"+998 90 123 45 67"_qs);
        QVERIFY(f.screen->item("registration-vehicle-0")->property("checked").toBool());
    }

    // The main button sits below the fields: a refused form brings its first fault into sight and
    // gives it the focus.
    void refusedFormShowsItsFirstFault_data() {
        // Each row gives whether to prefill a private driver, a role to set, fields to empty, and
        // the control expected to end up with the focus.
        QTest::addColumn<bool>("filled");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("emptied");
        QTest::addColumn<QString>("focusedAfter");
        QTest::newRow("patronymic") << true << QString() << QStringList{u"patronymic"_qs}
                                    << u"registration-patronymic"_qs;
        // Both phone1 and patronymic are emptied; the focus goes to patronymic, the one the data
        // names as the upper fault.
        QTest::newRow("two faults: the upper one") << true << QString()
                                                   << QStringList{u"phone1"_qs, u"patronymic"_qs}
                                                   << u"registration-patronymic"_qs;
        QTest::newRow("primary phone") << true << QString() << QStringList{u"phone1"_qs}
                                       << u"registration-phone1"_qs;
        // Nothing is filled, so the first fault is the missing role.
        QTest::newRow("no role") << false << QString() << QStringList() << u"registration-role"_qs;
        // A role without a profile type moves the first fault to the type drop-down.
        QTest::newRow("no profile type") << false << u"Водитель"_qs << QStringList()
                                         << u"registration-entity-type"_qs;
    }
    void refusedFormShowsItsFirstFault() {
        QFETCH(bool, filled);
        QFETCH(QString, role);
        QFETCH(QStringList, emptied);
        QFETCH(QString, focusedAfter);
        Fixture f;
        // The smaller window makes it more likely that the fault starts out scrolled out of sight.
        QVERIFY(f.open({800, 600}));
        if (filled)
            f.fillPrivateDriver();
        // Rows with filled set already have a role from fillPrivateDriver, so an empty role leaves
        // it alone.
        if (!role.isEmpty())
            f.state->chooseRole(role);
        for (const QString &key : emptied)
            f.state->setField(key, QString());
        // Pressed from the keyboard: the focus leaves the form's first control for the button.
        f.screen->item("registration-submit")->forceActiveFocus(Qt::TabFocusReason);
        f.screen->pressKey(Qt::Key_Space);
        QTRY_COMPARE(f.screen->focused(), focusedAfter);
        // Object names are plain ASCII, so toLatin1 recovers the name the harness expects.
        QQuickItem *fault = f.screen->item(focusedAfter.toLatin1().constData());
        // The fault must lie fully inside the window: its top at or below 0 and its bottom at or
        // above the window height.
        QTRY_VERIFY(fault->mapToScene(QPointF(0, 0)).y() >= 0 &&
                    fault->mapToScene(QPointF(0, fault->height())).y() <= fault->window()->height());
        // A refused form sends no start request.
        QCOMPARE(f.sent(startPath), 0);
    }

    // A refused company form, pressed from the keyboard at the form's end, takes the view up to the
    // empty "ИНН" field and keeps its card's heading in view above it.
    void refusedCompanyFormShowsTheCardHeading() {
        // Each size gets a fresh fixture, so no scroll position carries over between them.
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Fixture f;
            QVERIFY(f.open(size));
            f.state->chooseRole(u"Транспортная компания"_qs);
            f.state->chooseEntityType(u"Юридическое лицо"_qs);
            // Company and phone are filled and the tax ID is left empty, making it the first
            // fault.
            f.state->setField(u"company"_qs, u"ООО Ташкент Транс"_qs);
            f.state->setField(u"phone1"_qs, u"+998 71 200 00 01"_qs);
            // Waits a frame so the newly shown cards are laid out before the button is focused.
            QTest::qWait(50);
            f.screen->item("registration-submit")->forceActiveFocus(Qt::TabFocusReason);
            f.screen->pressKey(Qt::Key_Space);
            QTRY_COMPARE(f.screen->focused(), u"registration-taxId"_qs);
            QCOMPARE(f.text("registration-taxIdMessage"), u"Обязательное поле"_qs);
            QQuickItem *scroll = f.screen->item("registrationScroll");
            // The scroll view's top in scene coordinates; the heading's top must not be above it,
            // so the heading is not scrolled off.
            const qreal viewTop = scroll->mapToScene(QPointF(0, 0)).y();
            QQuickItem *heading = f.screen->item("companyCard")->findChild<QQuickItem *>(u"sectionTitle"_qs);
            QCOMPARE(heading->property("text").toString(), u"Данные компании"_qs);
            QQuickItem *field = f.screen->item("registration-taxId");
            QTRY_VERIFY(heading->mapToScene(QPointF(0, 0)).y() >= viewTop);
            // The field's bottom must also stay within the window, so both the heading and the
            // field are visible together.
            QVERIFY(field->mapToScene(QPointF(0, field->height())).y() <= scroll->window()->height());
            f.screen->screenshot(u"registration-refused-company"_qs);
        }
    }

    // A start that fails shows why under the main button; the next press clears it.
    void startErrorUnderTheButton() {
        Fixture f;
        // With a 503 and an error body, the body's error sentence is what appears under the
        // button.
        f.startStatus = 503;
        f.startReply = R"({"error":"Сервис временно недоступен"})";
        QVERIFY(f.open());
        f.fillPrivateDriver();
        f.press("registration-submit");
        QTRY_VERIFY(f.shown("registration-error"));
        QCOMPARE(f.text("registration-error"), u"Сервис временно недоступен"_qs);
        // Scrolled into view, under the button that was pressed.
        QQuickItem *error = f.screen->item("registration-error");
        QTRY_VERIFY(error->mapToScene(QPointF(0, error->height())).y() <= error->window()->height());
        // After the failure the submit button is enabled again, and the screen stays on the form.
        QVERIFY(f.screen->item("registration-submit")->isEnabled());
        QVERIFY(!f.shown("phoneVerification"));
        // Scrolls to the end: contentY = max(0, contentHeight − height). For example, content 1500
        // in an 800 view gives 700, and content 500 gives 0.
        const auto toBottom = [&] {
            QQuickItem *scroll = f.screen->item("registrationScroll");
            scroll->setProperty("contentY",
                                std::max(0.0, scroll->property("contentHeight").toReal() - scroll->height()));
        };
        toBottom();
        f.screen->screenshot(u"registration-start-error"_qs);
        f.screen->resize({800, 600});
        toBottom();
        f.screen->screenshot(u"registration-start-error"_qs);
        f.screen->resize({1280, 800});
        // The delay keeps the second start in flight long enough to see the cleared error and the
        // disabled button.
        f.replyDelay = milliseconds(300);
        f.press("registration-submit");
        // The old error disappears as soon as the button is pressed, before any reply arrives.
        QVERIFY(!f.shown("registration-error"));
        QVERIFY(!f.screen->item("registration-submit")->isEnabled()); // busy
        // The handler still answers 503, so the same error returns once the delayed reply arrives.
        QTRY_VERIFY(f.shown("registration-error"));
    }
};

// Supplies main, which runs every private slot of the test class in turn.
QTEST_MAIN(RegistrationScreenViewTest)
#include "registration_screen_view_test.moc"
