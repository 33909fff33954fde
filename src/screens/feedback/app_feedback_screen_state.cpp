/*
 * Keeps the state of the feedback form: the chosen rating, the verdict and, for the needs_changes
 * verdict, a suggestion gathered through a dialog that a coroutine awaits as a PendingAnswer.
 * submit validates what was chosen, then awaits the injected SubmitAction and, when it returns,
 * emits sent and leaves sending_ set. The typing helpers count grapheme clusters so the dialog's
 * limit matches what the user sees, while suggestionError counts code points for the final check.
 * A shared alive_ flag and left_ let a coroutine that resumes after destruction or leave() return
 * without touching the form.
 */
#include "screens/feedback/app_feedback_screen_state.h"

#include <QLoggingCategory>
#include <QTextBoundaryFinder>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcFeedback, "kestrun.feedback")

using namespace Qt::StringLiterals;

namespace {

struct Verdict {
    QString key;
    QString label;
};

// The single table of verdicts; its order is the order the view shows them in, and categoryKeys
// and verdictList are both derived from it.
const QList<Verdict> &verdicts() {
    static const QList<Verdict> all = {
        {u"excellent"_s, u"Аъло"_s},
        {u"liked"_s, u"Менга ёқди"_s},
        {u"disliked"_s, u"Менга ёқмади"_s},
        {u"needs_changes"_s, u"Ўзгартиришлар киритиш керак"_s},
    };
    return all;
}

const QString chooseRatingText = u"Баҳо танланг"_s;
const QString noVerdictText = u"Фикр вариантларидан бирини танланг."_s;
const QString failedText =
    u"Юборилмади. Интернетни текшириб, қайта уриниб кўринг. Танловингиз ва изоҳингиз шу ойнада сақланди."_s;
const QString emptySuggestionText = u"Қандай ўзгариш кераклигини ёзинг"_s;
const QString longSuggestionText = u"Изоҳ 2000 белгидан ошмасин"_s;

} // namespace

AppFeedbackScreenState::AppFeedbackScreenState(SubmitAction onSubmitFeedback, QObject *parent)
    : QObject(parent), onSubmitFeedback_(std::move(onSubmitFeedback)) {}

// The flag is cleared before the dialog is cancelled, so the _choose coroutine that resumes sees
// the object gone and returns.
AppFeedbackScreenState::~AppFeedbackScreenState() {
    *alive_ = false;
    // A dialog still open counts as cancelled, so whatever waits for it ends.
    if (suggestion_)
        suggestion_->give(std::nullopt);
}

// Built once on first use and reused, since _choose checks against it on each press.
const QStringList &AppFeedbackScreenState::categoryKeys() {
    static const QStringList keys = [] {
        QStringList all;
        for (const Verdict &verdict : verdicts())
            all.append(verdict.key);
        return all;
    }();
    return keys;
}

QVariantList AppFeedbackScreenState::verdictList() {
    QVariantList list;
    for (const Verdict &verdict : verdicts())
        list.append(QVariantMap{{u"key"_s, verdict.key}, {u"label"_s, verdict.label}});
    return list;
}

// Labels "1 / 5" to "5 / 5"; the view's drop-down index plus one is the rating passed to
// chooseRating.
QStringList AppFeedbackScreenState::ratingOptions() {
    QStringList options;
    for (int value = 1; value <= 5; ++value)
        options.append(u"%1 / 5"_s.arg(value));
    return options;
}

void AppFeedbackScreenState::choose(const QString &key) {
    _choose(key);
}

