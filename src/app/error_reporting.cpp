/*
 * Turns failures into reports for an error-collecting service. ErrorReporter::start parses the
 * key, publishes the reporter in a global that the Qt message hook reads, and resends the crash
 * files an earlier run left behind. A capture from any thread raises a pending count and is queued
 * to the reporter's thread, where deliver drops an event equal to the last one, builds a scrubbed
 * envelope and posts it; settle lowers the count so that flush can wait for idle. Signal handlers
 * and the fatal-message path only write a small JSON file, at a path copied into a fixed buffer
 * when the reporter is constructed.
 */
#include "app/error_reporting.h"

#include "common/build_settings.h"
#include "common/iso_datetime.h"
#include "common/json_values.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QUuid>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>
#include <typeinfo>
#if defined(__GNUC__) || defined(__clang__)
#include <cstdlib>
#include <cxxabi.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcReporting, "kestrun.reporting")

namespace {

// Read by the message handler on any thread.
std::atomic<ErrorReporter *> runningReporter = nullptr;
// The handler installed before ours. onQtMessage calls it first, so earlier logging still happens
// for every message.
QtMessageHandler previousMessageHandler = nullptr;
// This flag is per thread, so one thread delivering a report does not silence reports captured on
// other threads. Both onQtMessage and deliver set it.
thread_local bool reporting = false;

// Filled once at start, so the crash handler needs no allocation.
char crashPath[4096] = {};

// The signals whose default action ends the process. SIGBUS is included only where the platform
// defines it, and installHandlers routes each of them to onCrash.
const int crashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL,
#ifdef SIGBUS
                            SIGBUS
#endif
};

