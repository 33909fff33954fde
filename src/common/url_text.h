#pragma once

#include <QString>
#include <QUrl>

// An address typed or pasted by a person or a service, read as a browser reads it: blanks around it
// are dropped, and blanks, "|" or a stray "%" inside are taken as the characters they are instead
// of making the whole address unusable. An address without a scheme stays relative.
QUrl urlFromText(const QString &text);