// Unknown keys and presses during sending are ignored. Any verdict other than needs_changes is
// taken at once; needs_changes opens the dialog and is only taken once a suggestion is saved.
QCoro::Task<> AppFeedbackScreenState::_choose(QString key) {
    if (sending_ || !categoryKeys().contains(key))
        co_return;
    if (key != needsChanges) {
        // The suggestion stays, unseen and unsent, for the next time changes are asked for.
        category_ = key;
        // A new choice answers the line above the send button, so its message is cleared.
        message_.reset();
        Q_EMIT stateChanged();
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    // One dialog at a time: one still open counts as cancelled.
    if (suggestion_)
        suggestion_->give(std::nullopt);
    suggestion_.emplace();
    // The wait goes through a local copy, independent of suggestion_ being replaced by a later
    // press.
    const PendingAnswer<std::optional<QString>> question = *suggestion_;
    // The dialog opens with the suggestion from last time, so an earlier text can be edited
    // instead of retyped.
    Q_EMIT suggestionRequested(comment_);
    const std::optional<QString> text = co_await question.wait();
    // Cancelled, destroyed or left: the earlier verdict and suggestion stay as they were.
    if (!*alive || !shown() || !text)
        co_return;
    category_ = key;
    comment_ = *text;
    message_.reset();
    Q_EMIT stateChanged();
}

// Only a valid text settles the dialog, trimmed; an invalid one returns its message and the dialog
// stays open. With no dialog open it only validates.
QString AppFeedbackScreenState::saveSuggestion(const QString &text) {
    const QString error = suggestionError(text);
    if (error.isEmpty() && suggestion_)
        suggestion_->give(text.trimmed());
    return error;
}

void AppFeedbackScreenState::cancelSuggestion() {
    if (suggestion_)
        suggestion_->give(std::nullopt);
}

// Examples: "   " trims to empty and returns the empty-suggestion message; 2001 code points after
// trimming return the length message; 2000 pass.
QString AppFeedbackScreenState::suggestionError(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return emptySuggestionText;
    // Code points: a character outside the basic plane counts once, as the service counts.
    if (trimmed.toUcs4().size() > maxSuggestionLength)
        return longSuggestionText;
    return {};
}

// Counts the boundaries after position 0 until toNextBoundary reports the end with a negative
// value; for "ab" the boundaries are 1 and 2, giving 2.
int AppFeedbackScreenState::typedLength(const QString &text) const {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Walks at most maxSuggestionLength boundaries; text that ends earlier is returned whole, and at
// exactly the limit text.left(end) is also the whole text.
QString AppFeedbackScreenState::limitTyped(const QString &text) const {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int count = 0; count < maxSuggestionLength; ++count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

// Cursor -1 goes with an edit taken whole; a cut edit returns the cursor placed just after the
// kept part of the input.
QVariantMap AppFeedbackScreenState::limitEdit(const QString &before, const QString &after) const {
    if (typedLength(after) <= maxSuggestionLength)
        return {{QStringLiteral("text"), after}, {QStringLiteral("cursor"), -1}};
    // The new input is what `after` holds between the text both share at the start and at the end.
    qsizetype head = 0;
    // Bounding tail by shorter - head stops the common end from overlapping the common start. For
    // before "aa" and after "aaa": head is 2, tail 0, inserted "a".
    const qsizetype shorter = std::min(before.size(), after.size());
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const QString left = after.left(head);
    const QString right = after.right(tail);
    const QString inserted = after.mid(head, after.size() - head - tail);
    // Whole user-perceived characters of the input, as many as fit.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, inserted);
    // ends[i] is the UTF-16 offset after i whole graphemes of the input, so ends[0] = 0 keeps none
    // of it.
    QList<qsizetype> ends{0};
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary())
        ends.append(next);
    // Example: before holds 1998 graphemes and "xyz12" is pasted after the fifth. head is 5, tail
    // 1993, room is 2000 - 5 - 1993 = 2, so "xy" is kept, the text has 2000 graphemes and the
    // cursor goes to 5 + 2 = 7.
    const int room = maxSuggestionLength - typedLength(left) - typedLength(right);
    qsizetype keep = std::clamp<qsizetype>(room, 0, ends.size() - 1);
    // Lengths need not add up once the parts are joined, since a combining mark at the seam can
    // merge clusters, so the whole joined text is measured again and the kept input shrinks until
    // it fits.
    while (keep > 0 && typedLength(left + inserted.left(ends[keep]) + right) > maxSuggestionLength)
        --keep;
    const QString kept = left + inserted.left(ends[keep]) + right;
    // An edit that only removed nothing and added too much leaves the field as it was.
    const QString text = typedLength(kept) <= maxSuggestionLength ? kept : before;
    return {{QStringLiteral("text"), text},
            {QStringLiteral("cursor"), int(text == before ? head : head + ends[keep])}};
}

// Values outside 1 to 5, and any choice while sending, are ignored.
void AppFeedbackScreenState::chooseRating(int rating) {
    if (sending_ || rating < 1 || rating > 5)
        return;
    rating_ = rating;
    // The drop-down's own message answered; the line above the send button stays as it is.
    ratingError_.clear();
    Q_EMIT stateChanged();
}

void AppFeedbackScreenState::submit() {
    _submit();
}

// Every press recomputes the drop-down's message from the rating alone; the line above the button
// names only the first missing choice, the verdict before the rating. With neither chosen, both
// messages appear: the verdict's above the button, the rating's under the drop-down.
QCoro::Task<> AppFeedbackScreenState::_submit() {
    if (sending_)
        co_return;
    ratingError_ = rating_ ? QString() : chooseRatingText;
    if (!category_) {
        message_ = noVerdictText;
        Q_EMIT stateChanged();
        co_return;
    }
    if (!rating_) {
        message_ = chooseRatingText;
        Q_EMIT stateChanged();
        co_return;
    }
    sending_ = true;
    message_.reset();
    Q_EMIT stateChanged();

    // Locals keep the flag, action and text in the coroutine frame, so the submission can finish
    // on the service after this object is destroyed.
    const std::shared_ptr<bool> alive = alive_;
    const SubmitAction action = onSubmitFeedback_;
    // The suggestion goes out only with the needs_changes verdict; otherwise an empty text is sent
    // while the saved suggestion is kept for later.
    const QString text = *category_ == needsChanges ? comment_ : QString();
    bool stored = false;
    try {
        // The action signals failure by throwing; any throw is logged and ends in failedText, with
        // the choices kept for another attempt.
        co_await action(*rating_, *category_, text);
        stored = true;
    } catch (const std::exception &error) {
        qCInfo(lcFeedback) << "Feedback not sent:" << error.what();
    } catch (...) {
        qCInfo(lcFeedback) << "Feedback not sent";
    }
    if (!*alive || !shown())
        co_return;
    if (stored) {
        // The page closes; sending stays set so nothing more can be pressed on the way out.
        Q_EMIT sent();
        co_return;
    }
    sending_ = false;
    message_ = failedText;
    Q_EMIT stateChanged();
}

// Cancelling the open dialog lets a waiting _choose resume and return, since left_ is already set.
void AppFeedbackScreenState::leave() {
    left_ = true;
    cancelSuggestion();
}
