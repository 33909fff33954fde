/*
 * Tests DriverProfile serialization and DriverProfileStore against real files in a temporary
 * folder. A profile is serialized to one fixed compact JSON layout, and saved profiles load back
 * equal. Loading tells syntax errors apart from wrong content: unparsable text counts as no
 * profile, while well-formed text of the wrong shape raises FormatError, and nesting is capped.
 * Other tests cover a failed save leaving the previous file intact, the displayName rules,
 * copyWith changing only its four arguments, and where the profile file goes by default. All tests
 * share one QTemporaryDir, and Qt runs the slots in declaration order, so later tests see files
 * left by earlier ones.
 */
#include "../support/app_folders.h"
#include "../support/await_task.h"
#include "../support/small_stack.h"
#include "common/errors.h"
#include "services/driver_profile_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// QVERIFY in a void helper only returns from the helper, so a failed open records the failure
// while the caller goes on.
void write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only some fields are set; fileFormat expects every unset string field written as "" and every
// list in insertion order.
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

// Every field away from its default and from the others, so a field copyWith loses shows.
DriverProfile everyFieldSet() {
    DriverProfile::Fields f;
    f.registered = true;
    f.role = u"Водитель"_qs;
    f.entityType = u"Физическое лицо"_qs;
    f.surname = u"Каримов"_qs;
    f.patronymic = u"Бахтиёрович"_qs;
    f.companyName = u"ИП Каримов"_qs;
    f.taxId = u"123456789"_qs;
    f.registrationNumber = u"RN-7"_qs;
    f.legalAddress = u"Ташкент, ул. Навои, 1"_qs;
    f.contactPerson = u"Бобур"_qs;
    f.email = u"a@example.uz"_qs;
    f.primaryPhone = u"+998 90 123 45 67"_qs;
    f.secondPhone = u"+998 91 000 00 01"_qs;
    f.thirdPhone = u"+998 93 000 00 02"_qs;
    f.messengers = {u"Viber"_qs, u"IMO"_qs};
    f.logoPath = u"C:/logo.png"_qs;
    f.vehicleCount = 4;
    f.vehicleTypes = {u"Изотерм"_qs, u"Тент"_qs};
    return DriverProfile(u"Алишер"_qs, u"Реф"_qs, 21.5, 80.5, f);
}
} // namespace

class DriverProfileTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // The profile subfolder is not created beforehand; roundTripAndClear is the first test to use
    // it, so save has to create the folder itself.
    QString path() const { return dir.filePath(u"profile/driver_profile.json"_qs); }

