/*
 * Builds the store address and opens it through the launcher in a coroutine that allows one
 * attempt at a time, tracked by opening_ and announced through openingChanged. A shared alive_
 * flag copied into the coroutine, together with left_, lets an attempt that outlives the card or
 * its page end without touching it. Every outcome other than a true answer ends in the single
 * failedMessage.
 */
#include "screens/account/app_review_card_state.h"

#include "platform/url_launcher.h"

#include <QLoggingCategory>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcReview, "kestrun.review")

using namespace Qt::StringLiterals;

AppReviewCardState::AppReviewCardState(std::shared_ptr<UrlLauncher> launcher, QObject *parent)
    : QObject(parent), launcher_(std::move(launcher)) {}

AppReviewCardState::~AppReviewCardState() {
    *alive_ = false;
}

// QUrlQuery encodes the identifier into the address's query string, giving details?id= followed by
// the package name.
QUrl AppReviewCardState::storePage() {
    QUrl url(u"https://play.google.com/store/apps/details"_s);
    QUrlQuery query;
    query.addQueryItem(u"id"_s, u"com.kestrun.kestrun_driver"_s);
    url.setQuery(query);
    return url;
}

void AppReviewCardState::open() {
    _open();
}

// While an attempt runs, further presses are ignored; the view can also disable the button through
// the opening property.
QCoro::Task<> AppReviewCardState::_open() {
    if (opening_)
        co_return;
    opening_ = true;
    Q_EMIT openingChanged();
    // The flag and the launcher are copied into the coroutine frame so they outlive the card if it
    // is destroyed during the wait.
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<UrlLauncher> launcher = launcher_;
    bool opened = false;
    // A missing launcher leaves opened false and so ends in the failure message like any other
    // failure.
    try {
        if (launcher)
            opened = co_await launcher->openUrl(storePage());
    } catch (const std::exception &error) {
        qCInfo(lcReview) << "Store page not opened:" << error.what();
    } catch (...) {
        qCInfo(lcReview) << "Store page not opened";
    }
    // After leave() opening_ stays true, so later presses are ignored as well.
    if (!*alive || left_)
        co_return;
    opening_ = false;
    Q_EMIT openingChanged();
    // Message only on failure; a page that did open needs no word from the card.
    if (!opened)
        Q_EMIT transientMessage(QString::fromUtf16(failedMessage));
}
