#include "platform/atomic_file.h"

#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

void writeFileAtomically(const QString &path, std::string_view bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw StateError(QStringLiteral("Cannot create the folder of ") + path);
    const QString twin = path + QStringLiteral(".tmp");
    QFile file(twin);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw StateError(QStringLiteral("Cannot write ") + twin + QStringLiteral(": ") + file.errorString());
    const bool written =
        file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.flush();
#ifdef Q_OS_WIN
    const bool synced = written && _commit(file.handle()) == 0;
#else
    const bool synced = written && ::fsync(file.handle()) == 0;
#endif
    file.close();
    if (!synced || file.error() != QFileDevice::NoError) {
        QFile::remove(twin);
        throw StateError(QStringLiteral("Cannot write ") + twin);
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(twin.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        QFile::remove(twin);
        throw StateError(QStringLiteral("Cannot replace ") + path);
    }
}
