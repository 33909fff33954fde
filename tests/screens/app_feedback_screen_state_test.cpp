// The feedback page's controller as the account page makes it: the gate's forwarding sends through
// the real client service to a loopback service.
#include "account_fixture.h"
#include "screens/account/account_screen_state.h"
#include "screens/feedback/app_feedback_screen_state.h"

#include <QGuiApplication>
#include <QSignalSpy>

using namespace accountfixture;
using namespace std::chrono;

// Lets Reply be the type of a QTest data column, as
// failedSendKeepsEverythingAndSendsTheSameAgain_data uses it.
Q_DECLARE_METATYPE(TestService::Reply)

namespace {
// Message texts the tests expect from the feedback state, named by the situation in which each
// appears.
const QString chooseRating = u"Баҳо танланг"_qs;
const QString noVerdict = u"Фикр вариантларидан бирини танланг."_qs;
const QString failed =
    u"Юборилмади. Интернетни текшириб, қайта уриниб кўринг. Танловингиз ва изоҳингиз шу ойнада сақланди."_qs;
const QString emptySuggestion = u"Қандай ўзгариш кераклигини ёзинг"_qs;
const QString longSuggestion = u"Изоҳ 2000 белгидан ошмасин"_qs;
const QString thanks = u"Раҳмат! Фикрингиз администраторга юборилди."_qs;
// The endpoint whose recorded request bodies the tests count and inspect.
const QString feedbackPath = u"/api/v1/clients/feedback"_qs;

// A thumbs-up with a skin tone: one character on screen, two code points, four UTF-16 units.
const QString toned = u"\U0001F44D\U0001F3FD"_qs;

// The account state is built from the gate and the feedback state from the account state, as the
// real pages do. The spies record dialog requests (whose first argument is the text to prefill),
// the page closing, and the account page's messages. If the gate is not ready, everything stays
// null and each test's QVERIFY(s.feedback) fails.
struct Screen {
    Gate g;
    std::unique_ptr<AccountScreenState> account;
    std::unique_ptr<AppFeedbackScreenState> feedback;
    std::unique_ptr<QSignalSpy> dialogs;
    std::unique_ptr<QSignalSpy> closed;
    std::unique_ptr<QSignalSpy> accountMessages;

    Screen() {
        if (!g.ready())
            return;
        // Both are built with no parent, so the unique_ptrs own them; feedback is declared after
        // account, so it is destroyed first.
        account.reset(g.gate->makeAccountScreen(nullptr));
        feedback.reset(account->makeFeedbackScreen(nullptr));
        // The spies are created after both states exist, so each starts counting at zero.
        dialogs = std::make_unique<QSignalSpy>(feedback.get(), &AppFeedbackScreenState::suggestionRequested);
        closed = std::make_unique<QSignalSpy>(feedback.get(), &AppFeedbackScreenState::sent);
        accountMessages = std::make_unique<QSignalSpy>(account.get(), &AccountScreenState::transientMessage);
    }
    // Chooses "needs_changes" and answers its dialog with `text` (none: cancelled); answers the
    // text the dialog was opened with.
    QString suggest(const std::optional<QString> &text) {
        // The earlier count shows whether this choice emitted exactly one new dialog request.
        const qsizetype before = dialogs->count();
        feedback->choose(u"needs_changes"_qs);
        // The marker string makes a missing dialog fail the caller's comparison visibly.
        if (dialogs->count() != before + 1 || !feedback->suggestionOpen())
            return u"<no dialog>"_qs;
        // The void cast makes both arms of the conditional void; the error that saveSuggestion
        // returns is not needed here.
        text ? (void)feedback->saveSuggestion(*text) : feedback->cancelSuggestion();
        QTest::qWait(20); // the answer arrives from the event loop
        // The first argument of the newest request is the text the dialog was opened with.
        return dialogs->last().at(0).toString();
    }
    // Waits up to 5 s until sending stops or the page closes, then requires at least one new body
    // to have been recorded.
    bool sendAndWait() {
        const qsizetype before = g.sent(feedbackPath).size();
        feedback->submit();
        return QTest::qWaitFor(
            [&] { return !feedback->sending() || closed->count() > 0; }, 5000) &&
            g.sent(feedbackPath).size() > before;
    }
};
} // namespace

class AppFeedbackScreenStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verdictsAndTheSuggestion() {
        Screen s;
        QVERIFY(s.feedback);
        // Five rating options, from "1 / 5" to "5 / 5".
        QCOMPARE(s.feedback->ratingOptions(), (QStringList{u"1 / 5"_qs, u"2 / 5"_qs, u"3 / 5"_qs, u"4 / 5"_qs, u"5 / 5"_qs}));
        s.feedback->choose(u"liked"_qs);
        QCOMPARE(s.feedback->category(), u"liked"_qs);
        // A plain verdict opens no dialog.
        QCOMPARE(s.dialogs->count(), 0);

