#pragma once

#include <QString>
#include <QStringList>

// Starts `program` (a full path, no shell) as a detached process that outlives this one and shares
// no console or standard streams with it. On Linux the file is made executable first, so a script
// can stand in for the Windows installer. Throws ProcessError when it cannot be started.
void startDetachedProcess(const QString &program, const QStringList &arguments);
