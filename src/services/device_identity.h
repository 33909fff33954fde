#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

// The three identifiers derived from the machine; each is derived afresh, reading the machine's
// identifier again, whenever it is asked for.
class DeviceIdentity {
public:
    using MachineIdSource = std::function<QCoro::Task<QString>()>;

    // `source` stands in for the machine for tests; none: readMachineId().
    explicit DeviceIdentity(MachineIdSource source = {});

    // Throw StateError "stable_device_id_unavailable" or "phone_unavailable".
    QCoro::Task<QString> clientId(QString phone) const;
    QCoro::Task<QString> previousClientId() const;
    QCoro::Task<QString> installId() const;
    // The machine's identifier, or empty text.
    QCoro::Task<QString> _stableDeviceId() const;

private:
    MachineIdSource source_;
};

// "KESTRUN-" and 16 upper-case hexadecimal digits from the machine and the phone's ASCII digits.
QString buildClientId(const QString &phone, const QString &machineId);
// "KESTRUN-" and 16 digits from the machine alone (the identifier before phones counted).
QString buildLegacyDeviceClientId(const QString &machineId);
// "KESTRUN-INSTALL-" and 16 digits from the machine alone.
QString buildInstallId(const QString &machineId);
