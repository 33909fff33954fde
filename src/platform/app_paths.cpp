/*
 * Chooses where the application's files go: a folder under APPDATA when that is set, else "files"
 * beside the system temporary folder. Off Windows, a per-user cache folder replaces that parent
 * when it is the root or cannot be written.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
#ifdef Q_OS_WIN
constexpr QChar separator = u'\\';
#else
constexpr QChar separator = u'/';
#endif
} // namespace

namespace apppaths {

std::optional<QString> applicationFolder() {
    const QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty())
        return std::nullopt;
    return appData + separator + QStringLiteral("KESTRUN Driver") + separator;
}

QString fallbackFolder() {
    QString temp = QDir::tempPath();
    // Trailing separators are stripped so that QFileInfo::path() gives the parent of the temp
    // folder rather than the folder itself; size() > 1 keeps a lone "/".
    while (temp.size() > 1 && (temp.endsWith(u'/') || temp.endsWith(u'\\')))
        temp.chop(1);
    QString parent = QFileInfo(temp).path();
#ifdef Q_OS_WIN
    parent = QDir::toNativeSeparators(parent);
    if (parent.endsWith(separator))
        parent.chop(1);
#else
    // /tmp's parent is the root, which only root may write: use the user's own cache folder.
    if (parent == QStringLiteral("/") || !QFileInfo(parent).isWritable())
        parent = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                 QStringLiteral("/KESTRUN Driver");
#endif
    return parent + separator + QStringLiteral("files") + separator;
}

QString applicationFile(const QString &name) {
    return applicationFolder().value_or(fallbackFolder()) + name;
}

QString fallbackFile(const QString &name) {
    return fallbackFolder() + name;
}

} // namespace apppaths