private Q_SLOTS:
    void fileFormat() {
        // Exact bytes: keys in a fixed order, no whitespace, non-ASCII text as raw UTF-8 rather
        // than escapes, and a whole payload of 22 written as 22.0.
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
        // A store with no file loads as an empty optional, not an error.
        QVERIFY(!awaitTask(store.load()));
        awaitTask(store.save(company()));
        QCOMPARE(awaitTask(store.load()), company());
        // Saving goes through a .tmp twin that must be gone once save returns.
        QVERIFY(!QFile::exists(path() + u".tmp"_qs));
        awaitTask(store.clear());
        QVERIFY(!QFile::exists(path()));
        // Clearing again when the file is already gone must not throw.
        awaitTask(store.clear());
    }

    void readingRules() {
        DriverProfileStore store(path());
        QDir().mkpath(QFileInfo(path()).path());
        write(path(), "{}");
        // An empty object loads with defaults: unregistered, empty strings and lists, count 0,
        // vehicle type "Все", payload 22.0 and volume 86.0.
        const DriverProfile empty = *awaitTask(store.load());
        QVERIFY(!empty.registered());
        QVERIFY(empty.name().isEmpty() && empty.primaryPhone().isEmpty() && empty.vehicleTypes().isEmpty());
        QCOMPARE(empty.fields().vehicleCount, 0);
        QCOMPARE(empty.vehicleType(), u"Все"_qs);
        QCOMPARE(empty.maxPayloadTons(), 22.0);
        QCOMPARE(empty.maxVolumeCubicMeters(), 86.0);

        // Lenient conversions: 3.9 is truncated to a count of 3, the integer 20 is accepted as a
        // payload, non-string list items become their JSON text, and a null name is accepted.
        write(path(),
              R"({"vehicleCount":3.9,"maxPayloadTons":20,"messengers":["Telegram",5,null],"name":null})");
        const DriverProfile read = *awaitTask(store.load());
        QCOMPARE(read.fields().vehicleCount, 3);
        QCOMPARE(read.maxPayloadTons(), 20.0);
        QCOMPARE(read.fields().messengers, (QStringList{u"Telegram"_qs, u"5"_qs, u"null"_qs}));

        // Text that does not parse (garbage, a truncated object, an empty file) counts as no
        // profile.
        for (const QByteArray notJson :
             {QByteArray("not json"), QByteArray("{\"name\":\"Ал"), QByteArray()}) {
            write(path(), notJson);
            QVERIFY(!awaitTask(store.load()));
        }
        // Text that parses but has the wrong shape raises FormatError: wrong value types, a
        // top-level array, a count of 1e300 beyond int, a volume of 1e400 beyond double, and an
        // invalid UTF-8 byte.
        for (const QByteArray wrong :
             {QByteArray(R"({"registered":"true"})"), QByteArray("[]"), QByteArray(R"({"vehicleCount":"3"})"),
              QByteArray(R"({"messengers":"Telegram"})"), QByteArray(R"({"name":5})"),
              QByteArray(R"({"maxPayloadTons":"22"})"), QByteArray(R"({"vehicleCount":1e300})"),
              QByteArray(R"({"maxVolumeCubicMeters":1e400})"), QByteArray("{\"name\":\"\xff\"}")}) {
            write(path(), wrong);
            QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(store.load()));
        }
    }

    // Nesting is limited to 64 levels: deeper files are refused before anything recursive reads them.
    void nestingLimit() {
        DriverProfileStore store(path());
        QDir().mkpath(QFileInfo(path()).path());
        // The object and the list are two levels; 62 more make 64.
        write(path(), "{\"messengers\":[" + nestedArrays(62) + "]}");
        // At the deepest level allowed, the nested list item is kept as its own compact JSON text.
        QCOMPARE(awaitTask(store.load())->fields().messengers,
                 QStringList{QString::fromLatin1(nestedArrays(62))});
        // One level more, 65 in all, is refused.
        write(path(), "{\"messengers\":[" + nestedArrays(63) + "]}");
        QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(store.load()));
    }

    // A file nested 100,000 deep fails to load on a 1 MB stack instead of crashing the start.
    void deeplyNestedFileFailsOnASmallStack() {
        DriverProfileStore store(path());
        QDir().mkpath(QFileInfo(path()).path());
        write(path(), "{\"messengers\":[" + nestedArrays(100000) + "]}");
        QString outcome;
        // outcome records which way loading ended; any other exception's text shows up in the
        // comparison failure.
        runOnSmallStack([&] {
            try {
                awaitTask(store.load());
                outcome = u"loaded"_qs;
            } catch (const FormatError &) {
                outcome = u"format error"_qs;
            } catch (const std::exception &error) {
                outcome = QString::fromUtf8(error.what());
            }
        });
        QCOMPARE(outcome, u"format error"_qs);
    }

    void failedSaveKeepsTheOldFile() {
        DriverProfileStore store(path());
        awaitTask(store.save(company()));
        const QByteArray before = read(path());
        // save writes the twin first and replaces the file only afterwards, so a failure there
        // must leave the earlier bytes untouched.
        QDir().mkpath(path() + u".tmp"_qs); // the twin cannot be written
        QVERIFY_THROWS_EXCEPTION(FileError,
                                 awaitTask(store.save(company().copyWith(u"Б"_qs, u"Все"_qs, 1, 1))));
        QCOMPARE(read(path()), before);
        // The blocking folder is removed so later saves in this shared folder can write their
        // twin.
        QDir(path() + u".tmp"_qs).removeRecursively();
    }

    // For a person, the name and surname are joined by one space and kept untrimmed. A part is
    // left out only when it is empty, not when it is blank, and the patronymic never appears. A
    // missing entity type counts as a person. A company shows its company name exactly as stored,
    // or nothing when that name is empty.
    void displayName_data() {
        QTest::addColumn<QString>("entityType");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("companyName");
        QTest::addColumn<QString>("expected");
        const QString person = u"Физическое лицо"_qs, company = u"Юридическое лицо"_qs;
        QTest::newRow("name alone") << person << u"Алишер"_qs << QString() << QString() << u"Алишер"_qs;
        QTest::newRow("name and surname")
            << person << u"Алишер"_qs << u"Каримов"_qs << QString() << u"Алишер Каримов"_qs;
        QTest::newRow("both empty") << person << QString() << QString() << QString() << QString();
        QTest::newRow("surname alone") << person << QString() << u"Каримов"_qs << QString() << u"Каримов"_qs;
        QTest::newRow("parts untrimmed")
            << person << u" Али "_qs << u"Каримов"_qs << QString() << u" Али  Каримов"_qs;
        QTest::newRow("blank name is no empty part")
            << person << u"   "_qs << u"Каримов"_qs << QString() << u"    Каримов"_qs;
        QTest::newRow("no entity type is a person")
            << QString() << u"Алишер"_qs << u"Каримов"_qs << u"ООО"_qs << u"Алишер Каримов"_qs;
        QTest::newRow("company name as it stands")
            << company << u"Алишер"_qs << u"Каримов"_qs << u" ООО «Кеструн» "_qs << u" ООО «Кеструн» "_qs;
        QTest::newRow("company without its name")
            << company << u"Алишер"_qs << u"Каримов"_qs << QString() << QString();
    }
    void displayName() {
        QFETCH(QString, entityType);
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(QString, companyName);
        QFETCH(QString, expected);
        DriverProfile::Fields f;
        f.entityType = entityType;
        f.surname = surname;
        // The patronymic is set in every row, yet no expected value contains it.
        f.patronymic = u"Бахтиёрович"_qs;
        f.companyName = companyName;
        QCOMPARE(DriverProfile(name, u"Все"_qs, 1, 1, f).displayName(), expected);
    }

    void copyWithKeepsEveryOtherField() {
        const DriverProfile original = everyFieldSet();
        const DriverProfile changed = original.copyWith(u"Бобур"_qs, u"Тент"_qs, 20, 82);
        DriverProfile::Fields expected = original.fields();
        expected.name = u"Бобур"_qs;
        expected.vehicleType = u"Тент"_qs;
        expected.maxPayloadTons = 20;
        expected.maxVolumeCubicMeters = 82;
        // The JSON texts are compared first so that a lost field shows up by name in the failure
        // output; field equality is then checked on its own.
        QCOMPARE(QString::fromStdString(changed.toJson()),
                 QString::fromStdString(DriverProfile(expected).toJson()));
        QVERIFY(changed.fields() == expected);
        // The copy must differ from the original, which rules out an equality that ignores the
        // changed fields.
        QVERIFY(!(changed == original));
    }

    void folderRule() {
        // With APPDATA empty, the store falls back to a files folder beside the temporary folder:
        // dir/tmp gives dir/files/driver_profile.json.
        qputenv("APPDATA", "");
        QDir().mkpath(dir.filePath(u"tmp"_qs));
        setTemporaryFolder(dir.filePath(u"tmp"_qs));
        QCOMPARE(DriverProfileStore()._profileFile(),
                 QDir::toNativeSeparators(dir.path() + u"/files/driver_profile.json"_qs));
        setAppData(dir.filePath(u"roaming"_qs));
        // Once an application-data folder is set, the file goes into a fixed product folder under
        // it, in native separators.
        QCOMPARE(DriverProfileStore()._profileFile(),
                 QDir::toNativeSeparators(dir.filePath(u"roaming"_qs) + u"/KESTRUN Driver/driver_profile.json"_qs));
    }
};

QTEST_GUILESS_MAIN(DriverProfileTest)
#include "driver_profile_test.moc"