// Restoring the default action and raising the same signal again lets the process end as it would
// have without us, once the report file is on disk.
void onCrash(int signal) {
    ErrorReporter::writeCrashReport(signal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#ifdef Q_OS_WIN
// EXCEPTION_CONTINUE_SEARCH hands the exception on to the system's usual handling. The report is
// written under SIGSEGV, so the next start names it that way.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *) {
    ErrorReporter::writeCrashReport(SIGSEGV);
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

// Only critical and fatal messages are reported. Debug, info and warning messages reach only the
// previous handler.
void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    ErrorReporter *const reporter = runningReporter.load();
    if (reporting || !reporter || (type != QtCriticalMsg && type != QtFatalMsg))
        return;
    if (type == QtFatalMsg) {
        // The process ends right after this: leave the report for the next start.
        const QString file = QString::fromLocal8Bit(crashPath);
        // Uses the same kind/text form that sendCrashReport reads back, with the text scrubbed
        // before it reaches the disk.
        nlohmann::ordered_json report;
        report["kind"] = "fatal message";
        report["text"] = ErrorReporter::scrubbed(message).toStdString();
        // A failed write is swallowed, because the process is ending with nobody left to tell.
        try {
            if (!file.isEmpty())
                writeFileAtomically(file, report.dump()); // whole and on the disk before the abort
        } catch (const std::exception &) {
        }
        return;
    }
    // Reporting may log a critical message itself; that one is not reported again.
    reporting = true;
    // The message's category becomes the event's logger; a message without a category is filed
    // under "qt".
    reporter->captureMessage(message, ErrorReporter::Level::Error,
                             QString::fromLatin1(context.category ? context.category : "qt"));
    reporting = false;
}

// Only the four signals listed here get a name. Any other number reads as, for example, "signal
// 10".
QString signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

std::optional<ReportingKey> ReportingKey::parse(const QString &key) {
    const QUrl dsn(key.trimmed(), QUrl::StrictMode);
    if (!dsn.isValid() || (dsn.scheme() != u"https" && dsn.scheme() != u"http") || dsn.userName().isEmpty() ||
        dsn.host().isEmpty())
        return std::nullopt;
    QString path = dsn.path();
    // The project is whatever follows the last slash. A path ending in "/" has an empty project
    // and is refused. With no slash at all, mid(0) returns the whole path, so the slash < 0 test
    // is what rejects it.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString project = path.mid(slash + 1);
    if (slash < 0 || project.isEmpty())
        return std::nullopt;
    QUrl envelope;
    envelope.setScheme(dsn.scheme());
    envelope.setHost(dsn.host());
    // port() is -1 when the key names no port, so the envelope URL stays without one too.
    envelope.setPort(dsn.port());
    envelope.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    return ReportingKey{dsn.userName(), envelope, key.trimmed()};
}

std::unique_ptr<ErrorReporter> ErrorReporter::start(const QString &key, ErrorReporterOptions options) {
    // A blank key means reporting is off and nothing is logged. Only a key that is not blank but
    // fails to parse gets a warning.
    if (key.trimmed().isEmpty())
        return nullptr;
    std::optional<ReportingKey> parsed = ReportingKey::parse(key);
    if (!parsed) {
        qCWarning(lcReporting) << "The error-reporting key is no valid address; reporting stays off";
        return nullptr;
    }
    if (options.crashFile.isEmpty())
        options.crashFile = apppaths::fallbackFile(QStringLiteral("crash_report.json"));
    std::unique_ptr<ErrorReporter> reporter(new ErrorReporter(std::move(*parsed), std::move(options)));
    // Published before any crash file is sent, so instance() and the Qt hook find it from here on.
    // Handlers still wait for installHandlers.
    runningReporter.store(reporter.get());
    reporter->sendPendingCrashReport();
    return reporter;
}

ErrorReporter::ErrorReporter(ReportingKey key, ErrorReporterOptions options)
    : key_(std::move(key)), options_(std::move(options)) {
    // Encoded once here, because the signal handler may neither allocate nor convert. A path too
    // long to fit with its terminator leaves crashPath unchanged, so no crash file is written.
    const QByteArray path = QFile::encodeName(options_.crashFile);
    if (size_t(path.size()) < sizeof crashPath)
        std::memcpy(crashPath, path.constData(), size_t(path.size()) + 1);
}

// The global is cleared only while it still points here. Destroying a reporter that is no longer
// the running one leaves the current one registered.
ErrorReporter::~ErrorReporter() {
    ErrorReporter *self = this;
    runningReporter.compare_exchange_strong(self, nullptr);
}

ErrorReporter *ErrorReporter::instance() {
    return runningReporter;
}

void ErrorReporter::installHandlers() {
    // The folder is created now because a signal handler can only call open() and cannot create
    // folders.
    QDir().mkpath(QFileInfo(options_.crashFile).absolutePath());
    previousMessageHandler = qInstallMessageHandler(onQtMessage);
    for (const int signal : crashSignals)
        std::signal(signal, onCrash);
#ifdef Q_OS_WIN
    SetUnhandledExceptionFilter(onUnhandledException);
#endif
}

// Builds the JSON by hand. For signal 11 the first loop stores '1','1' in reverse, and the second
// copies them back in order, giving {"kind":"signal","signal":11}. The count stops at 11 digits,
// keeping the text inside its 64 bytes.
void ErrorReporter::writeCrashReport(int signal) {
    if (!crashPath[0])
        return;
    // Only async-signal-safe calls from here on: the process is in an unknown state. An existing
    // file (a fatal message written just before the abort) is kept.
    char text[64] = "{\"kind\":\"signal\",\"signal\":";
    size_t length = std::strlen(text);
    char digits[12];
    int count = 0;
    unsigned value = unsigned(signal);
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value && count < 11);
    while (count)
        text[length++] = digits[--count];
    text[length++] = '}';
#ifdef Q_OS_WIN
    const int fd = _open(crashPath, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
        _write(fd, text, unsigned(length));
        _close(fd);
    }
#else
    // O_EXCL never replaces an existing file, and mode 0600 leaves the report readable by its
    // owner only.
    const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, text, length);
        ::close(fd);
    }
#endif
}

// Rules run in order, so a URL query is cut before the number rules see it. "52.123456" becomes
// "[number]", and so does "+1 555 0100". The phone rule needs at least seven characters that start
// and end with a digit, so a plain "12345" stays.
QString ErrorReporter::scrubbed(const QString &text) {
    static const std::pair<QRegularExpression, QString> rules[] = {
        {QRegularExpression(QStringLiteral("(\\w+://[^\\s?#]+)\\?[^\\s#]*")), QStringLiteral("\\1?[query]")},
        {QRegularExpression(QStringLiteral("[\\w.+-]+@[\\w-]+(\\.[\\w-]+)+")), QStringLiteral("[email]")},
        {QRegularExpression(QStringLiteral("KESTRUN-(INSTALL-)?[0-9A-Fa-f]{16}")), QStringLiteral("[id]")},
        {QRegularExpression(QStringLiteral("-?\\d{1,3}\\.\\d{3,}")), QStringLiteral("[number]")},
        {QRegularExpression(QStringLiteral("\\+?\\d[\\d\\s().-]{5,}\\d")), QStringLiteral("[number]")},
    };
    QString result = text;
    for (const auto &[pattern, replacement] : rules)
        result.replace(pattern, replacement);
    return result;
}

