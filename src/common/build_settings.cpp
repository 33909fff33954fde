/*
 * Turns the two raw build-time strings into QStrings and derives the service base address from the
 * configured one: trimmed and without trailing slashes, or the built-in address when blank. The
 * web page addresses are built from the built-in address alone.
 */
#include "common/build_settings.h"

#include <QRegularExpression>

namespace buildsettings {

QString serverBaseUrlSetting() {
    return QString::fromUtf8(raw::serverBaseUrl);
}

QString errorReportingKeySetting() {
    return QString::fromUtf8(raw::errorReportingKey);
}

QString serverBaseUrlFrom(const QString &configured) {
    QString url = configured.trimmed();
    if (url.isEmpty())
        return QString::fromLatin1(builtInServerAddress);
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    return url.remove(trailingSlashes);
}

} // namespace buildsettings

QString defaultServerBaseUrl() {
    return buildsettings::serverBaseUrlFrom(buildsettings::serverBaseUrlSetting());
}

QUrl buildsettings::privacyPolicyPage() {
    return QUrl(QString::fromLatin1(builtInServerAddress) + QStringLiteral("/privacy"));
}

QUrl buildsettings::accountDeletionPage() {
    return QUrl(QString::fromLatin1(builtInServerAddress) + QStringLiteral("/delete-account"));
}
