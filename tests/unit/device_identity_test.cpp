/*
 * Checks that client, legacy and install identifiers built from a phone number and a machine
 * identifier match fixed digest vectors, and that unusable inputs raise StateError carrying a
 * message code. It also checks that the machine GUID is pulled out of registry query output, and
 * that DeviceIdentity asks its machine-id reader again on every call. Two helpers support this:
 * stateError turns a thrown StateError into its message, and machineWith builds a DeviceIdentity
 * whose reader yields a fixed identifier.
 */
#include "../support/await_task.h"
#include "common/errors.h"
#include "platform/machine_id.h"
#include "services/device_identity.h"

#include <QTest>

namespace {
const QString machine = u"4c4c4544-0038-3010-8052-b4c04f4d4d32"_qs;

// Returns the StateError message, or an empty string when the call returns normally; any other
// exception type is not caught and fails the test.
QString stateError(const std::function<void()> &call) {
    try {
        call();
    } catch (const StateError &error) {
        return error.message();
    }
    return {};
}

DeviceIdentity machineWith(QString id) {
    // The reader yields the same captured identifier on every call; passing an empty one gives the
    // failing identity used at the end of identityReadsTheMachineEachTime.
    return DeviceIdentity([id]() -> QCoro::Task<QString> { co_return id; });
}
} // namespace

class DeviceIdentityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Expected values computed independently (Python's hashlib) from the digest inputs.
    void vectors() {
        // Spaces, plus sign, parentheses and dashes differ across these three spellings, yet all
        // give one identifier, so only the digits 998901234567 reach the digest.
        for (const QString phone : {u"+998 (90) 123-45-67"_qs, u"998901234567"_qs, u"  +998 90 1234567 "_qs})
            QCOMPARE(buildClientId(phone, machine), u"KESTRUN-A179D5BF4D2F5510"_qs);
        // The machine identifier is trimmed before use: leading spaces and a trailing tab do not
        // change the result.
        QCOMPARE(buildClientId(u"998907654321"_qs, u"  "_qs + machine + u"\t"_qs),
                 u"KESTRUN-E87378418785BDFE"_qs);
        QCOMPARE(buildLegacyDeviceClientId(machine), u"KESTRUN-B122097F13835C8A"_qs);
        QCOMPARE(buildInstallId(machine), u"KESTRUN-INSTALL-D2DA29D58CE719D8"_qs);
    }

    void failures() {
        QCOMPARE(stateError([] { buildClientId(u" +() "_qs, machine); }), u"phone_unavailable"_qs);
        // When both inputs are unusable the machine error is reported, so the machine identifier
        // is checked before the phone.
        QCOMPARE(stateError([] { buildClientId(u" +() "_qs, u" "_qs); }), u"stable_device_id_unavailable"_qs);
        QCOMPARE(stateError([] { buildClientId(u"998901234567"_qs, QString()); }),
                 u"stable_device_id_unavailable"_qs);
        QCOMPARE(stateError([] { buildLegacyDeviceClientId(QString()); }),
                 u"stable_device_id_unavailable"_qs);
        // A newline-only identifier counts as blank, like an empty or space-only one.
        QCOMPARE(stateError([] { buildInstallId(u"\n"_qs); }), u"stable_device_id_unavailable"_qs);
        // Only ASCII digits count: Arabic-Indic digits are no phone.
        QCOMPARE(stateError([] { buildClientId(u"٩٩٨"_qs, machine); }), u"phone_unavailable"_qs);
    }

    void registryOutput() {
        const QString output =
            u"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
            "    MachineGuid    REG_SZ    4c4c4544-0038-3010-8052-b4c04f4d4d32   \r\n\r\n"_qs;
        // The value after REG_SZ is returned without its trailing spaces and the surrounding blank
        // lines.
        QCOMPARE(machineGuidFromRegOutput(output), machine);
        // After the whole output is uppercased, the label still matches, so it is found regardless
        // of case; only the first four characters are compared.
        QCOMPARE(machineGuidFromRegOutput(output.toUpper().replace(u"4C4C"_qs, u"4c4c"_qs)).left(4),
                 u"4c4c"_qs);
        // Output without a MachineGuid line yields an empty string rather than an exception.
        QCOMPARE(
            machineGuidFromRegOutput(u"ERROR: The system was unable to find the specified registry key"_qs),
            QString());
    }

    void identityReadsTheMachineEachTime() {
        int reads = 0;
        DeviceIdentity identity([&]() -> QCoro::Task<QString> {
            ++reads;
            co_return machine;
        });
        const QString a = awaitTask(identity.clientId(u"+998 90 123 45 67"_qs));
        const QString b = awaitTask(identity.clientId(u"+998 90 765 43 21"_qs));
        // Different phone digits give different client identifiers from the same machine.
        QVERIFY(a != b);
        QCOMPARE(a, u"KESTRUN-A179D5BF4D2F5510"_qs);
        QCOMPARE(awaitTask(identity.previousClientId()), u"KESTRUN-B122097F13835C8A"_qs);
        QCOMPARE(awaitTask(identity.installId()), u"KESTRUN-INSTALL-D2DA29D58CE719D8"_qs);
        // Four identifier calls give four reads, so no machine identifier is cached between calls.
        QCOMPARE(reads, 4);
        // An empty machine identifier makes clientId throw even with a valid phone.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(machineWith({}).clientId(u"1"_qs)));
    }

    void thisMachineHasAnIdentifier() {
        // /etc/machine-id on Linux; the install identifier derives from it.
        const QString id = awaitTask(readMachineId());
        if (id.isEmpty())
            QSKIP("this machine has no /etc/machine-id");
        // This runs only where a real identifier exists; only the prefix is checked because the
        // value differs per machine.
        QVERIFY(awaitTask(machineWith(id).installId()).startsWith(u"KESTRUN-INSTALL-"_qs));
    }
};

QTEST_GUILESS_MAIN(DeviceIdentityTest)
#include "device_identity_test.moc"
