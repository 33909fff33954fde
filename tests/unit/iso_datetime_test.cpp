/*
 * Tests that parseIsoDateTime accepts extended and basic ISO 8601 forms, giving a UTC instant in
 * microseconds and whether a zone was written. Text without a zone is read as local time.
 * Malformed or out-of-range text yields an empty optional. Expected values come from chrono
 * calendar arithmetic, and toLocalDateTime plus daylight-saving handling are checked against Qt's
 * own conversion.
 */
#include "common/iso_datetime.h"

#include <QTest>
#include <ctime>

using namespace std::chrono;

// Needed so std::string can serve as a QTest data column type.
Q_DECLARE_METATYPE(std::string)

namespace {
// Computes expected values from civil UTC fields without the parser: days since the epoch to
// microseconds, plus the time of day.
qint64 utcMicros(int y, int mo, int d, int h, int mi, int s, qint64 us = 0) {
    const auto day = sys_days(year_month_day(year(y), month(mo), std::chrono::day(d)));
    return duration_cast<microseconds>(day.time_since_epoch()).count() +
           ((h * 60 + mi) * 60 + s) * qint64(1'000'000) + us;
}
} // namespace

// The tests run with TZ=Asia/Tashkent: local time is UTC+5 all year.
class IsoDateTimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void accepted_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<qint64>("expectedUtcMicros");
        QTest::addColumn<bool>("hasZone");
        QTest::newRow("Z") << std::string("2024-05-01T10:00:00Z") << utcMicros(2024, 5, 1, 10, 0, 0) << true;
        QTest::newRow("no zone is local")
            << std::string("2024-05-01 10:00:00") << utcMicros(2024, 5, 1, 5, 0, 0) << false;
        QTest::newRow("date alone is local midnight")
            << std::string("2024-05-01") << utcMicros(2024, 4, 30, 19, 0, 0) << false;
        QTest::newRow("offset with colon")
            << std::string("2024-05-01T10:00:00+05:00") << utcMicros(2024, 5, 1, 5, 0, 0) << true;
        QTest::newRow("negative offset, basic")
            << std::string("2024-05-01T10:00:00-0330") << utcMicros(2024, 5, 1, 13, 30, 0) << true;
        QTest::newRow("offset hours only")
            << std::string("2024-05-01T10:00+02") << utcMicros(2024, 5, 1, 8, 0, 0) << true;
        QTest::newRow("fraction kept to the microsecond")
            << std::string("2024-05-01T10:00:00.1234567Z") << utcMicros(2024, 5, 1, 10, 0, 0, 123456) << true;
        QTest::newRow("comma fraction")
            << std::string("2024-05-01T10:00:00,5Z") << utcMicros(2024, 5, 1, 10, 0, 0, 500000) << true;
        QTest::newRow("minutes without seconds")
            << std::string("2024-05-01T10:07Z") << utcMicros(2024, 5, 1, 10, 7, 0) << true;
        QTest::newRow("basic format")
            << std::string("20240501T100000Z") << utcMicros(2024, 5, 1, 10, 0, 0) << true;
        QTest::newRow("leap day") << std::string("2024-02-29T00:00:00Z") << utcMicros(2024, 2, 29, 0, 0, 0)
                                  << true;
        QTest::newRow("leap day of a century divisible by 400")
            << std::string("2000-02-29") << utcMicros(2000, 2, 28, 19, 0, 0) << false;
        QTest::newRow("offset crosses the day")
            << std::string("2024-01-01T01:00:00+05:00") << utcMicros(2023, 12, 31, 20, 0, 0) << true;
    }
    void accepted() {
        QFETCH(std::string, text);
        QFETCH(qint64, expectedUtcMicros);
        QFETCH(bool, hasZone);
        const auto parsed = parseIsoDateTime(text);
        QVERIFY(parsed.has_value());
        QCOMPARE(qint64(parsed->instant.time_since_epoch().count()), expectedUtcMicros);
        QCOMPARE(parsed->hasZone, hasZone);
    }

    void rejected_data() {
        QTest::addColumn<std::string>("text");
        // Rejected cases include missing or single-digit fields, days that do not exist in their
        // month, hours, minutes or seconds out of range, an empty fraction, an offset of 24 hours,
        // surrounding spaces, year 0000, bare numbers, and full-width digits.
        for (const char *text : {"",
                                 "2024",
                                 "2024-05",
                                 "2024-5-01",
                                 "24-05-01",
                                 "2024-13-01",
                                 "2024-00-10",
                                 "2023-02-29",
                                 "1900-02-29",
                                 "2024-04-31",
                                 "2024-05-01T",
                                 "2024-05-01T25:00:00Z",
                                 "2024-05-01T10:60:00Z",
                                 "2024-05-01T10:00:61Z",
                                 "2024-05-01T10:00:00.Z",
                                 "2024-05-01T10:00:00+24:00",
                                 "2024-05-01T10:00:00+05:",
                                 "2024-05-01X10:00",
                                 "2024-05-01T10:00:00Z ",
                                 " 2024-05-01",
                                 "01.05.2024 10:00",
                                 "2024-05-01T10:00:00 UTC",
                                 "0000-01-01",
                                 "NaN",
                                 "1714557600",
                                 "2024-05-01T10:0",
                                 "２０２４-05-01"})
            QTest::newRow(text) << std::string(text);
        // The explicit length of 21 keeps the NUL inside the string, so the parser must not stop
        // at it and accept the date before it.
        QTest::newRow("embedded NUL") << std::string("2024-05-01\0T10:00:00Z", 21);
    }
    void rejected() {
        QFETCH(std::string, text);
        QVERIFY(!parseIsoDateTime(text).has_value());
    }

    void heldAsLocalTime() {
        const auto parsed = parseIsoDateTime(std::string_view("2024-05-01T10:00:00Z"));
        QVERIFY(parsed);
        const QDateTime local = toLocalDateTime(parsed->instant);
        QCOMPARE(local.timeSpec(), Qt::LocalTime);
        // 10:00 UTC shows as 15:00 under the fixed UTC+5 zone, while the instant is unchanged.
        QCOMPARE(local.time(), QTime(15, 0));
        QCOMPARE(local.toUTC(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    }

    // Local times are converted through a per-hour offset memo; around daylight-saving changes it
    // must agree with the platform's own conversion.
    void localTimeAcrossDaylightSaving() {
        // The previous TZ is restored at the end so the change does not outlast this test.
        const QByteArray previous = qgetenv("TZ");
#ifdef Q_OS_WIN
        // The C runtime reads only the POSIX form, and changes the clocks on the US dates.
        qputenv("TZ", "CET-1CEST");
#else
        qputenv("TZ", "Europe/Berlin");
#endif
        // tzset makes the C runtime read the new TZ value before either conversion runs.
        tzset();
        // The times sit on each side of the spring and autumn changes, at mid-summer and
        // mid-winter, and on the dates that are change days under the Windows rule.
        for (const char *text : {"2025-03-30T01:30:00", "2025-03-30T01:59:59", "2025-03-30T03:00:00",
                                 "2025-03-30T03:30:00", "2025-10-26T01:30:00", "2025-10-26T03:00:00",
                                 "2025-10-26T03:30:00", "2025-07-01T12:00:00", "2025-12-01T12:00:00",
                                 "2025-03-09T02:30:00", "2025-11-02T01:30:00", "2025-11-02T02:30:00"}) {
            const auto parsed = parseIsoDateTime(std::string_view(text));
            QVERIFY2(parsed, text);
            const QDateTime expected = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
            // QDateTime gives milliseconds, and every time here is in whole seconds, so
            // multiplying by 1000 matches the microsecond count.
            QCOMPARE(qint64(parsed->instant.time_since_epoch().count()), expected.toMSecsSinceEpoch() * 1000);
        }
        qputenv("TZ", previous);
        tzset();
    }
};

QTEST_GUILESS_MAIN(IsoDateTimeTest)
#include "iso_datetime_test.moc"
