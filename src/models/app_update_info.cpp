/*
 * Builds AppUpdateInfo from the update service's JSON reply and derives the download address and
 * the installer file name from it. fromJson reads the text fields through textForm, so a number
 * given there becomes its text. The build numbers and the mandatory flag are only checked for
 * their type and are not kept.
 */
#include "models/app_update_info.h"

#include "common/errors.h"
#include "common/url_text.h"

using jsonvalues::Json;

AppUpdateInfo AppUpdateInfo::fromJson(const Json &reply) {
    AppUpdateInfo info;
    // A missing or null key gives an empty string instead of failing.
    const auto text = [&](const char *key) {
        const Json *value = jsonvalues::find(reply, key);
        return value ? jsonvalues::textForm(*value) : QString();
    };
    info.platform = text("platform");
    info.currentVersion = text("currentVersion");
    info.latestVersion = text("latestVersion");
    info.downloadUrl = text("downloadUrl");
    // Lower-cased so that a digest compares equal however the service cased its hex digits.
    info.sha256 = text("sha256").toLower();
    info.notes = text("notes");
    if (const Json *size = jsonvalues::find(reply, "sizeBytes"))
        info.sizeBytes = jsonvalues::truncatedInteger(*size, "sizeBytes");
    for (const char *key : {"currentBuildNumber", "latestBuildNumber"})
        if (const Json *value = jsonvalues::find(reply, key); value && !value->is_number())
            throw FormatError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    if (const Json *mandatory = jsonvalues::find(reply, "mandatory"); mandatory && !mandatory->is_boolean())
        throw FormatError(QStringLiteral("\"mandatory\" is not a boolean"));
    return info;
}

QUrl AppUpdateInfo::resolvedDownloadUri(const QString &serverBaseUrl) const {
    const QUrl reference = urlFromText(downloadUrl);
    if (!reference.isValid())
        throw FormatError(reference.errorString());
    if (!reference.scheme().isEmpty())
        return reference;
    const QUrl base(serverBaseUrl.endsWith(u'/') ? serverBaseUrl : serverBaseUrl + u'/');
    return base.resolved(reference);
}

QString AppUpdateInfo::installerFileName() const {
    QString version = latestVersion;
    for (QChar &c : version)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"\\/:*?\"<>|").contains(c))
            c = u'_';
    return QStringLiteral("KESTRUN_Driver_") + version + QStringLiteral("_Setup.exe");
}
