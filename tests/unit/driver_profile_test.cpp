#include "../support/await_task.h"
#include "common/errors.h"
#include "services/driver_profile_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
void write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

DriverProfile company() {
    DriverProfile::Fields f;
    f.registered = true;
    f.role = u"Транспортная компания"_qs;
    f.entityType = u"Юридическое лицо"_qs;
    f.companyName = u"ООО «Кеструн»"_qs;
    f.primaryPhone = u"+998 90 123 45 67"_qs;
    f.messengers = {u"Telegram"_qs, u"WhatsApp"_qs};
    f.vehicleCount = 3;
    f.vehicleTypes = {u"Тент"_qs, u"Рефрижератор"_qs};
    return DriverProfile(u"Алишер"_qs, u"Реф"_qs, 22, 86.5, f);
}
} // namespace

class DriverProfileTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path() const { return dir.filePath(u"profile/driver_profile.json"_qs); }

private Q_SLOTS:
    void fileFormat() {
        QCOMPARE(
            QByteArray::fromStdString(company().toJson()),
            u"{\"registered\":true,\"role\":\"Транспортная компания\",\"entityType\":\"Юридическое лицо\","
            "\"name\":\"Алишер\",\"surname\":\"\",\"patronymic\":\"\",\"companyName\":\"ООО «Кеструн»\","
            "\"taxId\":\"\",\"registrationNumber\":\"\",\"legalAddress\":\"\",\"contactPerson\":\"\","
            "\"email\":\"\",\"primaryPhone\":\"+998 90 123 45 67\",\"secondPhone\":\"\",\"thirdPhone\":\"\","
            "\"messengers\":[\"Telegram\",\"WhatsApp\"],\"logoPath\":\"\",\"vehicleCount\":3,"
            "\"vehicleTypes\":[\"Тент\",\"Рефрижератор\"],\"vehicleType\":\"Реф\",\"maxPayloadTons\":22.0,"
            "\"maxVolumeCubicMeters\":86.5}"_qs.toUtf8());
    }

    void roundTripAndClear() {
        DriverProfileStore store(path());
        QVERIFY(!awaitTask(store.load()));
        awaitTask(store.save(company()));
        QCOMPARE(awaitTask(store.load()), company());
        QVERIFY(!QFile::exists(path() + u".tmp"_qs));
        awaitTask(store.clear());
        QVERIFY(!QFile::exists(path()));
        awaitTask(store.clear());
    }

    void readingRules() {
        DriverProfileStore store(path());
        QDir().mkpath(QFileInfo(path()).path());
        write(path(), "{}");
        const DriverProfile empty = *awaitTask(store.load());
        QVERIFY(!empty.registered());
        QVERIFY(empty.name().isEmpty() && empty.primaryPhone().isEmpty() && empty.vehicleTypes().isEmpty());
        QCOMPARE(empty.fields().vehicleCount, 0);
        QCOMPARE(empty.vehicleType(), u"Все"_qs);
        QCOMPARE(empty.maxPayloadTons(), 22.0);
        QCOMPARE(empty.maxVolumeCubicMeters(), 86.0);

        write(path(),
              R"({"vehicleCount":3.9,"maxPayloadTons":20,"messengers":["Telegram",5,null],"name":null})");
        const DriverProfile read = *awaitTask(store.load());
        QCOMPARE(read.fields().vehicleCount, 3);
        QCOMPARE(read.maxPayloadTons(), 20.0);
        QCOMPARE(read.fields().messengers, (QStringList{u"Telegram"_qs, u"5"_qs, u"null"_qs}));

        for (const QByteArray notJson :
             {QByteArray("not json"), QByteArray("{\"name\":\"Ал"), QByteArray()}) {
            write(path(), notJson);
            QVERIFY(!awaitTask(store.load()));
        }
        for (const QByteArray wrong :
             {QByteArray(R"({"registered":"true"})"), QByteArray("[]"), QByteArray(R"({"vehicleCount":"3"})"),
              QByteArray(R"({"messengers":"Telegram"})"), QByteArray(R"({"name":5})"),
              QByteArray(R"({"maxPayloadTons":"22"})"), QByteArray(R"({"vehicleCount":1e300})"),
              QByteArray(R"({"maxVolumeCubicMeters":1e400})"), QByteArray("{\"name\":\"\xff\"}")}) {
            write(path(), wrong);
            QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(store.load()));
        }
    }

    void failedSaveKeepsTheOldFile() {
        DriverProfileStore store(path());
        awaitTask(store.save(company()));
        const QByteArray before = read(path());
        QDir().mkpath(path() + u".tmp"_qs); // the twin cannot be written
        QVERIFY_THROWS_EXCEPTION(FileError,
                                 awaitTask(store.save(company().copyWith(u"Б"_qs, u"Все"_qs, 1, 1))));
        QCOMPARE(read(path()), before);
        QDir(path() + u".tmp"_qs).removeRecursively();
    }

    void displayNameAndCopyWith() {
        DriverProfile::Fields f;
        f.surname = u"Каримов"_qs;
        QCOMPARE(DriverProfile(u"Алишер"_qs, u"Все"_qs, 1, 1).displayName(), u"Алишер"_qs);
        QCOMPARE(DriverProfile(u"Алишер"_qs, u"Все"_qs, 1, 1, f).displayName(), u"Алишер Каримов"_qs);
        QCOMPARE(DriverProfile(QString(), u"Все"_qs, 1, 1).displayName(), QString());
        QCOMPARE(DriverProfile(u" Али "_qs, u"Все"_qs, 1, 1, f).displayName(), u" Али  Каримов"_qs);
        f.entityType = u"Юридическое лицо"_qs;
        QCOMPARE(DriverProfile(u"Алишер"_qs, u"Все"_qs, 1, 1, f).displayName(), QString());

        const DriverProfile changed = company().copyWith(u"Бобур"_qs, u"Тент"_qs, 20, 82);
        QVERIFY(changed.registered());
        QCOMPARE(changed.name(), u"Бобур"_qs);
        QCOMPARE(changed.vehicleType(), u"Тент"_qs);
        QCOMPARE(changed.fields().vehicleTypes, company().fields().vehicleTypes);
        QCOMPARE(changed.companyName(), company().companyName());
    }

    void folderRule() {
        qputenv("APPDATA", "");
        QDir().mkpath(dir.filePath(u"tmp"_qs));
        qputenv("TMPDIR", dir.filePath(u"tmp"_qs).toUtf8());
        QCOMPARE(DriverProfileStore()._profileFile(), dir.path() + u"/files/driver_profile.json"_qs);
        qputenv("APPDATA", dir.filePath(u"roaming"_qs).toUtf8());
        QCOMPARE(DriverProfileStore()._profileFile(),
                 dir.filePath(u"roaming"_qs) + u"/KESTRUN Driver/driver_profile.json"_qs);
    }
};

QTEST_GUILESS_MAIN(DriverProfileTest)
#include "driver_profile_test.moc"