QByteArray ErrorReporter::envelope(const QString &eventId, const QString &type, const QString &value,
                                   Level level, const QString &where) const {
    // One instant serves both the event's timestamp and the header's sent_at.
    const std::string now = formatIsoUtcMilliseconds(currentInstant()).toStdString();
    nlohmann::ordered_json event;
    event["event_id"] = eventId.toStdString();
    event["timestamp"] = now;
    event["platform"] = "native";
    event["level"] = level == Level::Fatal ? "fatal" : "error";
    event["logger"] = scrubbed(where).toStdString();
    event["release"] = buildsettings::reportRelease;
    event["environment"] = buildsettings::reportEnvironment;
    // The type, value and logger text all pass through scrubbed, so a report carries no raw text.
    event["exception"]["values"] = nlohmann::ordered_json::array(
        {{{"type", scrubbed(type).toStdString()}, {"value", scrubbed(value).toStdString()}}});
#ifdef Q_OS_WIN
    event["contexts"]["os"]["name"] = "Windows";
#else
    event["contexts"]["os"]["name"] = "Linux";
#endif
    event["contexts"]["app"]["app_version"] = buildsettings::appVersion;
    event["contexts"]["app"]["app_build"] = std::to_string(buildsettings::buildNumber);
    // With the replace handler, bytes that are not valid UTF-8 are substituted instead of making
    // dump throw.
    const std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    nlohmann::ordered_json header;
    header["event_id"] = eventId.toStdString();
    header["dsn"] = key_.dsn.toStdString();
    header["sent_at"] = now;
    nlohmann::ordered_json item;
    item["type"] = "event";
    // length is the payload's byte count, which marks where the item ends. Each of the three lines
    // ends with a newline.
    item["length"] = payload.size();
    return QByteArray::fromStdString(header.dump() + '\n' + item.dump() + '\n' + payload + '\n');
}

QString ErrorReporter::errorTypeName(const std::exception &error) {
    const char *name = typeid(error).name();
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    // __cxa_demangle allocates with malloc, hence free. When it fails, the name from typeid is
    // returned as it is.
    char *demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        QString readable = QString::fromLatin1(demangled);
        std::free(demangled);
        return readable;
    }
    std::free(demangled);
    return QString::fromLatin1(name);
#else
    // MSVC's names are readable already, with the kind of type in front ("class HttpError").
    QString readable = QString::fromLatin1(name);
    for (const QLatin1String prefix : {QLatin1String("class "), QLatin1String("struct ")})
        if (readable.startsWith(prefix))
            return readable.mid(prefix.size());
    return readable;
#endif
}

void ErrorReporter::captureException(const std::exception &error, const QString &where) {
    capture({errorTypeName(error), QString::fromUtf8(error.what()), Level::Error, where, {}});
}

void ErrorReporter::captureMessage(const QString &text, Level level, const QString &where) {
    // A fatal message is typed "Crash" and any other message "Error"; this type is what sameAs
    // compares.
    capture(
        {level == Level::Fatal ? QStringLiteral("Crash") : QStringLiteral("Error"), text, level, where, {}});
}

void ErrorReporter::capture(Event event) {
    // Raised before the call is queued, so a flush started right after capture already waits for
    // this event.
    ++pending_;
    // Queued even on the reporter's own thread, so events keep the order in which they were
    // captured whichever thread they come from.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { deliver(event); }, Qt::QueuedConnection);
}

void ErrorReporter::settle() {
    if (--pending_ == 0)
        Q_EMIT idle();
}

