// The account and feedback pages in the application's real window (offscreen), pushed by the real
// gate, whose deletion and feedback reach a loopback service through the real client service.
#include "account_fixture.h"
#include "screen_harness.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>

using namespace accountfixture;
using namespace std::chrono;

namespace {
// Failure text that the account page's transient message must show after the service rejects a
// deletion; two tests check it, one with status 500 and one with status 502.
const QString deleteFailed =
    u"Не удалось удалить аккаунт. Проверьте интернет или отправьте запрос администратору."_qs;
// Text on the feedback page's message line after a failed send; the test then checks that the
// verdict, the comment and the rating are still shown.
const QString sendFailed =
    u"Юборилмади. Интернетни текшириб, қайта уриниб кўринг. Танловингиз ва изоҳингиз шу ойнада сақланди."_qs;
// Text the account page shows once the feedback page has sent successfully and closed.
const QString thanks = u"Раҳмат! Фикрингиз администраторга юборилди."_qs;

// One fresh application window per test, built around its own Gate, so no page, reply or launcher
// state carries over between tests. The Gate member is declared before the harness, so it exists
// when its pointer goes into the QML context, and it is destroyed after the window that refers to
// it.
struct Window {
    Gate g;
    std::unique_ptr<ScreenHarness> screen;

    // The defaults give a private person's profile in a 1280×800 window; tests that check layout
    // also pass 800×600.
    explicit Window(const DriverProfile &profile = person(), QSize size = {1280, 800}) : g(profile) {
        // The whole window loads app/Main.qml with the gate object passed in as the "gate"
        // property; only the raw pointer is handed over, and the Gate member keeps ownership.
        screen = std::make_unique<ScreenHarness>(ScreenHarness::WholeWindow(), u"app/Main.qml"_qs,
                                                 QVariantMap{{u"gate"_qs, QVariant::fromValue(g.gate.get())}},
                                                 size);
    }
    // The window shows the search screen, then the account page over it.
    bool openAccount() {
        // Returning false here makes the caller's QVERIFY fail cleanly instead of dereferencing
        // items that a failed load never created.
        if (!screen->loaded() || !g.ready())
            return false;
        // The account page is opened through the gate directly, not by a click, so every test
        // starts on it without depending on the search screen's controls.
        g.gate->_openAccount();
        // qWaitFor returns false if the account page is not on top with its push transition
        // finished within 3000 ms.
        return QTest::qWaitFor([this] { return settledOn("accountScreen"); }, 3000);
    }
    // The page is on top of the navigation stack and its transition has ended.
    bool settledOn(const char *page) const {
        // Every helper that looks up "navigation" assumes the window has loaded an item by that
        // name; with none, these calls would dereference null.
        QQuickItem *navigation = screen->item("navigation");
        QQuickItem *top = navigation->property("currentItem").value<QQuickItem *>();
        // Both conditions are needed: currentItem changes as soon as a push starts, but busy stays
        // true until the transition ends, and acting before that could hit a page still moving in.
        return top && top->objectName() == QLatin1String(page) && !navigation->property("busy").toBool();
    }
    // The text of a shown item; empty while it is not shown.
    QString text(const char *name) const {
        QQuickItem *found = screen->item(name);
        // An item that is not found gives an empty string, so a QCOMPARE against expected text
        // fails with a readable difference rather than crashing.
        return found ? found->property("text").toString() : QString();
    }
    // The number of entries on the navigation stack, for example 3 with the gate, account and
    // feedback pages, or 1 after a deletion has cleared it.
    int depth() const { return screen->item("navigation")->property("depth").toInt(); }
    // The name of the page shown inside the bottom stack entry, which the tests expect to be the
    // search screen normally and the registration screen after a deletion.
    QString gatePage() const {
        QQuickItem *first = nullptr;
        // "get" is called through the meta-object system because it is a method of the QML item,
        // not a C++ one; if the call fails, first stays null and the result is empty.
        QMetaObject::invokeMethod(screen->item("navigation"), "get", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
        QObject *shown = first ? first->property("item").value<QObject *>() : nullptr;
        return shown ? shown->objectName() : QString();
    }
    // The message at the bottom of the page `page`, empty while none is shown.
    QString message(const char *page) const {
        // Only the named page's own message child is searched; a message that exists but is hidden
        // counts as empty, so old text left in an invisible item never matches.
        QObject *message = screen->item(page)->findChild<QObject *>(u"transientMessage"_qs);
        return message && message->property("visible").toBool() ? message->property("text").toString() : QString();
    }
    // A dialog of the page on top of the navigation stack.
    bool dialogOpen(const char *name) const {
        // Only the top page is searched, so a dialog belonging to a page lower in the stack never
        // counts as open.
        QQuickItem *top = screen->item("navigation")->property("currentItem").value<QQuickItem *>();
        QObject *dialog = top ? top->findChild<QObject *>(QLatin1String(name)) : nullptr;
        return dialog && dialog->property("opened").toBool();
    }
    // The click lands at (5, 5) in window coordinates, which the tests treat as outside any
    // dialog, to check dismiss-by-outside-click behaviour.
    void clickOutside() {
        QTest::mouseClick(screen->root()->window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    // Focus is given first and the event loop runs for 50 ms, so the focus change is processed
    // before the click arrives, as for a control reached by keyboard.
    void press(const char *name) {
        screen->item(name)->forceActiveFocus();
        QTest::qWait(50);
        screen->click(name);
    }
    // Each UTF-16 unit becomes a press/release pair with Key_A as the key code; text fields insert
    // the event's text, so the key code does not matter.
    void type(const QString &text) {
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Press, screen->root()->window(), Qt::Key_A, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, screen->root()->window(), Qt::Key_A, QString(c), Qt::NoModifier);
        }
    }
};
} // namespace

// Each slot builds its own Window or state, so the order in which QTest runs the slots does not
// matter.
class AccountScreenViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all slots; every Window constructed afterwards relies on it.
    void initTestCase() { ScreenHarness::prepare(); }

