// The account screen's controller made by a real gate, whose deletion and feedback go through the real
// client service to a loopback service; the URL launcher is the fake the gate hands out.
#include "account_fixture.h"
#include "screens/account/account_screen_state.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

using namespace accountfixture;
using namespace std::chrono;
using Confirmation = AccountScreenState::Confirmation;
using LauncherMode = FakeUrlLauncher::Mode;

Q_DECLARE_METATYPE(TestService::Reply)
Q_DECLARE_METATYPE(FakeUrlLauncher::Mode)

namespace {
// Taken from the class's own constant, so the test follows whatever text the screen emits on a
// failed deletion.
const QString deleteFailed = QString::fromUtf16(AccountScreenState::deleteFailedMessage);
const QString openFailed = u"Не удалось открыть страницу"_qs;
const QString storeFailed = u"Не удалось открыть Google Play. Проверьте подключение и попробуйте ещё раз."_qs;

// Owns one Gate and, once that gate is ready, the account controller plus spies on three of its
// signals; account stays null when the gate never reaches search, which each test checks first.
struct Screen {
    Gate g;
    std::unique_ptr<AccountScreenState> account;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> popped;
    std::unique_ptr<QSignalSpy> asked;

    explicit Screen(const DriverProfile &profile = person()) : g(profile) {
        if (!g.ready())
            return;
        // Spies count only signals emitted after they are attached, so they are made right after
        // the controller.
        account.reset(g.gate->makeAccountScreen(nullptr));
        messages = std::make_unique<QSignalSpy>(account.get(), &AccountScreenState::transientMessage);
        popped = std::make_unique<QSignalSpy>(account.get(), &AccountScreenState::returnToFirstPage);
        asked = std::make_unique<QSignalSpy>(account.get(), &AccountScreenState::deletionConfirmationRequested);
    }
    // Empty when no message has been emitted, so comparing with an empty expected string checks
    // that none came.
    QString lastMessage() const { return messages->isEmpty() ? QString() : messages->last().at(0).toString(); }
    // Presses the delete button and gives the dialog's answer once it is asked.
    bool deleteWith(Confirmation answer) {
        account->deleteAccount();
        // Waits up to 2000 ms for the dialog; false means it never opened and no answer is given.
        if (!QTest::qWaitFor([this] { return account->confirmationOpen(); }, 2000))
            return false;
        account->answerDeletion(answer);
        return true;
    }
};
} // namespace

class AccountScreenStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTheProfile_data() {
        QTest::addColumn<bool>("legalEntity");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("phone");
        QTest::newRow("private person") << false << u"Алишер Каримов"_qs << u"Водитель"_qs
                                        << u"+998 90 123 45 67"_qs;
        QTest::newRow("legal entity") << true << u"ООО «Шарк Транс»"_qs << u"Транспортная компания"_qs
                                      << u"+998 71 200 00 01"_qs;
    }
    void showsTheProfile() {
        QFETCH(bool, legalEntity);
        QFETCH(QString, name);
        QFETCH(QString, role);
        QFETCH(QString, phone);
        // Each row builds a fresh gate with its own profile; the legal-entity row expects the
        // company name in place of first and last name.
        Screen s(legalEntity ? company() : person());
        QVERIFY(s.account);
        QCOMPARE(s.account->displayName(), name);
        QCOMPARE(s.account->role(), role);
        QCOMPARE(s.account->primaryPhone(), phone);
        // The identifier the account calls send.
        QCOMPARE(s.account->clientId(), s.g.gate->clientIdText());
        QVERIFY(s.account->clientId().startsWith(u"KESTRUN-"));
    }

    void noAccountPageWithoutAProfile() {
        Screen s;
        QVERIFY(s.account);
        // Deletes through the gate directly, without the screen, so the gate has no profile left
        // and refuses to build an account screen.
        awaitTask(s.g.gate->_deleteAccount());
        QCOMPARE(s.g.gate->makeAccountScreen(nullptr), nullptr);
    }

    void copyPutsExactlyTheIdentifierOnTheClipboard() {
        Screen s;
        QVERIFY(s.account);
        // Seeding the clipboard with other text makes the comparison see a fresh copy rather than
        // leftover text.
        QGuiApplication::clipboard()->setText(u"something else"_qs);
        s.account->copyClientId();
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), s.account->clientId());
        QVERIFY(!copied->hasHtml());
        // A short wait lets any queued message arrive; copying must show none.
        QTest::qWait(20);
        QCOMPARE(s.messages->count(), 0);
    }

    // A dialog answered no or closed by a click outside leaves everything as it was.
    void deletionNotConfirmed_data() {
        QTest::addColumn<Confirmation>("answer");
        QTest::newRow("cancelled") << Confirmation::No;
        QTest::newRow("dismissed") << Confirmation::Dismissed;
    }
    void deletionNotConfirmed() {
        QFETCH(Confirmation, answer);
        Screen s;
        QVERIFY(s.account);
        QVERIFY(s.deleteWith(answer));
        // Gives a wrongly started deletion time to send its request before the checks run.
        QTest::qWait(50);
        QVERIFY(!s.account->deleting());
        QCOMPARE(s.g.sent(u"/api/v1/clients/delete"_qs).size(), 0);
        QVERIFY(QFile::exists(s.g.profileFile()));
        QCOMPARE(s.g.gate->screen(), AppGate::Screen::Search);
        // The sum is zero only when neither signal fired.
        QCOMPARE(s.popped->count() + s.messages->count(), 0);
        // Asked again, the question comes again.
        QVERIFY(s.deleteWith(Confirmation::No));
        QCOMPARE(s.asked->count(), 2);
    }

    void confirmedDeletionForgetsTheProfileAndReturns() {
        Screen s;
        QVERIFY(s.account);
        const QString clientId = s.account->clientId();
        QVERIFY(s.deleteWith(Confirmation::Yes));
        QTRY_VERIFY(s.account->deleting());
        QTRY_COMPARE(s.popped->count(), 1);
        QVERIFY(s.account->deleting()); // the page goes; the button never comes back
        const auto bodies = s.g.sent(u"/api/v1/clients/delete"_qs);
        QCOMPARE(bodies.size(), 1);
        // The body carries the id shown on the page and the profile's primary phone.
        QCOMPARE(bodies[0][u"clientId"].toString(), clientId);
        QCOMPARE(bodies[0][u"phone"].toString(), u"+998 90 123 45 67"_qs);
        QVERIFY(!QFile::exists(s.g.profileFile()));
        // Success removes the profile file and sends the gate back to registration, with no
        // message.
        QCOMPARE(s.g.gate->screen(), AppGate::Screen::Registration);
        QCOMPARE(s.messages->count(), 0);
    }

    // Whatever fails, the same message; the button works again and the gate keeps its profile.
    void failedDeletionKeepsEverything_data() {
        QTest::addColumn<Reply>("reply");
        // Rows cover an HTTP error, a false flag, the string "true" in place of a boolean, a body
        // that is not JSON and a dropped connection; every one must end in the same single failure
        // message.
        QTest::newRow("server error") << Reply{.status = 500, .body = R"({"error":"Внутренняя ошибка"})"};
        QTest::newRow("not confirmed") << Reply{.body = R"({"deleted":false})"};
        QTest::newRow("confirmed as text") << Reply{.body = R"({"deleted":"true"})"};
        QTest::newRow("not JSON") << Reply{.body = "<html>"};
        QTest::newRow("connection dropped") << Reply{.dropConnection = true};
    }
    void failedDeletionKeepsEverything() {
        QFETCH(Reply, reply);
        Screen s;
        QVERIFY(s.account);
        // Set after the gate is ready; the handler reads deleteReply again on each request.
        s.g.deleteReply = reply;
        QVERIFY(s.deleteWith(Confirmation::Yes));
        QTRY_COMPARE(s.messages->count(), 1);
        QCOMPARE(s.lastMessage(), deleteFailed);
        QVERIFY(!s.account->deleting());
        QCOMPARE(s.popped->count(), 0);
        QVERIFY(QFile::exists(s.g.profileFile()));
        QCOMPARE(s.g.gate->screen(), AppGate::Screen::Search);
        QCOMPARE(s.account->displayName(), u"Алишер Каримов"_qs);
        // The press reached the service once, a dropped connection included (nothing is sent
        // again on its own); a second press goes to the service once more.
        QCOMPARE(s.g.sent(u"/api/v1/clients/delete"_qs).size(), 1);
        // Restoring the success reply shows that a failed attempt does not block a later one.
        s.g.deleteReply = Reply{.body = R"({"deleted":true})"};
        QVERIFY(s.deleteWith(Confirmation::Yes));
        QTRY_COMPARE(s.popped->count(), 1);
        QCOMPARE(s.g.sent(u"/api/v1/clients/delete"_qs).size(), 2);
    }

    // Leaving the page (back, or the page destroyed) while the deletion runs: the deletion goes on,
    // the gate still forgets the profile on success, but nothing happens on the page.
    void pageLeftDuringDeletion_data() {
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("success, back pressed") << true << false;
        QTest::newRow("success, page destroyed") << true << true;
        QTest::newRow("failure, back pressed") << false << false;
        QTest::newRow("failure, page destroyed") << false << true;
    }
    void pageLeftDuringDeletion() {
        QFETCH(bool, succeeds);
        QFETCH(bool, destroyed);
        Screen s;
        QVERIFY(s.account);
        // The 300 ms delay holds the reply back long enough to leave the page while deleting is
        // true.
        s.g.deleteReply = succeeds ? Reply{.body = R"({"deleted":true})", .delay = milliseconds(300)}
                                   : Reply{.status = 503, .delay = milliseconds(300)};
        QVERIFY(s.deleteWith(Confirmation::Yes));
        QTRY_VERIFY(s.account->deleting());
        // Resetting destroys the controller while its request is in flight; the other branch keeps
        // it alive but left.
        if (destroyed)
            s.account.reset();
        else
            s.account->leave();
        QTRY_COMPARE(s.g.sent(u"/api/v1/clients/delete"_qs).size(), 1);
        // 500 ms is longer than the 300 ms delay, so the reply has arrived before the checks.
        QTest::qWait(500);
        QCOMPARE(s.popped->count() + s.messages->count(), 0);
        // The file's fate depends only on the server reply, not on the page: kept on failure,
        // removed on success.
        QCOMPARE(QFile::exists(s.g.profileFile()), !succeeds);
        QCOMPARE(s.g.gate->screen(), succeeds ? AppGate::Screen::Registration : AppGate::Screen::Search);
    }

    // The dialog still open when the page goes is answered with nothing: no deletion.
    void pageLeftWithTheDialogOpen() {
        Screen s;
        QVERIFY(s.account);
        s.account->deleteAccount();
        QTRY_VERIFY(s.account->confirmationOpen());
        s.account->leave();
        s.account->answerDeletion(Confirmation::Yes); // too late: the first answer counts
        QTest::qWait(100);
        QCOMPARE(s.g.sent(u"/api/v1/clients/delete"_qs).size(), 0);
        QVERIFY(!s.account->deleting());
    }

    // Both pages are on the built-in host, whatever base the build gives the services.
    void webPagesOnTheBuiltInHost_data() {
        QTest::addColumn<bool>("privacy");
        QTest::addColumn<LauncherMode>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("privacy opened") << true << LauncherMode::Open << QString();
        QTest::newRow("privacy refused") << true << LauncherMode::Refuse << openFailed;
        QTest::newRow("deletion page opened") << false << LauncherMode::Open << QString();
        QTest::newRow("deletion page refused") << false << LauncherMode::Refuse << openFailed;
        QTest::newRow("deletion page, launcher failed") << false << LauncherMode::Throw << openFailed;
    }
    void webPagesOnTheBuiltInHost() {
        QFETCH(bool, privacy);
        QFETCH(LauncherMode, mode);
        QFETCH(QString, message);
        Screen s;
        QVERIFY(s.account);
        // The mode sets how the fake launcher answers; the Refuse and Throw rows both expect the
        // same page-failure message.
        s.g.launcher->mode = mode;
        privacy ? s.account->openPrivacyPage() : s.account->openDeletionPage();
        QTRY_COMPARE(s.g.launcher->asked.size(), 1);
        // The expected address is fixed in the test, independent of the loopback base URL the
        // services are given.
        QCOMPARE(s.g.launcher->asked[0],
                 QUrl(privacy ? u"https://api.kestrun.uz/privacy"_qs : u"https://api.kestrun.uz/delete-account"_qs));
        QTest::qWait(20);
        QCOMPARE(s.lastMessage(), message);
        // An empty expected message means no message was emitted at all, not that an empty one
        // was.
        QCOMPARE(s.messages->count(), message.isEmpty() ? 0 : 1);
        QVERIFY(!s.account->deleting());
    }

    void pageLeftWhileTheBrowserOpens() {
        Screen s;
        QVERIFY(s.account);
        // Hold keeps each launch pending until finish() is called, so both launches are still open
        // when the page is left.
        s.g.launcher->mode = LauncherMode::Hold;
        s.account->openPrivacyPage();
        s.account->reviewCard()->open();
        // Two launches: the privacy page and the review card's store page.
        QTRY_COMPARE(s.g.launcher->asked.size(), 2);
        s.account->leave();
        // The pending launches fail only after the page was left, so any message now would come
        // from a page no longer shown.
        s.g.launcher->finish(false);
        QTest::qWait(50);
        QCOMPARE(s.messages->count(), 0);
        QVERIFY(s.account->reviewCard()->opening()); // a card no longer shown is left as it was
    }

    void reviewCardOpensTheStorePage_data() {
        QTest::addColumn<LauncherMode>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("opened") << LauncherMode::Open << QString();
        QTest::newRow("no browser") << LauncherMode::Refuse << storeFailed;
        QTest::newRow("launcher failed") << LauncherMode::Throw << storeFailed;
    }
    void reviewCardOpensTheStorePage() {
        QFETCH(LauncherMode, mode);
        QFETCH(QString, message);
        Screen s;
        QVERIFY(s.account);
        AppReviewCardState *card = s.account->reviewCard();
        s.g.launcher->mode = mode;
        card->open();
        QTRY_COMPARE(s.g.launcher->asked.size(), 1);
        // The card hands the store listing's address straight to the launcher.
        QCOMPARE(s.g.launcher->asked[0],
                 QUrl(u"https://play.google.com/store/apps/details?id=com.kestrun.kestrun_driver"_qs));
        // The opening flag clears whether the launch succeeded or failed.
        QTRY_VERIFY(!card->opening());
        QCOMPARE(s.lastMessage(), message);
        QCOMPARE(s.messages->count(), message.isEmpty() ? 0 : 1);
        // The button works again after a failure as after a success.
        card->open();
        QTRY_COMPARE(s.g.launcher->asked.size(), 2);
        // Nothing goes to the service.
        QCOMPARE(s.g.sent(u"/api/v1/clients/feedback"_qs).size(), 0);
    }

    void reviewCardIgnoresASecondPressWhileOpening() {
        Screen s;
        QVERIFY(s.account);
        AppReviewCardState *card = s.account->reviewCard();
        s.g.launcher->mode = FakeUrlLauncher::Mode::Hold;
        card->open();
        QTRY_VERIFY(card->opening());
        // A second press while the first launch is held is dropped, so the launcher is still asked
        // only once.
        card->open();
        QTest::qWait(50);
        QCOMPARE(s.g.launcher->asked.size(), 1);
        s.g.launcher->finish(false);
        QTRY_VERIFY(!card->opening());
        // The held launch's failure still yields exactly one store message.
        QCOMPARE(s.lastMessage(), storeFailed);
        QCOMPARE(s.messages->count(), 1);
    }
};

int main(int argc, char **argv) {
    // A GUI application rather than a core one, since the tests use the clipboard.
    QGuiApplication app(argc, argv);
    AccountScreenStateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "account_screen_state_test.moc"
