/*
 * Parses and formats ISO-8601 date-times at microsecond resolution. A Cursor walks the UTF-8 text,
 * taking fixed-width digit groups and separators. The parser checks each field against the
 * calendar and counts seconds from the civil date with std::chrono. It then subtracts either the
 * written offset or the local offset at that wall time, which comes from a per-thread cache. The
 * formatters split the microsecond count into whole seconds and a non-negative fraction.
 */
#include "common/iso_datetime.h"

#include <QTimeZone>
#include <array>

namespace {

using namespace std::chrono;

// A failed number leaves pos after the digits it did take; every caller then gives up on the whole
// text.
struct Cursor {
    std::string_view text;
    size_t pos = 0;

    bool atEnd() const { return pos == text.size(); }
    bool peek(char c) const { return pos < text.size() && text[pos] == c; }
    bool take(char c) {
        if (!peek(c))
            return false;
        ++pos;
        return true;
    }
    bool digitAhead(size_t offset = 0) const {
        return pos + offset < text.size() && text[pos + offset] >= '0' && text[pos + offset] <= '9';
    }
    // Exactly `count` digits.
    std::optional<int> number(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!digitAhead())
                return std::nullopt;
            value = value * 10 + (text[pos++] - '0');
        }
        return value;
    }
};

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The index is in range only because the caller rejects months outside 1..12 earlier in the
    // same condition.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Offset of local time from UTC, in seconds, at a local wall-clock time. Converting through the
// platform time zone is slow, and a feed carries thousands of times within a few hours, so the
// offset of each regular local hour (no transition inside it) is remembered.
qint64 localOffsetSeconds(const QDate &date, int hour, int minute, int second) {
    // Reading the wall time as UTC minus reading it as local time: at UTC+5, 10:00 local is 05:00
    // UTC, so the offset is 18000.
    auto offsetAt = [&](int h, int m, int s) {
        const QDateTime local(date, QTime(h, m, s), Qt::LocalTime);
        const qint64 naive = QDateTime(date, QTime(h, m, s), Qt::UTC).toSecsSinceEpoch();
        return naive - local.toSecsSinceEpoch();
    };
    struct CachedHour {
        qint64 julianDay = 0;
        int hour = -1;
        qint64 offset = 0;
    };
    // Per thread, so parsers on different threads share nothing, and the starting hour of -1
    // matches no real hour. An hour is kept only when its first and last seconds have the same
    // offset, so an hour with a zone change is worked out on every call.
    thread_local CachedHour cached;
    if (cached.julianDay == date.toJulianDay() && cached.hour == hour)
        return cached.offset;
    const qint64 offset = offsetAt(hour, minute, second);
    if (offsetAt(hour, 0, 0) == offset && offsetAt(hour, 59, 59) == offset)
        cached = {date.toJulianDay(), hour, offset};
    return offset;
}

} // namespace

Instant currentInstant() {
    return time_point_cast<microseconds>(system_clock::now());
}

