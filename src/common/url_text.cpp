/*
 * Reads a loosely written address into a QUrl.
 */
#include "common/url_text.h"

// Trims the blanks around it first, then lets tolerant mode repair the rest.
QUrl urlFromText(const QString &text) {
    return QUrl(text.trimmed(), QUrl::TolerantMode);
}
