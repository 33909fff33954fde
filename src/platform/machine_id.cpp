/*
 * Reads the machine's identifier and answers empty text on any failure rather than throwing. On
 * Windows it runs the system's reg.exe and parses its output; elsewhere it reads /etc/machine-id.
 */
#include "platform/machine_id.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <qcoro/qcoroprocess.h>

QString machineGuidFromRegOutput(const QString &output) {
    // Built once and reused. It takes the rest of the line after the value type, so "MachineGuid
    // REG_SZ    xyz\r\n" captures "xyz".
    static const QRegularExpression pattern(QStringLiteral("MachineGuid\\s+REG_SZ\\s+([^\\r\\n]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(output);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QCoro::Task<QString> readMachineId(std::chrono::milliseconds timeLimit) {
#ifdef Q_OS_WIN
    // The full path: a reg.exe earlier on PATH must not answer for the system's.
    const QString reg = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows")) +
                        QStringLiteral("\\System32\\reg.exe");
    QProcess process;
    process.setProgram(reg);
    process.setArguments({QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                          QStringLiteral("/v"), QStringLiteral("MachineGuid")});
    auto run = qCoro(process);
    if (!co_await run.start())
        co_return QString();
    // A run past the time limit is killed and treated as unreadable.
    if (!co_await run.waitForFinished(timeLimit)) {
        process.kill();
        co_return QString();
    }
    // A crash or non-zero exit code gives empty text without parsing the output.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return QString();
    co_return machineGuidFromRegOutput(QString::fromLocal8Bit(process.readAllStandardOutput()));
#else
    Q_UNUSED(timeLimit);
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly))
        co_return QString();
    // At most 256 bytes are read; trimming drops the trailing newline.
    co_return QString::fromLatin1(file.read(256)).trimmed();
#endif
}