std::optional<IsoDateTime> parseIsoDateTime(std::string_view text) {
    Cursor in{text};
    const auto year = in.number(4);
    if (!year)
        return std::nullopt;
    // A '-' after the year demands one after the month too: "2026-12-16" and "20261216" pass,
    // "2026-1216" fails.
    const bool extendedDate = in.take('-');
    const auto month = in.number(2);
    if (!month || (extendedDate && !in.take('-')))
        return std::nullopt;
    const auto day = in.number(2);
    if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month))
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    qint64 micros = 0;
    bool hasZone = false;
    qint64 zoneSeconds = 0;
    if (!in.atEnd()) {
        if (!(in.take('T') || in.take('t') || in.take(' ')))
            return std::nullopt;
        const auto h = in.number(2);
        if (!h)
            return std::nullopt;
        const bool extendedTime = in.take(':');
        const auto m = in.number(2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        // In extended form the seconds need a second ':'; in basic form any further digit starts
        // them.
        if (extendedTime ? in.take(':') : in.digitAhead()) {
            const auto s = in.number(2);
            if (!s)
                return std::nullopt;
            second = *s;
            // Digits past the sixth are read over and dropped, and fewer are scaled up: ".5" gives
            // 500000 µs and ".1234567" gives 123456.
            if (in.take('.') || in.take(',')) {
                if (!in.digitAhead())
                    return std::nullopt;
                int digits = 0;
                while (in.digitAhead()) {
                    if (digits < 6) {
                        micros = micros * 10 + (text[in.pos] - '0');
                        ++digits;
                    }
                    ++in.pos;
                }
                for (; digits < 6; ++digits)
                    micros *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        if (in.take('Z') || in.take('z')) {
            hasZone = true;
        } else if (in.peek('+') || in.peek('-')) {
            const int sign = in.take('+') ? 1 : (in.take('-'), -1);
            const auto zh = in.number(2);
            if (!zh)
                return std::nullopt;
            int zm = 0;
            // Minutes are optional: "+05" gives 18000 seconds, while "+0530" and "+05:30" give
            // 19800.
            if (in.take(':') || in.digitAhead()) {
                const auto parsed = in.number(2);
                if (!parsed)
                    return std::nullopt;
                zm = *parsed;
            }
            if (*zh > 23 || zm > 59)
                return std::nullopt;
            hasZone = true;
            zoneSeconds = sign * (*zh * 3600 + zm * 60);
        }
        if (!in.atEnd())
            return std::nullopt;
    }

    const auto civilDay = sys_days(
        year_month_day(std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)));
    const qint64 wallSeconds =
        duration_cast<seconds>(civilDay.time_since_epoch()).count() + hour * 3600 + minute * 60 + second;
    if (!hasZone)
        zoneSeconds = localOffsetSeconds(QDate(*year, *month, *day), hour, minute, second);
    // Subtracting the offset turns wall time into UTC, so 10:00+05:00 becomes 05:00Z; the fraction
    // is added afterwards and is never shifted. A text without a zone is read as local time,
    // midnight when only a date was given.
    const Instant instant{microseconds((wallSeconds - zoneSeconds) * 1'000'000 + micros)};
    return IsoDateTime{instant, hasZone};
}

std::optional<IsoDateTime> parseIsoDateTime(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    return parseIsoDateTime(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QDateTime toLocalDateTime(Instant instant) {
    // floor, not truncation, so 1 µs before the epoch becomes -1 ms rather than 0.
    const qint64 ms = floor<milliseconds>(instant).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

QString formatIsoDateTime(const IsoDateTime &time) {
    const qint64 micros = time.instant.time_since_epoch().count();
    // Kept in 0..999999 even before 1970: -1 µs gives fraction 999999 and whole seconds -1.
    const qint64 fraction = ((micros % 1'000'000) + 1'000'000) % 1'000'000;
    const QDateTime seconds = QDateTime::fromSecsSinceEpoch((micros - fraction) / 1'000'000,
                                                            time.hasZone ? Qt::UTC : Qt::LocalTime);
    QString text = seconds.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // A zero fraction is left out; any other is written with all six digits, so 120000 µs prints
    // as ".120000".
    if (fraction)
        text += u'.' + QStringLiteral("%1").arg(fraction, 6, 10, QChar(u'0'));
    if (time.hasZone)
        text += u'Z';
    return text;
}

QString formatIsoUtcMilliseconds(Instant instant) {
    const qint64 micros = instant.time_since_epoch().count();
    const qint64 fraction = ((micros % 1'000'000) + 1'000'000) % 1'000'000;
    const QDateTime seconds = QDateTime::fromSecsSinceEpoch((micros - fraction) / 1'000'000, Qt::UTC);
    QString text = seconds.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
                   QStringLiteral("%1").arg(fraction / 1000, 3, 10, QChar(u'0'));
    // 120500 µs adds "500" after ".120"; 120000 µs stops at ".120".
    if (fraction % 1000)
        text += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QChar(u'0'));
    return text + u'Z';
}
