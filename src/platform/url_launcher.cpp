/*
 * Hands the address to QDesktopServices and finishes with its answer, without suspending in
 * between.
 */
#include "platform/url_launcher.h"

#include <QDesktopServices>

QCoro::Task<bool> SystemUrlLauncher::openUrl(QUrl url) {
    co_return QDesktopServices::openUrl(url);
}
