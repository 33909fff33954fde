#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <qcoro/qcorotask.h>

// The machine's own identifier, or empty text when it cannot be read; never fails.
// Windows: the MachineGuid value read through reg.exe; Linux: /etc/machine-id.
// `timeLimit` bounds the reg.exe run so a hung process cannot freeze start-up.
QCoro::Task<QString> readMachineId(std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

// The MachineGuid value in the output of `reg.exe query ... /v MachineGuid`, trimmed; empty when
// there is none. Letter case of the value name and type does not matter.
QString machineGuidFromRegOutput(const QString &output);
