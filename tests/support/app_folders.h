#pragma once
// Where the program's folders come from, set as the system would set them: the temporary folder
// (TMPDIR on Unix, TMP on Windows) and APPDATA, in the system's own separators.
#include <QDir>
#include <QString>

inline void setTemporaryFolder(const QString &path) {
#ifdef Q_OS_WIN
    qputenv("TMP", QDir::toNativeSeparators(path).toUtf8());
#else
    qputenv("TMPDIR", path.toUtf8());
#endif
}

inline void setAppData(const QString &path) {
    qputenv("APPDATA", QDir::toNativeSeparators(path).toUtf8());
}
