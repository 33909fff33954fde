/*
 * Derives the client, legacy and install identifiers from the machine's identifier, the build's
 * platform name and, for the client identifier, the phone's digits. Each builder hashes a text
 * with a fixed tag using SHA-256 and keeps 16 hex digits behind a fixed prefix. DeviceIdentity
 * fetches the machine identifier from its source on every call and hands it to these builders,
 * which throw StateError when it is blank.
 */
#include "services/device_identity.h"

#include "common/build_settings.h"
#include "common/errors.h"
#include "platform/machine_id.h"

#include <QCryptographicHash>

namespace {

QString sixteenDigits(const QString &digestInput) {
    // Only the first 8 bytes of the digest are kept, as 16 upper-case hexadecimal digits.
    const QByteArray digest = QCryptographicHash::hash(digestInput.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex().toUpper());
}

QString platform() {
    return QString::fromLatin1(buildsettings::platformName).trimmed();
}

QString requireMachine(const QString &machineId) {
    // A machine identifier of only whitespace counts as missing.
    const QString machine = machineId.trimmed();
    if (machine.isEmpty())
        throw StateError(QStringLiteral("stable_device_id_unavailable"));
    return machine;
}

} // namespace

QString buildClientId(const QString &phone, const QString &machineId) {
    const QString machine = requireMachine(machineId);
    // Only ASCII digits are kept, so "+7 (900) 123-45-67" and "79001234567" give the same
    // identifier. The machine is checked before the phone.
    QString digits;
    for (const QChar c : phone)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    if (digits.isEmpty())
        throw StateError(QStringLiteral("phone_unavailable"));
    return QStringLiteral("KESTRUN-") +
           sixteenDigits(QStringLiteral("kestrun-client-v2:%1:%2:%3").arg(platform(), machine, digits));
}

QString buildLegacyDeviceClientId(const QString &machineId) {
    const QString machine = requireMachine(machineId);
    return QStringLiteral("KESTRUN-") +
           sixteenDigits(QStringLiteral("kestrun-device-v1:%1:%2").arg(platform(), machine));
}

QString buildInstallId(const QString &machineId) {
    const QString machine = requireMachine(machineId);
    return QStringLiteral("KESTRUN-INSTALL-") +
           sixteenDigits(QStringLiteral("kestrun-install-v1:%1:%2").arg(platform(), machine));
}

DeviceIdentity::DeviceIdentity(MachineIdSource source) : source_(std::move(source)) {
    // An empty source falls back to reading the real machine identifier.
    if (!source_)
        source_ = [] { return readMachineId(); };
}

QCoro::Task<QString> DeviceIdentity::_stableDeviceId() const {
    co_return co_await source_();
}

QCoro::Task<QString> DeviceIdentity::clientId(QString phone) const {
    co_return buildClientId(phone, co_await _stableDeviceId());
}

QCoro::Task<QString> DeviceIdentity::previousClientId() const {
    co_return buildLegacyDeviceClientId(co_await _stableDeviceId());
}

QCoro::Task<QString> DeviceIdentity::installId() const {
    co_return buildInstallId(co_await _stableDeviceId());
}
