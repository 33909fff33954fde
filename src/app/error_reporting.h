#pragma once

#include "platform/http.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Where error reports go, read from a Sentry DSN: scheme://publicKey@host[:port][/path]/projectId.
struct ReportingKey {
    QString publicKey;
    QUrl envelopeUrl; // scheme://host[:port][/path]/api/projectId/envelope/
    QString dsn;

    // None for a key that is no such address.
    static std::optional<ReportingKey> parse(const QString &key);
};

struct ErrorReporterOptions {
    // The file a crash leaves for the next start; empty: "crash_report.json" in the fallback folder.
    QString crashFile;
    HttpLimits limits{std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(30), 1 << 20};
};

// A small client of the Sentry envelope protocol: environment "production", release
// "kestrun-driver@1.0.14+15", no breadcrumbs, no performance traces. A report never carries the
// phone, the client identifier, the position, names or other personal data: it names only what
// failed and where, with such data removed from its text.
//
// Events may be captured on any thread: each is handed to the reporter's thread through a queued
// call, so the network client is used only where it lives. An event identical to the one before it
// is dropped, so a failure that repeats (an update check while offline) is reported once.
class ErrorReporter : public QObject {
    Q_OBJECT
public:
    enum class Level { Error, Fatal };

    // Starts reporting when the trimmed key is not blank and parses; none otherwise (then nothing is
    // started, written or sent). Sends the report a crash left at the last start; its file stays
    // until the service has accepted it, so a start without network does not lose it.
    static std::unique_ptr<ErrorReporter> start(const QString &key, ErrorReporterOptions options = {});
    ~ErrorReporter() override;

    // The running reporter, or none. The reporter lives until the end of `main`.
    static ErrorReporter *instance();

    // Any thread.
    void captureException(const std::exception &error, const QString &where);
    void captureMessage(const QString &text, Level level, const QString &where);

    // Catches Qt's critical and fatal messages, and crashes (a signal handler that writes a
    // minimal report file with async-signal-safe calls only).
    void installHandlers();

    // Completes when every event captured so far has been sent, refused, failed or dropped.
    QCoro::Task<> flush();

    // The envelope of one event, as sent; public for tests.
    QByteArray envelope(const QString &eventId, const QString &type, const QString &value, Level level,
                        const QString &where) const;
    // The text with phones, client identifiers, e-mail addresses, coordinates and URL queries removed.
    static QString scrubbed(const QString &text);
    // The readable name of an error's type ("HttpError", "std::runtime_error"), never a mangled one.
    static QString errorTypeName(const std::exception &error);

    // Writes the crash report for `signal` with async-signal-safe calls; used by the signal handler.
    static void writeCrashReport(int signal);

private:
    struct Event {
        QString type;
        QString value;
        Level level = Level::Error;
        QString where;
        // Removed once the service has accepted the event.
        QString fileToRemove;
        bool sameAs(const Event &other) const {
            // Two crash reports waiting in their files are two crashes, however alike.
            return type == other.type && value == other.value && level == other.level &&
                   where == other.where && fileToRemove == other.fileToRemove;
        }
    };

    ErrorReporter(ReportingKey key, ErrorReporterOptions options);
    void capture(Event event);
    void deliver(const Event &event);
    void settle();
    void sendPendingCrashReport();
    void sendCrashReport(const QString &path);

    ReportingKey key_;
    ErrorReporterOptions options_;
    HttpClient http_;
    std::optional<Event> last_;
    // Events captured and not yet settled; raised on any thread, lowered on the reporter's.
    std::atomic<int> pending_ = 0;

Q_SIGNALS:
    void idle();
};

// Starts an operation nobody waits for; a failure that escapes it is reported (when reporting runs)
// and logged instead of vanishing with the task.
void runReported(QCoro::Task<> task, const char *where);
template <class T> void runReported(QCoro::Task<T> task, const char *where) {
    runReported([](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)),
                where);
}
