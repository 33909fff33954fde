// The built-in city directory against the table of places the product is defined with, kept as a
// fixture typed apart from the code (data/city_directory.tsv: key, country, name, latitude, longitude).
#include "models/city.h"

#include <QFile>
#include <QHash>
#include <QTest>

class CityDirectoryTest : public QObject {
    Q_OBJECT
    QHash<QString, City> expected;

private Q_SLOTS:
    void initTestCase() {
        QFile file(QStringLiteral(KESTRUN_TEST_DATA_DIR "/city_directory.tsv"));
        QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.fileName()));
        int rows = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).chopped(1);
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            const QStringList cells = line.split(u'\t');
            QCOMPARE(cells.size(), 5);
            bool latitudeOk = false, longitudeOk = false;
            const City city{cells[1], cells[2], cells[3].toDouble(&latitudeOk),
                            cells[4].toDouble(&longitudeOk)};
            QVERIFY2(latitudeOk && longitudeOk, qPrintable(line));
            QVERIFY2(!expected.contains(cells[0]), qPrintable(cells[0]));
            expected.insert(cells[0], city);
            ++rows;
        }
        QCOMPARE(rows, 93);
    }

    // Every entry of the directory is a row of the table, with the same country, name and place.
    void noExtraOrDifferentEntry() {
        const CityDirectory &directory = cityDirectory();
        for (const CityDirectory::Entry &entry : directory.entries()) {
            QVERIFY2(expected.contains(entry.key), qPrintable(u"not in the table: "_qs + entry.key));
            const City &want = expected.value(entry.key);
            QCOMPARE(entry.city.country, want.country);
            QCOMPARE(entry.city.name, want.name);
            QCOMPARE(entry.city.latitude, want.latitude);
            QCOMPARE(entry.city.longitude, want.longitude);
        }
        QCOMPARE(directory.size(), int(expected.size()));
    }

    // Every row of the table can be looked up by its exact key.
    void noMissingEntry() {
        const CityDirectory &directory = cityDirectory();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const City *city = directory.find(it.key());
            QVERIFY2(city, qPrintable(u"missing: "_qs + it.key()));
            QCOMPARE(*city, it.value());
        }
    }
};

QTEST_GUILESS_MAIN(CityDirectoryTest)
#include "city_directory_test.moc"
