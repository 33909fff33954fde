#pragma once

#include "common/pending_answer.h"
#include "models/driver_profile.h"
#include "screens/account/app_review_card_state.h"
#include "screens/feedback/app_feedback_screen_state.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <qqmlintegration.h>

class UrlLauncher;

// The profile page: what the system holds about the user, the ways to the feedback page, the store
// review card, the privacy and account-deletion pages, and the deletion of the account.
//
// The view answers deletionConfirmationRequested with answerDeletion, pops the navigation stack to
// its first page on returnToFirstPage, shows each transientMessage for 4 seconds and calls leave()
// when its page is taken off the stack. After leave() or destruction an operation under way ends
// without touching the screen (a deletion still goes through on the service and in the gate).
class AccountScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the gate")
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString role READ role CONSTANT)
    Q_PROPERTY(QString primaryPhone READ primaryPhone CONSTANT)
    Q_PROPERTY(QString clientId READ clientId CONSTANT)
    Q_PROPERTY(bool deleting READ deleting NOTIFY stateChanged)
    Q_PROPERTY(AppReviewCardState *reviewCard READ reviewCard CONSTANT)

public:
    enum class Confirmation { Yes, No, Dismissed };
    Q_ENUM(Confirmation)

    using DeleteAction = std::function<QCoro::Task<>()>;
    using SubmitFeedbackAction = AppFeedbackScreenState::SubmitAction;

    static constexpr auto openFailedMessage = u"Не удалось открыть страницу";
    static constexpr auto deleteFailedMessage =
        u"Не удалось удалить аккаунт. Проверьте интернет или отправьте запрос администратору.";

    AccountScreenState(DriverProfile profile, QString clientId, DeleteAction onDeleteAccount,
                       SubmitFeedbackAction onSubmitFeedback, std::shared_ptr<UrlLauncher> launcher,
                       QObject *parent = nullptr);
    ~AccountScreenState() override;

    // The copy button: the identifier alone, as plain text; nothing is shown.
    Q_INVOKABLE void copyClientId() const;
    Q_INVOKABLE void openPrivacyPage();
    Q_INVOKABLE void openDeletionPage();
    // The delete button: asks for confirmation first.
    Q_INVOKABLE void deleteAccount();
    Q_INVOKABLE void answerDeletion(Confirmation answer);
    // The controller of a new feedback page, owned by `owner` (the page; none: the caller).
    Q_INVOKABLE AppFeedbackScreenState *makeFeedbackScreen(QObject *owner);
    // The page left the navigation stack.
    Q_INVOKABLE void leave();

    QCoro::Task<> _delete();
    QCoro::Task<> _open(QUrl address);

    const DriverProfile &profile() const { return profile_; }
    QString displayName() const { return profile_.displayName(); }
    QString role() const { return profile_.role(); }
    QString primaryPhone() const { return profile_.primaryPhone(); }
    QString clientId() const { return clientId_; }
    bool deleting() const { return deleting_; }
    AppReviewCardState *reviewCard() const { return reviewCard_; }
    bool confirmationOpen() const { return confirmation_ && !confirmation_->settled(); }

Q_SIGNALS:
    void stateChanged();
    // Show the dialog "Удалить аккаунт?" and answer with answerDeletion.
    void deletionConfirmationRequested();
    // The account is gone: pop the navigation stack down to its first page.
    void returnToFirstPage();
    // Show this text at the bottom of the window for 4 seconds.
    void transientMessage(const QString &text);

private:
    bool shown() const { return *alive_ && !left_; }

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    DriverProfile profile_;
    QString clientId_;
    DeleteAction onDeleteAccount_;
    SubmitFeedbackAction onSubmitFeedback_;
    std::shared_ptr<UrlLauncher> launcher_;
    AppReviewCardState *reviewCard_;
    bool left_ = false;
    bool deleting_ = false;
    std::optional<PendingAnswer<Confirmation>> confirmation_;
};
