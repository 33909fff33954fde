/*
 * Checks the update server for a newer build and installs it. check() sends the platform, version
 * and build number, loads a JSON object and turns it into an AppUpdateInfo. install() hands the
 * download address to openUrl on Android. On Windows it downloads the installer into a ".part"
 * file, checks its size and SHA-256, renames it and starts it with the silent-install arguments.
 * Only "android" and "windows" are served, compared case-insensitively.
 */
#include "services/app_update_service.h"

#include "common/build_settings.h"
#include "common/errors.h"
#include "platform/file_digest.h"
#include "platform/process_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>

using jsonvalues::Json;

// Passed unchanged to every installer that install() starts on Windows.
const QStringList AppUpdateService::installerArguments = {
    QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/CLOSEAPPLICATIONS"),
    QStringLiteral("/RESTARTAPPLICATIONS")};

namespace {
const QString sizeMismatch = QStringLiteral("Размер обновления не совпадает");
const QString digestMismatch = QStringLiteral("Контрольная сумма обновления не совпадает");
} // namespace

AppUpdateService::AppUpdateService(AppUpdateServiceOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)),
      baseUrl_(options_.baseUrl.isEmpty() ? defaultServerBaseUrl() : options_.baseUrl),
      platform_(options_.platform.isEmpty() ? QString::fromLatin1(buildsettings::platformName)
                                            : options_.platform) {
    // startInstaller always gets a default, so install() can call it unchecked; openUrl gets none,
    // and the Android branch tests it instead.
    if (!options_.startInstaller)
        options_.startInstaller = startDetachedProcess;
}

QCoro::Task<std::optional<AppUpdateInfo>> AppUpdateService::check() {
    const QString platform = platform_.toLower();
    // No request is made for any other platform; the caller simply sees no offer.
    if (platform != u"android" && platform != u"windows")
        co_return std::nullopt;
    QUrl address(baseUrl_ + QStringLiteral("/api/v1/app-update"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), platform);
    query.addQueryItem(QStringLiteral("currentVersion"), QString::fromLatin1(buildsettings::appVersion));
    query.addQueryItem(QStringLiteral("currentBuildNumber"), QString::number(buildsettings::buildNumber));
    address.setQuery(query);
    const Json reply = co_await _loadMetadata(address);
    // A missing or false "updateAvailable" means no offer. A reply that claims an update but lacks
    // a version or download URL throws instead of offering something that cannot be installed.
    if (!jsonvalues::isTrue(reply, "updateAvailable"))
        co_return std::nullopt;
    AppUpdateInfo info = AppUpdateInfo::fromJson(reply);
    if (info.latestVersion.isEmpty() || info.downloadUrl.isEmpty())
        throw FormatError(QStringLiteral("Update metadata is incomplete"));
    co_return info;
}

QCoro::Task<Json> AppUpdateService::_loadMetadata(QUrl address) {
    // A client of its own, closed (with any connection) when this call ends, whatever the outcome.
    HttpClient http;
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append({QByteArray("accept"), QByteArray("application/json")});
    const HttpResponse response = co_await http.get(address, options_.metadataLimits, headers);
    // Checked before the status, so a non-UTF-8 error page is reported as a format error, not as
    // its HTTP status.
    if (!isValidUtf8(response.body))
        throw FormatError(QStringLiteral("Update metadata is not valid UTF-8"));
    if (!response.isSuccess())
        throw HttpError(QStringLiteral("Update server returned %1").arg(response.status), response.status);
    Json reply = jsonvalues::parse(std::string_view(response.body.constData(), size_t(response.body.size())));
    if (!reply.is_object())
        throw FormatError(QStringLiteral("Update metadata is not a JSON object"));
    co_return reply;
}

QCoro::Task<QString> AppUpdateService::_downloadWindowsInstaller(QUrl address, AppUpdateInfo info) {
    const QString folder = options_.tempFolder.isEmpty() ? QDir::tempPath() : options_.tempFolder;
    const QString finalPath = QDir(folder).filePath(info.installerFileName());
    const QString partialPath = finalPath + QStringLiteral(".part");
    // A partial file left by an earlier failed attempt is cleared before anything is written.
    QFile::remove(partialPath);

    // The body goes straight to the partial file; it runs past a stated size (or, with none, past
    // the ceiling) only from a broken or hostile server, and is cut off there so the disk never fills.
    const qint64 limit = info.sizeBytes > 0 ? info.sizeBytes : options_.maxInstallerBytes;
    QFile partial(partialPath);
    qint64 written = 0;
    bool tooLong = false;
    QString sinkError;
    int status = 0;
    try {
        HttpClient http;
        status = co_await http.download(
            address, options_.downloadLimits,
            [&](QByteArrayView chunk) {
                if (written + chunk.size() > limit) {
                    tooLong = true;
                    return false;
                }
                // The file is opened only on the first chunk, so an empty body creates no file;
                // its size then reads 0 and is refused below.
                if ((!partial.isOpen() && !partial.open(QIODevice::WriteOnly | QIODevice::Truncate)) ||
                    partial.write(chunk.data(), chunk.size()) != chunk.size()) {
                    sinkError = QStringLiteral("Cannot write ") + partialPath;
                    return false;
                }
                written += chunk.size();
                return true;
            },
            &sinkError);
    } catch (const KestrunError &) {
        partial.close();
        // Only the size cut becomes a size mismatch with its file deleted; any other failure
        // propagates as it came.
        if (!tooLong)
            throw; // a failed transfer leaves the partial file for the next attempt to delete
        QFile::remove(partialPath);
        throw FormatError(sizeMismatch);
    }
    partial.close();
    if (status < 200 || status > 299)
        throw HttpError(QStringLiteral("Update download returned %1").arg(status), status);

    const qint64 length = QFileInfo(partialPath).size();
    // An empty download is refused even when the service stated no size.
    if (length == 0 || (info.sizeBytes > 0 && length != info.sizeBytes)) {
        QFile::remove(partialPath);
        throw FormatError(sizeMismatch);
    }
    // A missing digest is refused rather than skipped, so no installer runs unverified.
    if (info.sha256.isEmpty() || sha256OfFile(partialPath) != info.sha256.toLower()) {
        QFile::remove(partialPath);
        throw FormatError(digestMismatch);
    }
    // QFile::rename does not overwrite, so an installer left from an earlier run is removed first.
    QFile::remove(finalPath);
    if (!QFile::rename(partialPath, finalPath))
        throw FileError(QStringLiteral("Cannot move the installer to ") + finalPath);
    co_return finalPath;
}

QCoro::Task<> AppUpdateService::install(AppUpdateInfo info) {
    const QUrl address = info.resolvedDownloadUri(baseUrl_);
    const QString platform = platform_.toLower();
    if (platform == u"android") {
        // A missing callback is handled like one that could not open the address.
        if (!options_.openUrl || !options_.openUrl(address))
            throw FileError(QStringLiteral("Не удалось открыть обновление"));
        co_return;
    }
    if (platform != u"windows")
        throw UnsupportedOperationError(QStringLiteral("Обновление платформы не поддерживается"));
    const QString installer = co_await _downloadWindowsInstaller(address, info);
    // Reached only after the download passed every size and digest check and was renamed into
    // place.
    options_.startInstaller(installer, installerArguments);
}
