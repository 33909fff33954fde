#pragma once

#include "common/json_values.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/http.h"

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

struct AppUpdateServiceOptions {
    QString baseUrl;    // empty: defaultServerBaseUrl()
    QString platform;   // empty: the build's platform name
    QString tempFolder; // empty: the system's temporary folder
    HttpLimits metadataLimits{std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(60),
                              1 << 20};
    // The transfer has no overall limit, but one that stalls this long fails.
    HttpLimits downloadLimits{std::chrono::seconds(20), std::chrono::seconds(20), std::chrono::seconds(60),
                              0};
    // Without a size from the service, a download past this is cut off.
    qint64 maxInstallerBytes = qint64(2) << 30;
    // Opens an address in an external application (the Android branch); answers whether it could.
    std::function<bool(const QUrl &)> openUrl;
    // Starts the verified installer; default startDetachedProcess.
    std::function<void(const QString &program, const QStringList &arguments)> startInstaller;
};

// Asks the service for a newer version, downloads and verifies the installer and starts it.
class AppUpdateService : public QObject {
    Q_OBJECT
public:
    explicit AppUpdateService(AppUpdateServiceOptions options = {}, QObject *parent = nullptr);

    // The offered update, or none.
    QCoro::Task<std::optional<AppUpdateInfo>> check();
    // Completes once the installer has been started (or the address handed to the launcher).
    QCoro::Task<> install(AppUpdateInfo info);

    QCoro::Task<jsonvalues::Json> _loadMetadata(QUrl address);
    // The verified installer's path.
    QCoro::Task<QString> _downloadWindowsInstaller(QUrl address, AppUpdateInfo info);

    static const QStringList installerArguments;

private:
    AppUpdateServiceOptions options_;
    QString baseUrl_;
    QString platform_;
};
