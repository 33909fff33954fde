#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <string_view>

// An instant with microsecond resolution: QDateTime keeps only milliseconds, and the freshness
// window of the searches is exact to the microsecond.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

Instant currentInstant();

struct IsoDateTime {
    Instant instant;
    // Whether the text carried a zone ("Z" or an offset); a text without one was read as local time.
    bool hasZone = false;
};

// ISO-8601 calendar date, alone or with a time after "T" or a blank: YYYY-MM-DD or YYYYMMDD, then
// hh:mm[:ss[.f]] or hhmm[ss[.f]], then an optional "Z" or offset (±hh, ±hhmm, ±hh:mm). A fraction
// finer than a microsecond is cut. Anything else, including impossible dates, gives none.
std::optional<IsoDateTime> parseIsoDateTime(std::string_view text);
std::optional<IsoDateTime> parseIsoDateTime(const QString &text);

// The instant as a local QDateTime (millisecond resolution).
QDateTime toLocalDateTime(Instant instant);

// ISO-8601 text of a parsed time as it was given: in UTC with "Z" when it carried a zone, in local
// time without a zone when it did not; a fraction only when there is one (to the microsecond).
QString formatIsoDateTime(const IsoDateTime &time);

// The instant in UTC as ISO-8601 text with milliseconds, microseconds when they are not zero, and
// "Z": 2026-12-16T03:04:05.120Z, 2026-12-16T03:04:05.120500Z.
QString formatIsoUtcMilliseconds(Instant instant);
