/*
 * Drives the profile page: it copies the client identifier, opens the privacy and deletion pages
 * through the shared launcher, and runs account deletion as a coroutine that first waits on a
 * PendingAnswer confirmation answered by the view. Each coroutine copies the shared alive_ flag
 * and checks it together with left_ after every wait, so work still under way ends quietly once
 * the page is destroyed or taken off the stack. The review card is a child of this object that
 * gets the same launcher, and its failure messages are relayed through this object's
 * transientMessage.
 */
#include "screens/account/account_screen_state.h"

#include "common/build_settings.h"
#include "platform/url_launcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcAccount, "kestrun.account")

using namespace Qt::StringLiterals;

// The review card is parented to this object, so Qt deletes it together with this object.
AccountScreenState::AccountScreenState(DriverProfile profile, QString clientId, DeleteAction onDeleteAccount,
                                       SubmitFeedbackAction onSubmitFeedback,
                                       std::shared_ptr<UrlLauncher> launcher, QObject *parent)
    : QObject(parent), profile_(std::move(profile)), clientId_(std::move(clientId)),
      onDeleteAccount_(std::move(onDeleteAccount)), onSubmitFeedback_(std::move(onSubmitFeedback)),
      launcher_(std::move(launcher)), reviewCard_(new AppReviewCardState(launcher_, this)) {
    // Signal-to-signal relay: the view only has to listen to this object for messages, including
    // the card's.
    connect(reviewCard_, &AppReviewCardState::transientMessage, this, &AccountScreenState::transientMessage);
}

// Clearing the shared flag before dismissing the question means any coroutine that resumes from
// now on sees the object as gone and returns without touching it.
AccountScreenState::~AccountScreenState() {
    *alive_ = false;
    // An unanswered question is settled as Dismissed, so the wait in _delete can end instead of
    // staying open.
    if (confirmation_)
        confirmation_->give(Confirmation::Dismissed);
}

// With no clipboard available nothing happens, and the user is not told either way.
void AccountScreenState::copyClientId() const {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(clientId_);
}

// The returned task is dropped; the coroutine goes on by itself and reports a failure through
// transientMessage.
void AccountScreenState::openPrivacyPage() {
    _open(buildsettings::privacyPolicyPage());
}

void AccountScreenState::openDeletionPage() {
    _open(buildsettings::accountDeletionPage());
}

// A false answer, a missing launcher and a thrown error all end the same way: one message, shown
// only while the page is still shown.
QCoro::Task<> AccountScreenState::_open(QUrl address) {
    // The flag and the launcher are copied into the coroutine frame, so both outlive this object
    // if it is destroyed while openUrl is suspended.
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<UrlLauncher> launcher = launcher_;
    bool opened = false;
    // Any error is only logged; it becomes the same message as a false answer.
    try {
        if (launcher)
            opened = co_await launcher->openUrl(address);
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "Page not opened:" << error.what();
    } catch (...) {
        qCInfo(lcAccount) << "Page not opened";
    }
    // *alive is read before shown() so nothing of a destroyed object is touched; after leave() the
    // failure stays silent.
    if (!opened && *alive && shown())
        Q_EMIT transientMessage(QString::fromUtf16(openFailedMessage));
}

void AccountScreenState::deleteAccount() {
    _delete();
}

// An answer with no question open is ignored.
void AccountScreenState::answerDeletion(Confirmation answer) {
    if (confirmation_)
        confirmation_->give(answer);
}

// Guard: a press while a deletion runs, or after the page was left, returns at once without asking
// anything.
QCoro::Task<> AccountScreenState::_delete() {
    // The disabled button is the guard; a press that reaches here anyway changes nothing.
    if (deleting_ || !shown())
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    // A second press while the dialog is open dismisses the earlier question, whose coroutine then
    // returns, so only the newest question can lead to a deletion.
    if (confirmation_)
        confirmation_->give(Confirmation::Dismissed);
    confirmation_.emplace();
    // The wait goes through a local copy, so it does not depend on confirmation_ being replaced or
    // reset by a later press.
    const PendingAnswer<Confirmation> question = *confirmation_;
    Q_EMIT deletionConfirmationRequested();
    const Confirmation answer = co_await question.wait();
    // Every condition is checked again after the wait: the page may have been destroyed or left,
    // the answer may be No or Dismissed, and deleting_ may have been set meanwhile.
    if (!*alive || !shown() || answer != Confirmation::Yes || deleting_)
        co_return;

    // deleting_ drives the bound deleting property, which the view uses to disable the button
    // while the call runs.
    deleting_ = true;
    Q_EMIT stateChanged();
    // The action is copied into the frame so it can finish even if this object is destroyed during
    // the call.
    const DeleteAction action = onDeleteAccount_;
    bool deleted = false;
    try {
        // Success is recorded only when the action completes without throwing; any throw is logged
        // and counts as a failure.
        co_await action();
        deleted = true;
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "Account not deleted:" << error.what();
    } catch (...) {
        qCInfo(lcAccount) << "Account not deleted";
    }
    // When the page is gone the outcome is not shown; a completed deletion still stands on the
    // service.
    if (!*alive || !shown())
        co_return;
    if (deleted) {
        // Deleting stays set: the page goes.
        Q_EMIT returnToFirstPage();
        co_return;
    }
    // Failure: the button is enabled again and the message explains what to try.
    deleting_ = false;
    Q_EMIT stateChanged();
    Q_EMIT transientMessage(QString::fromUtf16(deleteFailedMessage));
}

// CppOwnership keeps the QML engine from collecting the returned object; its lifetime follows
// `owner` instead, and a null owner leaves deleting it to the caller.
AppFeedbackScreenState *AccountScreenState::makeFeedbackScreen(QObject *owner) {
    auto *feedback = new AppFeedbackScreenState(onSubmitFeedback_, owner);
    QQmlEngine::setObjectOwnership(feedback, QQmlEngine::CppOwnership);
    // The thanks are shown on this page, once the feedback page has closed over it.
    connect(feedback, &AppFeedbackScreenState::sent, this, [this] {
        if (shown())
            Q_EMIT transientMessage(QString::fromUtf16(AppFeedbackScreenState::thanksMessage));
    });
    return feedback;
}

// The card is told too, so its own attempt in progress ends without effect, and an open question
// is dismissed so _delete's wait ends.
void AccountScreenState::leave() {
    left_ = true;
    reviewCard_->leave();
    if (confirmation_)
        confirmation_->give(Confirmation::Dismissed);
}
