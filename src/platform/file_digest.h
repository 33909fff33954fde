#pragma once

#include <QByteArray>
#include <QString>

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read as a stream (the file
// is never held whole in memory). Throws FileError when it cannot be read.
QString sha256OfFile(const QString &path);
