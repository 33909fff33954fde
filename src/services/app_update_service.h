#pragma once

#include "common/json_values.h"
#include "models/app_update_info.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/http.h"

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
