/*
 * Backs the update screen: it holds the offered update, derives the version line, notes and busy
 * text from it, and runs the injected install action as a coroutine. It publishes busy, started
 * and a failure message, and emits stateChanged when a run begins and again when it ends.
 */
#include "screens/update/app_update_screen.h"

#include <QPointer>

AppUpdateScreenController::AppUpdateScreenController(AppUpdateInfo offer, InstallAction onInstall,
                                                     QObject *parent)
    : QObject(parent), offer_(std::move(offer)), onInstall_(std::move(onInstall)) {}

void AppUpdateScreenController::setOffer(AppUpdateInfo offer) {
    offer_ = std::move(offer);
    Q_EMIT offerChanged();
}

QString AppUpdateScreenController::versionLine() const {
    return offer_.currentVersion + QStringLiteral("  →  ") + offer_.latestVersion;
}

QString AppUpdateScreenController::busyText() const {
    return offer_.platform == u"windows" ? QStringLiteral("Скачиваем и запускаем установку…")
                                         : QStringLiteral("Открываем установку обновления…");
}

// The coroutine starts at once, so this returns when the install action first suspends and the
// rest runs on its own.
void AppUpdateScreenController::install() {
    _install();
}

QCoro::Task<> AppUpdateScreenController::_install() {
    if (busy_)
        co_return;
    // Set before the first await, so a second press during the run returns at the guard above.
    busy_ = true;
    started_ = false;
    message_.clear();
    Q_EMIT stateChanged();
    // The controller may be destroyed while the action is awaited; this pointer turns null then,
    // and the check after the await keeps the resumed coroutine from touching freed members.
    const QPointer<AppUpdateScreenController> self(this);
    bool failed = false;
    try {
        co_await onInstall_();
    } catch (...) {
        // Every failure ends in one message; the error's own text is not shown.
        failed = true;
    }
    if (!self)
        co_return;
    busy_ = false;
    if (failed)
        message_ = QStringLiteral("Не удалось скачать обновление. Проверьте интернет и повторите.");
    else
        started_ = true;
    Q_EMIT stateChanged();
}