        QCOMPARE(s.suggest(u"  Тунги режим керак \n"_qs), QString()); // first opening: empty field
        QCOMPARE(s.feedback->category(), u"needs_changes"_qs);
        QCOMPARE(s.feedback->comment(), u"Тунги режим керак"_qs); // trimmed
        s.feedback->choose(u"liked"_qs);
        QCOMPARE(s.feedback->category(), u"liked"_qs);
        // The earlier suggestion fills the dialog again; cancelling keeps "liked".
        QCOMPARE(s.suggest(std::nullopt), u"Тунги режим керак"_qs);
        QCOMPARE(s.feedback->category(), u"liked"_qs);
        QCOMPARE(s.feedback->comment(), u"Тунги режим керак"_qs);
        // Not a verdict: nothing changes.
        s.feedback->choose(u"bad"_qs);
        QCOMPARE(s.feedback->category(), u"liked"_qs);
    }

    void cancellingTheFirstSuggestionChoosesNothing() {
        Screen s;
        QVERIFY(s.feedback);
        QCOMPARE(s.suggest(std::nullopt), QString());
        // Cancelling the first dialog leaves no verdict chosen at all.
        QVERIFY(!s.feedback->category());
        // A dialog that only blanks were typed into stays open with its message.
        s.feedback->choose(u"needs_changes"_qs);
        QTRY_VERIFY(s.feedback->suggestionOpen());
        // Blanks only: saveSuggestion returns the empty-text error and the dialog stays open.
        QCOMPARE(s.feedback->saveSuggestion(u" \n\t "_qs), emptySuggestion);
        QVERIFY(s.feedback->suggestionOpen());
        QTest::qWait(20);
        QVERIFY(!s.feedback->category());
    }

    // The field's validation counts code points after trimming; its typing limit and counter count
    // what the user sees as characters.
    void suggestionLimits_data() {
        // Each row gives the text, its typed length in visible characters, and the validation
        // error.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString() << 0 << emptySuggestion;
        QTest::newRow("blanks") << u"   "_qs << 3 << emptySuggestion;
        QTest::newRow("2000 letters") << QString(2000, u'ж') << 2000 << QString();
        QTest::newRow("2001 letters") << QString(2001, u'ж') << 2001 << longSuggestion;
        // Typed length 2004 goes over the typing limit, yet trimming leaves 2000 code points, so
        // validation passes.
        QTest::newRow("2000 letters inside blanks") << u"  "_qs + QString(2000, u'ж') + u"  "_qs << 2004 << QString();
        // Each emoji is one code point and two UTF-16 units: typed length 2000 and no error.
        QTest::newRow("2000 emoji of one code point each") << u"\U0001F600"_qs.repeated(2000) << 2000 << QString();
        // Each toned emoji is one typed character but two code points: 4000 code points fail
        // validation although typing allowed them.
        QTest::newRow("2000 combined emoji") << toned.repeated(2000) << 2000 << longSuggestion;
        QTest::newRow("1000 combined emoji") << toned.repeated(1000) << 1000 << QString();
    }
    void suggestionLimits() {
        QFETCH(QString, text);
        QFETCH(int, typed);
        QFETCH(QString, error);
        // The callback does nothing, so the state runs alone with no gate and no network.
        AppFeedbackScreenState feedback([](int, QString, QString) -> QCoro::Task<> { co_return; });
        QCOMPARE(feedback.typedLength(text), typed);
        // The expected cut drops (typed − 2000) units from the end; for example, 2001 letters
        // become their first 2000.
        QCOMPARE(feedback.limitTyped(text), typed <= 2000 ? text : text.left(text.size() - (typed - 2000)));
        QCOMPARE(AppFeedbackScreenState::suggestionError(text), error);
    }

    void typingStopsAt2000Characters() {
        AppFeedbackScreenState feedback([](int, QString, QString) -> QCoro::Task<> { co_return; });
        // One combined emoji more than the limit: cut after the 2000th, never inside one.
        const QString kept = feedback.limitTyped(toned.repeated(2001));
        // 2001 toned emoji are cut to 2000 whole ones.
        QCOMPARE(kept, toned.repeated(2000));
        QCOMPARE(feedback.typedLength(kept), 2000);
        // With "a" in front there are 2001 characters, so the last toned emoji is dropped.
        QCOMPARE(feedback.limitTyped(u"a"_qs + toned.repeated(2000)), u"a"_qs + toned.repeated(1999));
    }

    // An edit that goes over the limit keeps what fits of the new input and all that was there:
    // typed or pasted in the middle of a full field, nothing at its end is lost.
    void editsOverTheLimitRefuseTheInput_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        // 1990 letters plus 10 digits is exactly 2000 characters, a full field.
        const QString full = QString(1990, u'ж') + u"0123456789"_qs;
        // A key inserted at position 5 of a full field is refused: the text stays as before, with
        // the cursor at 5.
        QTest::newRow("a key in a full field") << full << full.left(5) + u"X"_qs + full.mid(5) << full << 5;
        QTest::newRow("a paste in a full field")
            << full << u"PASTED"_qs + full << full << 0;
        const QString almost = QString(1995, u'ж');
        // Here 1995 letters leave room for 5 characters, so "ab" and 3 of the 10 toned emoji are
        // kept; the cursor follows them at 2 + 3×4 = 14 units.
        QTest::newRow("a paste that partly fits")
            << almost << u"ab"_qs + toned.repeated(10) + almost << u"ab"_qs + toned.repeated(3) + almost << 2 + 3 * int(toned.size());
        // The selected 10 digits are replaced by 12 letters; the first 10 fit, and the cursor ends
        // at 2000.
        QTest::newRow("a selection replaced by more")
            << full << full.left(1990) + u"abcdefghijkl"_qs << full.left(1990) + u"abcdefghij"_qs << 2000;
        // In this row nothing is cut and the expected cursor is −1.
        QTest::newRow("within the limit") << almost << almost + u"abc"_qs << almost + u"abc"_qs << -1;
    }
    void editsOverTheLimitRefuseTheInput() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, text);
        QFETCH(int, cursor);
        AppFeedbackScreenState feedback([](int, QString, QString) -> QCoro::Task<> { co_return; });
        // limitEdit returns a map with "text" and "cursor".
        const QVariantMap edit = feedback.limitEdit(before, after);
        QCOMPARE(edit[u"text"_qs].toString(), text);
        QCOMPARE(edit[u"cursor"_qs].toInt(), cursor);
        // Every row must end within the 2000-character typing limit.
        QVERIFY(feedback.typedLength(edit[u"text"_qs].toString()) <= 2000);
    }

    // The order of the checks: the verdict first, then the rating; the drop-down says its own.
    void sendingNeedsAVerdictAndARating_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("rating");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("ratingError");
        // With neither chosen, the message line asks for a verdict and the drop-down shows its own
        // rating error.
        QTest::newRow("nothing chosen") << QString() << 0 << noVerdict << chooseRating;
        QTest::newRow("rating only") << QString() << 4 << noVerdict << QString();
        // With only a verdict, both places show the rating message.
        QTest::newRow("verdict only") << u"disliked"_qs << 0 << chooseRating << chooseRating;
    }
    void sendingNeedsAVerdictAndARating() {
        QFETCH(QString, category);
        QFETCH(int, rating);
        QFETCH(QString, message);
        QFETCH(QString, ratingError);
        Screen s;
        QVERIFY(s.feedback);
        if (!category.isEmpty())
            s.feedback->choose(category);
        if (rating)
            s.feedback->chooseRating(rating);
        s.feedback->submit();
        QCOMPARE(s.feedback->messageText(), message);
        QCOMPARE(s.feedback->ratingError(), ratingError);
        QVERIFY(!s.feedback->sending());
        // The 50 ms wait lets any stray request arrive before the zero count is checked.
        QTest::qWait(50);
        QCOMPARE(s.g.sent(feedbackPath).size(), 0);
        // A rating chosen answers the drop-down's message and leaves the line above the button.
        s.feedback->chooseRating(5);
        QCOMPARE(s.feedback->ratingError(), QString());
        QCOMPARE(s.feedback->messageText(), message);
        // A verdict chosen clears the line.
        s.feedback->choose(u"excellent"_qs);
        QCOMPARE(s.feedback->messageText(), QString());
    }

    // The suggestion goes in the body only with "needs_changes"; with any other verdict the
    // message field is empty.
    void onlyNeedsChangesSendsTheSuggestion_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("message");
        QTest::newRow("excellent") << u"excellent"_qs << QString();
        QTest::newRow("disliked") << u"disliked"_qs << QString();
        QTest::newRow("needs_changes") << u"needs_changes"_qs << u"Тунги режим керак"_qs;
    }
    void onlyNeedsChangesSendsTheSuggestion() {
        QFETCH(QString, category);
        QFETCH(QString, message);
        Screen s;
        QVERIFY(s.feedback);
        s.suggest(u" Тунги режим керак "_qs); // typed earlier in every case
        s.feedback->choose(category);
        s.feedback->chooseRating(3);
        QVERIFY(s.sendAndWait());
        const QJsonObject body = s.g.sent(feedbackPath).last();
        QCOMPARE(body[u"rating"], QJsonValue(3));
        QCOMPARE(body[u"category"].toString(), category);
        QCOMPARE(body[u"message"].toString(), message);
        // The body carries the account state's client identifier.
        QCOMPARE(body[u"clientId"].toString(), s.account->clientId());
        QTRY_COMPARE(s.closed->count(), 1);
    }

    // Every row counts as a failure: an error status, saved false, saved as a string, and a body
    // that is not an object; the success replies elsewhere in this file send saved as boolean
    // true.
    void failedSendKeepsEverythingAndSendsTheSameAgain_data() {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("server error") << Reply{.status = 500, .body = R"({"error":"Ички хато"})"};
        QTest::newRow("not saved") << Reply{.body = R"({"saved":false})"};
        QTest::newRow("saved as text") << Reply{.body = R"({"saved":"true"})"};
        QTest::newRow("not an object") << Reply{.body = "[]"};
    }
    void failedSendKeepsEverythingAndSendsTheSameAgain() {
        QFETCH(Reply, reply);
        Screen s;
        QVERIFY(s.feedback);
        s.g.feedbackReply = reply;
        s.suggest(u"Харита керак"_qs);
        s.feedback->chooseRating(2);
        QVERIFY(s.sendAndWait());
        QCOMPARE(s.feedback->messageText(), failed);
        QVERIFY(!s.feedback->sending());
        QCOMPARE(s.feedback->rating(), 2);
        QCOMPARE(s.feedback->category(), u"needs_changes"_qs);
        QCOMPARE(s.feedback->comment(), u"Харита керак"_qs);
        // A failure neither closes the page nor sends a message to the account page.
        QCOMPARE(s.closed->count() + s.accountMessages->count(), 0);

        s.g.feedbackReply = Reply{.body = R"({"saved":true})"};
        QVERIFY(s.sendAndWait());
        const auto bodies = s.g.sent(feedbackPath);
        QCOMPARE(bodies.size(), 2);
        // The retry sends exactly the same body as the failed attempt.
        QCOMPARE(bodies[1], bodies[0]);
        // The page closes and the account page thanks the user.
        QTRY_COMPARE(s.closed->count(), 1);
        QCOMPARE(s.accountMessages->count(), 1);
        QCOMPARE(s.accountMessages->last().at(0).toString(), thanks);
    }

    void oneSubmissionAtATime() {
        Screen s;
        QVERIFY(s.feedback);
        // The 200 ms delay keeps the first send pending while the second submit and the changes
        // below happen.
        s.g.feedbackReply = Reply{.body = R"({"saved":true})", .delay = milliseconds(200)};
        s.feedback->choose(u"liked"_qs);
        s.feedback->chooseRating(5);
        s.feedback->submit();
        QVERIFY(s.feedback->sending());
        s.feedback->submit();
        s.feedback->choose(u"disliked"_qs);
        s.feedback->chooseRating(1);
        QTRY_COMPARE(s.closed->count(), 1);
        // Only one request went out, carrying the choices made before the first submit.
        QCOMPARE(s.g.sent(feedbackPath).size(), 1);
        QCOMPARE(s.g.sent(feedbackPath)[0][u"category"].toString(), u"liked"_qs);
        QCOMPARE(s.g.sent(feedbackPath)[0][u"rating"], QJsonValue(5));
    }

    // Left while sending: the service still gets it, but no page closes and nothing is shown.
    void pageLeftWhileSending_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored") << true;
        QTest::newRow("failed") << false;
    }
    void pageLeftWhileSending() {
        QFETCH(bool, stored);
        Screen s;
        QVERIFY(s.feedback);
        s.g.feedbackReply = stored ? Reply{.body = R"({"saved":true})", .delay = milliseconds(200)}
                                   : Reply{.status = 500, .delay = milliseconds(200)};
        s.feedback->choose(u"excellent"_qs);
        s.feedback->chooseRating(5);
        s.feedback->submit();
        // Leaving right after submit, while the 200 ms reply is still pending.
        s.feedback->leave();
        QTRY_COMPARE(s.g.sent(feedbackPath).size(), 1);
        // 400 ms is well past the reply's delay, so any close or message would have arrived by
        // now.
        QTest::qWait(400);
        QCOMPARE(s.closed->count() + s.accountMessages->count(), 0);
        QCOMPARE(s.feedback->messageText(), QString());
    }
};

// Builds the QGuiApplication the tested states and the event loop need, then runs every slot.
int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    AppFeedbackScreenStateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_feedback_screen_state_test.moc"
