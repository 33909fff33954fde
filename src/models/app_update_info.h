#pragma once

#include "common/json_values.h"

#include <QString>
#include <QUrl>

// The update the service offers, as its reply describes it.
struct AppUpdateInfo {
    QString platform;
    QString currentVersion;
    QString latestVersion;
    QString downloadUrl;
    QString sha256;       // lower case
    qint64 sizeBytes = 0; // 0 or less: no size given
    QString notes;

    // Throws FormatError when "sizeBytes", "currentBuildNumber" or "latestBuildNumber" is present but
    // no number, or "mandatory" present but no boolean.
    static AppUpdateInfo fromJson(const jsonvalues::Json &reply);
    // downloadUrl as an absolute address: unchanged when it has a scheme, else resolved (RFC 3986)
    // against the base URL with a slash appended. Throws FormatError when it does not parse.
    QUrl resolvedDownloadUri(const QString &serverBaseUrl) const;
    // "KESTRUN_Driver_<latestVersion>_Setup.exe", with every character a Windows file name may not
    // hold replaced by "_", so the file always lies directly in its folder.
    QString installerFileName() const;
};
