#pragma once

#include <QString>
#include <QUrl>

// An address typed or pasted by a person: the trimmed text parsed in Qt's tolerant mode, which
// repairs stray blanks and unencoded characters instead of refusing the link.
QUrl urlFromText(const QString &text);
