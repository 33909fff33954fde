#pragma once

#include <QString>
#include <stdexcept>

// The few kinds of failure the program knows. Services throw them; controllers catch and show
// their own fixed text.
class KestrunError : public std::runtime_error {
public:
    explicit KestrunError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const noexcept { return message_; }

private:
    QString message_;
};

// An operation asked for at a moment when it cannot run.
class StateError : public KestrunError {
public:
    using KestrunError::KestrunError;
};

// Outside data that does not have the expected form.
class FormatError : public KestrunError {
public:
    using KestrunError::KestrunError;
};

// Text that is not JSON at all (as opposed to JSON of the wrong form).
class JsonSyntaxError : public FormatError {
public:
    using FormatError::FormatError;
};

// A time limit passed.
class TimeoutError : public KestrunError {
public:
    using KestrunError::KestrunError;
};

// A file could not be opened, written or handed to another program.
class FileError : public KestrunError {
public:
    using KestrunError::KestrunError;
};

// A process could not be started.
class ProcessError : public KestrunError {
public:
    using KestrunError::KestrunError;
};

// Something this build does not do.
class UnsupportedOperationError : public KestrunError {
public:
    using KestrunError::KestrunError;
};

// A transfer failed: connection, protocol or status.
class HttpError : public KestrunError {
public:
    HttpError(const QString &message, int status = 0) : KestrunError(message), status_(status) {}
    // The HTTP status, 0 when no response head arrived.
    int status() const noexcept { return status_; }

private:
    int status_;
};
