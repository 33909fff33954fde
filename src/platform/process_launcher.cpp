/*
 * Starts a program detached from this process, with all three standard streams sent to the null
 * device, and reports a failed start as a ProcessError.
 */
#include "platform/process_launcher.h"

#include "common/errors.h"

#include <QFile>
#include <QProcess>

void startDetachedProcess(const QString &program, const QStringList &arguments) {
#ifndef Q_OS_WIN
    // Adds owner read and execute bits to the existing permissions; a failure here goes unchecked
    // and shows up only when the start fails.
    QFile::setPermissions(program,
                          QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
#endif
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The error names the program path and Qt's reason.
    if (!process.startDetached())
        throw ProcessError(QStringLiteral("Cannot start ") + program + QStringLiteral(": ") +
                           process.errorString());
}