    // Each row gives the profile kind, the expected name and role, and the screenshot file name.
    void showsThePerson_data() {
        QTest::addColumn<bool>("legalEntity");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("picture");
        QTest::newRow("private person") << false << u"Алишер Каримов"_qs << u"Водитель"_qs << u"account-person"_qs;
        QTest::newRow("legal entity") << true << u"ООО «Шарк Транс»"_qs << u"Транспортная компания"_qs
                                      << u"account-company"_qs;
    }
    void showsThePerson() {
        QFETCH(bool, legalEntity);
        QFETCH(QString, name);
        QFETCH(QString, role);
        QFETCH(QString, picture);
        // Both rows are checked at two window sizes; 800×600 is the narrow case for the card's
        // bounds checks below.
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Window w(legalEntity ? company() : person(), size);
            QVERIFY(w.openAccount());
            QCOMPARE(w.text("displayName"), name);
            QCOMPARE(w.text("role"), role);
            // The expected numbers come from the fixture's two profiles, chosen by the same flag
            // that picked the profile.
            QCOMPARE(w.text("primaryPhone"), legalEntity ? u"+998 71 200 00 01"_qs : u"+998 90 123 45 67"_qs);
            // The identifier is compared with the gate's own text instead of a literal, so the
            // test does not depend on how the identifier is generated.
            QCOMPARE(w.text("clientId"), w.g.gate->clientIdText());
            // A screen reader reads the identifier after its label.
            QAccessibleInterface *clientId =
                QAccessible::queryAccessibleInterface(w.screen->item("clientId"));
            QCOMPARE(clientId->text(QAccessible::Name), u"Клиентский ID"_qs);
            QCOMPARE(clientId->text(QAccessible::Value), w.g.gate->clientIdText());
            // Nothing of the first card runs off the window's side.
            const QRectF card = w.screen->placed("profileCard");
            // For example, at 800×600 the card's right edge must be at most 800.
            QVERIFY(card.left() >= 0 && card.right() <= size.width());
            // The copy button must also end inside the card, not just inside the window.
            QVERIFY(w.screen->placed("copyIdButton").right() <= card.right());
            w.screen->screenshot(picture);
        }
    }

    // The account and feedback pages carry the one title bar of every page (registration's too):
    // 56 pixels high, the title in bold after the back control.
    void titleBars() {
        // One window serves both pages: the account page is checked first, then the feedback page
        // is pushed over it.
        Window w;
        QVERIFY(w.openAccount());
        for (const auto &[page, title] : {std::pair{"accountScreen", u"Профиль и данные"_qs},
                                          std::pair{"feedbackScreen", u"Дастурни баҳолаш"_qs}}) {
            // page is a plain C string here, so it is compared with qstrcmp rather than ==, which
            // would compare pointers.
            if (qstrcmp(page, "feedbackScreen") == 0) {
                w.press("feedbackButton");
                QTRY_VERIFY(w.settledOn(page));
            }
            // The bar is the page's header property; a page without one fails at the QVERIFY on
            // the next line.
            QQuickItem *bar = w.screen->item(page)->property("header").value<QQuickItem *>();
            QVERIFY(bar);
            // The height must be exactly 56.0, not merely at least 56.
            QCOMPARE(bar->height(), 56.0);
            QQuickItem *label = bar->findChild<QQuickItem *>(u"pageTitle"_qs);
            QVERIFY(label);
            QCOMPARE(label->property("text").toString(), title);
            QVERIFY(label->property("font").value<QFont>().bold());
            // The back control must end at or before the title's left edge, so the two never
            // overlap.
            QVERIFY(w.screen->placed("backButton").right() <= w.screen->placed("pageTitle").left());
        }
    }

    // Every control does by the accessibility press what a click does.
    void everyControlWorksByAccessibility() {
        // One long walk across the account page, its delete dialog, the feedback page and its
        // suggestion dialog, using only accessibility presses.
        Window w;
        QVERIFY(w.openAccount());
        // These two checks are repeated each time a new view appears (the account page, each
        // dialog, the feedback page), since each view brings new controls.
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unexposedValues());
        // Clearing first means the comparison below proves the copy happened now, not in an
        // earlier test.
        QGuiApplication::clipboard()->clear();
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("copyIdButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), w.g.gate->clientIdText());
        // Copying the identifier must show no transient message.
        QCOMPARE(w.message("accountScreen"), QString());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("privacyButton"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("deletionPageButton"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("reviewButton"));
        // The privacy, deletion-page and review buttons each ask the launcher once, giving three
        // requests in that order.
        QTRY_COMPARE(w.g.launcher->asked.size(), 3);
        // Index 2 is the review button's request, which must go to the store's host.
        QCOMPARE(w.g.launcher->asked[2].host(), u"play.google.com"_qs);

        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("deleteButton"));
        QTRY_VERIFY(w.dialogOpen("deleteDialog"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unexposedValues());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("cancelDeleteButton"));
        QTRY_VERIFY(!w.dialogOpen("deleteDialog"));
        // The failing reply is set only after the first dialog has been cancelled, so the later
        // confirmation is the request that fails.
        w.g.deleteReply = Reply{.status = 500};
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("deleteButton"));
        QTRY_VERIFY(w.dialogOpen("deleteDialog"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("confirmDeleteButton"));
        QTRY_COMPARE(w.message("accountScreen"), deleteFailed);

        // Pressed twice before the page has come in: one page opens.
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("feedbackButton"));
        // The second press comes 20 ms later, while the push transition is still running; a depth
        // of 3 proves only one feedback page was pushed.
        QTest::qWait(20);
        w.screen->pressByAccessibility("feedbackButton");
        QTRY_VERIFY(w.settledOn("feedbackScreen"));
        QCOMPARE(w.depth(), 3);
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unexposedValues());
        // The three plain verdicts are pressed in turn; only the last one pressed, "disliked",
        // must remain chosen.
        for (const char *verdict : {"verdict_excellent", "verdict_liked", "verdict_disliked"})
            KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility(verdict));
        QVERIFY(w.screen->item("verdict_disliked")->property("chosen").toBool());
        // Unlike the other verdicts, this one opens the suggestion dialog.
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("verdict_needs_changes"));
        QTRY_VERIFY(w.dialogOpen("suggestionDialog"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unexposedValues());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("cancelSuggestionButton"));
        QTRY_VERIFY(!w.dialogOpen("suggestionDialog"));
        // Cancelling the dialog leaves the earlier verdict chosen.
        QVERIFY(w.screen->item("verdict_disliked")->property("chosen").toBool());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("verdict_needs_changes"));
        QTRY_VERIFY(w.dialogOpen("suggestionDialog"));
        // The typed text reaches the suggestion field because the dialog gives it focus on
        // opening, as feedbackFromSuggestionToThanks checks.
        w.type(u"Тест"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("saveSuggestionButton"));
        QTRY_VERIFY(!w.dialogOpen("suggestionDialog"));
        QTRY_VERIFY(w.screen->shown("editCommentButton"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("editCommentButton"));
        QTRY_VERIFY(w.dialogOpen("suggestionDialog"));
        // Reopening through the edit button refills the field with the saved text.
        QCOMPARE(w.text("suggestionField"), u"Тест"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("cancelSuggestionButton"));
        QTRY_VERIFY(!w.dialogOpen("suggestionDialog"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("ratingSelect", "listOpened"));
        // Escape closes the opened drop-down without choosing, so no rating has been chosen when
        // send is pressed.
        w.screen->pressKey(Qt::Key_Escape);
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("sendButton"));
        // A verdict is chosen but no rating, so the message line asks for a rating.
        QCOMPARE(w.text("message"), u"Баҳо танланг"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("backButton"));
        QTRY_VERIFY(w.settledOn("accountScreen"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByAccessibility("backButton"));
        // Two back presses pop both pages, and the gate still shows the search page it had before.
        QTRY_VERIFY(w.settledOn("gateScreen"));
        QCOMPARE(w.gatePage(), u"searchScreen"_qs);
    }

    // Return and Enter on a focused button click it, as on Windows, for every kind of button.
    void buttonsTakeReturnAndEnter_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void buttonsTakeReturnAndEnter() {
        QFETCH(int, key);
        // The data column holds an int, so it is cast back to Qt::Key before use.
        const auto pressed = Qt::Key(key);
        Window w;
        QVERIFY(w.openAccount());
        QGuiApplication::clipboard()->clear();
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByKey("copyIdButton", pressed)); // an icon button
        QCOMPARE(QGuiApplication::clipboard()->text(), w.g.gate->clientIdText());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByKey("privacyButton", pressed)); // a filled one
        // Only the privacy button has asked the launcher so far.
        QTRY_COMPARE(w.g.launcher->asked.size(), 1);
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByKey("deleteButton", pressed)); // the red one
        QTRY_VERIFY(w.dialogOpen("deleteDialog"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByKey("cancelDeleteButton", pressed)); // a text button
        QTRY_VERIFY(!w.dialogOpen("deleteDialog"));
        // Cancelling the dialog by key must send nothing to the delete endpoint.
        QCOMPARE(w.g.sent(u"/api/v1/clients/delete"_qs).size(), 0);
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByKey("feedbackButton", pressed));
        QTRY_VERIFY(w.settledOn("feedbackScreen"));
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByKey("verdict_liked", pressed)); // a verdict
        QVERIFY(w.screen->item("verdict_liked")->property("chosen").toBool());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->pressByKey("backButton", pressed));
        QTRY_VERIFY(w.settledOn("accountScreen"));
    }

    // Cancelled or dismissed by a click outside: nothing is sent, the button stays enabled.
    void deleteDialogAnsweredNo_data() {
        // False cancels with the dialog's button; true clicks outside the dialog.
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("cancelled") << false;
        QTest::newRow("dismissed") << true;
    }
    void deleteDialogAnsweredNo() {
        QFETCH(bool, dismissed);
        // Both ways of saying no are checked at both window sizes.
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Window w(person(), size);
            QVERIFY(w.openAccount());
            w.press("deleteButton");
            QTRY_VERIFY(w.dialogOpen("deleteDialog"));
            QCOMPARE(w.text("deleteDialogText"), u"Имя, телефоны, данные профиля и ваши жалобы будут удалены."_qs);
            // Only the cancelled row takes the screenshot, so there is one picture of the dialog
            // per size.
            if (!dismissed)
                w.screen->screenshot(u"account-delete-dialog"_qs);
            // Both arms return void, so the conditional serves only to pick the action.
            dismissed ? w.clickOutside() : w.screen->click("cancelDeleteButton");
            QTRY_VERIFY(!w.dialogOpen("deleteDialog"));
            // The 50 ms wait gives any late request time to be sent before the zero count is
            // checked.
            QTest::qWait(50);
            QVERIFY(w.screen->item("deleteButton")->isEnabled());
            QCOMPARE(w.g.sent(u"/api/v1/clients/delete"_qs).size(), 0);
            QVERIFY(w.settledOn("accountScreen"));
        }
    }

    // A successful deletion clears the stack and leaves the gate showing registration.
    void deletionEndsOnRegistration() {
        Window w;
        QVERIFY(w.openAccount());
        // The 300 ms delay keeps the request in flight long enough to see the disabled button and
        // its busy description.
        w.g.deleteReply.delay = milliseconds(300);
        w.press("deleteButton");
        QTRY_VERIFY(w.dialogOpen("deleteDialog"));
        w.screen->click("confirmDeleteButton");
        QTRY_VERIFY(!w.screen->item("deleteButton")->isEnabled());
        KESTRUN_VERIFY_NO_PROBLEM(w.screen->unexposedValues());
        // A screen reader hears that it is busy.
        QCOMPARE(QAccessible::queryAccessibleInterface(w.screen->item("deleteButton"))->text(QAccessible::Description),
                 u"Выполняется…"_qs);
        // The gate's page changes first; then the pops finish and only the gate remains, at depth
        // 1.
        QTRY_COMPARE(w.gatePage(), u"registrationScreen"_qs);
        QTRY_VERIFY(w.settledOn("gateScreen"));
        QCOMPARE(w.depth(), 1);
        QVERIFY(!w.screen->shown("accountScreen"));
    }

    void failedDeletionKeepsTheScreen() {
        Window w;
        QVERIFY(w.openAccount());
        // A 502 reply with an error body; the page must keep the profile and re-enable the button.
        w.g.deleteReply = Reply{.status = 502, .body = R"({"error":"Bad gateway"})"};
        w.press("deleteButton");
        QTRY_VERIFY(w.dialogOpen("deleteDialog"));
        w.screen->click("confirmDeleteButton");
        QTRY_COMPARE(w.message("accountScreen"), deleteFailed);
        QVERIFY(w.screen->item("deleteButton")->isEnabled());
        QVERIFY(w.settledOn("accountScreen"));
        QCOMPARE(w.text("displayName"), u"Алишер Каримов"_qs);
        // The gate has not forgotten the profile, so it still shows search under the account page.
        QCOMPARE(w.gatePage(), u"searchScreen"_qs);
    }

    // Left with the back control while the deletion runs: the gate still forgets the profile, and the
    // window shows registration, but no page is popped twice and no message appears.
    void leftDuringDeletion() {
        Window w;
        QVERIFY(w.openAccount());
        // 400 ms gives time to press back while the request is still in flight.
        w.g.deleteReply.delay = milliseconds(400);
        w.press("deleteButton");
        QTRY_VERIFY(w.dialogOpen("deleteDialog"));
        w.screen->click("confirmDeleteButton");
        QTRY_VERIFY(!w.screen->item("deleteButton")->isEnabled());
        // Back is pressed while the delete button is disabled and the request is pending.
        w.screen->click("backButton");
        QTRY_VERIFY(w.settledOn("gateScreen"));
        QTRY_COMPARE(w.gatePage(), u"registrationScreen"_qs);
        // Depth 1 shows that the deletion's own pop, after back already popped the page, removed
        // nothing more.
        QCOMPARE(w.depth(), 1);
    }

    // The whole feedback flow at both sizes: the suggestion dialog, a keyboard-chosen rating, one
    // failed send, then a successful one.
    void feedbackFromSuggestionToThanks() {
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Window w(person(), size);
            QVERIFY(w.openAccount());
            w.press("feedbackButton");
            QTRY_VERIFY(w.settledOn("feedbackScreen"));
            w.press("verdict_needs_changes");
            QTRY_VERIFY(w.dialogOpen("suggestionDialog"));
            // Opening the dialog moves focus into its text field.
            QTRY_COMPARE(w.screen->focused(), u"suggestionField"_qs);
            w.clickOutside(); // not closed by a click outside
            QTest::qWait(100);
            QVERIFY(w.dialogOpen("suggestionDialog"));
            // Three blanks count as empty after trimming, but the counter shows 3 / 2000 because
            // it counts what was typed.
            w.type(u"   "_qs);
            w.screen->click("saveSuggestionButton");
            QTRY_COMPARE(w.text("suggestionError"), u"Қандай ўзгариш кераклигини ёзинг"_qs);
            QVERIFY(w.dialogOpen("suggestionDialog"));
            QCOMPARE(w.text("suggestionCounter"), u"3 / 2000"_qs);
            w.screen->screenshot(u"feedback-suggestion-dialog-error"_qs);
            // Focus goes back to the field before typing, because the field must have it to
            // receive the key events; the new text is appended after the three blanks.
            w.screen->item("suggestionField")->forceActiveFocus();
            w.type(u"Тунги режим ва овозли қидирув керак. "_qs);
            w.screen->click("saveSuggestionButton");
            QTRY_VERIFY(!w.dialogOpen("suggestionDialog"));
            // The saved comment is trimmed: the three leading blanks and the trailing space are
            // gone.
            QTRY_COMPARE(w.text("comment"), u"Тунги режим ва овозли қидирув керак."_qs);
            QVERIFY(w.screen->shown("editCommentButton"));
            QVERIFY(w.screen->item("verdict_needs_changes")->property("chosen").toBool());

            // The rating from the keyboard: the first option, then down to the fourth.
            w.screen->item("ratingSelect")->forceActiveFocus();
            for (int i = 0; i < 4; ++i)
                w.screen->pressKey(Qt::Key_Down);
            // Four Down presses from no choice give the fourth option, "4 / 5".
            QTRY_COMPARE(w.screen->item("ratingSelect")->property("displayText").toString(), u"4 / 5"_qs);
            w.screen->screenshot(u"feedback-suggestion"_qs);

            // The 200 ms delay keeps the failing send pending long enough to check the busy state
            // below.
            w.g.feedbackReply = Reply{.status = 500, .delay = milliseconds(200)};
            w.screen->item("sendButton")->forceActiveFocus();
            w.screen->pressKey(Qt::Key_Space); // from the keyboard
            // While sending, the send button's label changes to its busy text.
            QTRY_COMPARE(w.text("sendButton"), u"ЮБОРИЛМОҚДА…"_qs);
            // A screen reader hears the disabled controls as disabled, and the rating chosen.
            KESTRUN_VERIFY_NO_PROBLEM(w.screen->unexposedValues());
            // A screen reader's press does not open the drop-down while it is disabled.
            QObject *ratingPopup = w.screen->item("ratingSelect")->property("popup").value<QObject *>();
            QVERIFY(!w.screen->item("ratingSelect")->isEnabled());
            QAccessibleInterface *rating = QAccessible::queryAccessibleInterface(w.screen->item("ratingSelect"));
            if (QAccessibleActionInterface *actions = rating ? rating->actionInterface() : nullptr)
                actions->doAction(QAccessibleActionInterface::pressAction());
            QTest::qWait(50);
            // After 50 ms the drop-down's popup must still be hidden, so the accessibility press
            // did nothing.
            QVERIFY(!ratingPopup->property("visible").toBool());
            QVERIFY(!w.screen->item("verdict_liked")->isEnabled());
            QVERIFY(!w.screen->item("editCommentButton")->isEnabled());
            // Back stays enabled during the send, unlike the verdicts, the edit button and the
            // rating.
            QVERIFY(w.screen->item("backButton")->isEnabled());
            QTRY_COMPARE(w.text("message"), sendFailed);
            // After the failure, the button's normal label returns and the comment and rating are
            // still shown.
            QCOMPARE(w.text("sendButton"), u"АДМИНИСТРАТОРГА ЮБОРИШ"_qs);
            QCOMPARE(w.text("comment"), u"Тунги режим ва овозли қидирув керак."_qs);
            QCOMPARE(w.screen->item("ratingSelect")->property("displayText").toString(), u"4 / 5"_qs);
            w.screen->screenshot(u"feedback-failure"_qs);

            w.g.feedbackReply = Reply{.body = R"({"saved":true})"};
            // Space works again without refocusing because the button kept focus through the
            // failed send.
            w.screen->pressKey(Qt::Key_Space); // the button kept the focus
            QTRY_VERIFY(w.settledOn("accountScreen"));
            QTRY_COMPARE(w.message("accountScreen"), thanks);
            const auto bodies = w.g.sent(u"/api/v1/clients/feedback"_qs);
            // Two bodies were recorded, the failed one and this one; the second carries rating 4
            // and the trimmed comment.
            QCOMPARE(bodies.size(), 2);
            QCOMPARE(bodies[1][u"rating"], QJsonValue(4));
            QCOMPARE(bodies[1][u"message"].toString(), u"Тунги режим ва овозли қидирув керак."_qs);
        }
    }

    // A suggestion of many lines stands on the page whole, wrapped, with nothing cut off.
    void longSuggestionShownWhole() {
        // 24 numbered sentences plus a closing word, long enough to wrap over many lines at both
        // sizes.
        QString suggestion;
        for (int i = 1; i <= 24; ++i)
            suggestion += u"%1. Юк эгасининг телефонини картанинг ўзида кўрсатинг. "_qs.arg(i);
        suggestion += u"Охири."_qs;
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Window w(person(), size);
            QVERIFY(w.openAccount());
            w.press("feedbackButton");
            QTRY_VERIFY(w.settledOn("feedbackScreen"));
            w.press("verdict_needs_changes");
            QTRY_VERIFY(w.dialogOpen("suggestionDialog"));
            // The text is set directly instead of typed, since type() would send two key events
            // per character.
            w.screen->item("suggestionField")->setProperty("text", suggestion);
            w.screen->click("saveSuggestionButton");
            QTRY_VERIFY(!w.dialogOpen("suggestionDialog"));
            QQuickItem *comment = w.screen->item("comment");
            // The comment shown is the trimmed text, here without the last sentence's trailing
            // space.
            QTRY_COMPARE(comment->property("text").toString(), suggestion.trimmed());
            // More than 8 lines shows the text wrapped instead of running off on one line.
            QVERIFY(comment->property("lineCount").toInt() > 8);
            QVERIFY(!comment->property("truncated").toBool());
            // Its last line lies above the edit button, which follows it.
            QTRY_VERIFY(comment->mapToScene(QPointF(0, comment->height())).y() <=
                        w.screen->placed("editCommentButton").top());
            // Once the dialog has handed the focus back, the edit button takes it: the page scrolls
            // down to the comment's end.
            QTRY_COMPARE(w.screen->focused(), u"verdict_needs_changes"_qs);
            w.screen->item("editCommentButton")->forceActiveFocus();
            w.screen->screenshot(u"feedback-long-suggestion"_qs);
        }
    }

    // Covers the review button while the launcher holds the request and after it reports failure,
    // then the privacy button when the launcher refuses.
    void reviewCardFailureAndSecondPress() {
        Window w;
        QVERIFY(w.openAccount());
        // In Hold mode the launcher keeps the request pending until finish() is called.
        w.g.launcher->mode = FakeUrlLauncher::Mode::Hold;
        w.press("reviewButton");
        QTRY_VERIFY(!w.screen->item("reviewButton")->isEnabled());
        w.screen->click("reviewButton");
        // The click on the disabled button asked nothing more, so the count is still 1.
        QCOMPARE(w.g.launcher->asked.size(), 1);
        // Reporting failure shows the account page's message and re-enables the review button.
        w.g.launcher->finish(false);
        QTRY_COMPARE(w.message("accountScreen"),
                     u"Не удалось открыть Google Play. Проверьте подключение и попробуйте ещё раз."_qs);
        QVERIFY(w.screen->item("reviewButton")->isEnabled());
        w.g.launcher->mode = FakeUrlLauncher::Mode::Refuse;
        w.press("privacyButton");
        // A refused request gives a different, shorter message than the review failure.
        QTRY_COMPARE(w.message("accountScreen"), u"Не удалось открыть страницу"_qs);
    }
};

// A QGuiApplication is needed for the window, the clipboard and the accessibility calls; qExec
// runs every slot and returns the failure count.
int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    AccountScreenViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "account_screen_view_test.moc"
