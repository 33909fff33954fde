#pragma once

#include "common/pending_answer.h"

#include <QObject>
#include <QVariantMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <qqmlintegration.h>

// The feedback page: a rating from 1 to 5, one of four verdicts and, for the verdict that asks for
// changes, a suggestion written in a dialog; all three go to the service's administrator.
//
// The view shows the state, answers suggestionRequested with saveSuggestion or cancelSuggestion,
// closes its page on `sent` (the account screen thanks the user) and calls leave() when its page is
// taken off the stack. After leave() or destruction a submission still under way finishes on the
// service without touching anything here.
class AppFeedbackScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the account screen")
    // 0 while no rating is chosen.
    Q_PROPERTY(int rating READ rating NOTIFY stateChanged)
    // A category key, empty while no verdict is chosen.
    Q_PROPERTY(QString category READ categoryText NOTIFY stateChanged)
    Q_PROPERTY(QString comment READ comment NOTIFY stateChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY stateChanged)
    // The line above the send button; empty for none.
    Q_PROPERTY(QString message READ messageText NOTIFY stateChanged)
    // The drop-down's message from the last validation of the form.
    Q_PROPERTY(QString ratingError READ ratingError NOTIFY stateChanged)
    // [{key, label}] in the order shown.
    Q_PROPERTY(QVariantList verdicts READ verdictList CONSTANT)
    Q_PROPERTY(QStringList ratingOptions READ ratingOptions CONSTANT)
    Q_PROPERTY(int suggestionLimit READ suggestionLimit CONSTANT)

public:
    // Rating, category key, message; fails when the feedback was not stored.
    using SubmitAction = std::function<QCoro::Task<>(int, QString, QString)>;

    static constexpr int maxSuggestionLength = 2000;
    static constexpr auto needsChanges = u"needs_changes";
    static constexpr auto thanksMessage = u"Раҳмат! Фикрингиз администраторга юборилди.";

    explicit AppFeedbackScreenState(SubmitAction onSubmitFeedback, QObject *parent = nullptr);
    ~AppFeedbackScreenState() override;

    // A verdict button, and the edit button with "needs_changes".
    Q_INVOKABLE void choose(const QString &key);
    // The drop-down: 1 to 5.
    Q_INVOKABLE void chooseRating(int rating);
    // The send button.
    Q_INVOKABLE void submit();
    // The dialog's save action: answers the field's message and keeps the dialog open, or answers
    // empty after handing the trimmed suggestion over (the dialog then closes).
    Q_INVOKABLE QString saveSuggestion(const QString &text);
    // The dialog's cancel action and any other way it closes; ignored once it has saved.
    Q_INVOKABLE void cancelSuggestion();
    // The page left the navigation stack.
    Q_INVOKABLE void leave();

    // The dialog's typing limit and counter count what the user sees as one character (a grapheme
    // cluster: a flag or a skin-toned emoji is one), the validation counts code points.
    Q_INVOKABLE int typedLength(const QString &text) const;
    // The text cut after maxSuggestionLength user-perceived characters.
    Q_INVOKABLE QString limitTyped(const QString &text) const;
    // An edit of the field that went over the limit: what fits of the new input is kept, the rest
    // refused, and what was there before stays whole. Answers {text, cursor}.
    Q_INVOKABLE QVariantMap limitEdit(const QString &before, const QString &after) const;
    // The field's validation: empty when valid.
    static QString suggestionError(const QString &text);

    QCoro::Task<> _choose(QString key);
    QCoro::Task<> _submit();

    int rating() const { return rating_.value_or(0); }
    const std::optional<QString> &category() const { return category_; }
    QString categoryText() const { return category_.value_or(QString()); }
    QString comment() const { return comment_; }
    bool sending() const { return sending_; }
    const std::optional<QString> &message() const { return message_; }
    QString messageText() const { return message_.value_or(QString()); }
    QString ratingError() const { return ratingError_; }
    static QVariantList verdictList();
    static const QStringList &categoryKeys();
    static QStringList ratingOptions();
    static int suggestionLimit() { return maxSuggestionLength; }
    bool suggestionOpen() const { return suggestion_ && !suggestion_->settled(); }

Q_SIGNALS:
    void stateChanged();
    // Open the suggestion dialog with this text in its field.
    void suggestionRequested(const QString &initialText);
    // The feedback is stored: close the page; the page below thanks the user.
    void sent();

private:
    bool shown() const { return *alive_ && !left_; }

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SubmitAction onSubmitFeedback_;
    bool left_ = false;
    std::optional<int> rating_;
    std::optional<QString> category_;
    QString comment_;
    bool sending_ = false;
    std::optional<QString> message_;
    QString ratingError_;
    std::optional<PendingAnswer<std::optional<QString>>> suggestion_;
};