void ErrorReporter::deliver(const Event &event) {
    // A critical message logged while this event is handled is not reported in turn.
    const QScopedValueRollback<bool> quiet(reporting, true);
    // Only the directly preceding event is compared, so A, B, A are all sent. A dropped event
    // still settles its count.
    if (last_ && last_->sameAs(event)) {
        settle();
        return;
    }
    // last_ is set before the send finishes, so a repeat that arrives while the first send is in
    // flight is dropped too.
    last_ = event;
    const QByteArray body = envelope(QUuid::createUuid().toString(QUuid::Id128), event.type, event.value,
                                     event.level, event.where);
    // The coroutine outlives this call. The QPointer lets it skip settle when the reporter is
    // already gone.
    [](QPointer<ErrorReporter> self, QByteArray body, QString fileToRemove) -> QCoro::Task<> {
        try {
            const QByteArray auth = "Sentry sentry_version=7, sentry_client=kestrun-driver/" +
                                    QByteArray(buildsettings::appVersion) +
                                    ", sentry_key=" + self->key_.publicKey.toUtf8();
            QList<std::pair<QByteArray, QByteArray>> headers;
            headers.append({QByteArray("X-Sentry-Auth"), auth});
            const HttpResponse response =
                co_await self->http_.post(self->key_.envelopeUrl, body, "application/x-sentry-envelope",
                                          self->options_.limits, headers);
            // Only an accepted crash report removes its file. A refusal or a network error leaves
            // the file for the next start.
            if (response.isSuccess()) {
                if (!fileToRemove.isEmpty())
                    QFile::remove(fileToRemove);
            } else {
                qCInfo(lcReporting) << "Report refused with status" << response.status;
            }
        } catch (const std::exception &error) {
            qCInfo(lcReporting) << "Report not sent:" << error.what();
        }
        if (self)
            self->settle();
    }(this, body, event.fileToRemove);
}

// Completes at once when nothing is pending. Otherwise it waits for the idle signal that settle
// emits when the count reaches zero.
QCoro::Task<> ErrorReporter::flush() {
    if (pending_ > 0)
        co_await qCoro(this, &ErrorReporter::idle);
}

// A crash report waits under a name of its own until the service accepts it, so the crash file's
// name is free again for a crash of this run (the signal handler never overwrites a file).
void ErrorReporter::sendPendingCrashReport() {
    // The current crash file is first moved aside, for example to crash_report.json.<ms>.pending.
    // Then every waiting file is sent.
    const QFileInfo crashFile(options_.crashFile);
    if (crashFile.exists()) {
        // Two starts within one millisecond would pick the same name, and rename never overwrites.
        qint64 stamp = QDateTime::currentMSecsSinceEpoch();
        QString waiting;
        do
            waiting = QStringLiteral("%1.%2.pending").arg(options_.crashFile).arg(stamp++);
        while (QFile::exists(waiting));
        if (!QFile::rename(options_.crashFile, waiting))
            qCInfo(lcReporting) << "A crash report could not be set aside";
    }
    QDir folder = crashFile.absoluteDir();
    // Sorted by name, so with stamps of equal length the oldest files come first and takeFirst
    // drops the oldest.
    QFileInfoList waiting =
        folder.entryInfoList({crashFile.fileName() + QStringLiteral(".*.pending")}, QDir::Files, QDir::Name);
    // A machine that never reaches the service keeps only its latest reports.
    constexpr qsizetype kept = 8;
    // With 10 files waiting, the first 2 by name are deleted unsent and the other 8 are sent.
    while (waiting.size() > kept)
        QFile::remove(waiting.takeFirst().absoluteFilePath());
    for (const QFileInfo &report : waiting)
        sendCrashReport(report.absoluteFilePath());
}

void ErrorReporter::sendCrashReport(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Reads at most 64 KiB. A file that cannot be opened is neither sent nor removed.
    const QByteArray bytes = file.read(64 * 1024);
    file.close();
    QString value = QStringLiteral("The application ended unexpectedly");
    try {
        // A file that does not parse keeps the generic text. It is still sent, and removed once
        // the service accepts it.
        const auto report = jsonvalues::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (report.value("kind", "") == "signal")
            value = QStringLiteral("Crash: %1").arg(signalName(report.value("signal", 0)));
        else if (report.value("kind", "") == "fatal message")
            value = QStringLiteral("Fatal: ") + QString::fromStdString(report.value("text", ""));
    } catch (const std::exception &) {
    }
    // The path travels with the event as fileToRemove, which also keeps two identical crashes from
    // being merged.
    capture({QStringLiteral("Crash"), value, Level::Fatal, QStringLiteral("previous run"), path});
}

void runReported(QCoro::Task<> task, const char *where) {
    // The wrapper starts at once and runs to its end on its own. Only std::exception is caught; it
    // is logged with `where` and reported when a reporter runs. `where` is read after the task
    // resumes, so it must outlive the task.
    [](QCoro::Task<> task, const char *where) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            qCWarning(lcReporting) << where << "failed:" << error.what();
            if (ErrorReporter *reporter = ErrorReporter::instance())
                reporter->captureException(error, QString::fromLatin1(where));
        }
    }(std::move(task), where);
}
