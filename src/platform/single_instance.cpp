#include "platform/single_instance.h"

#include "platform/app_paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace std::chrono;

Q_LOGGING_CATEGORY(lcInstance, "kestrun.instance")

namespace {

const QByteArray activationRequest = QByteArrayLiteral("KESTRUN-ACTIVATE\n");
const QByteArray activationAnswer = QByteArrayLiteral("OK\n");
// A client that has not asked within this time is dropped.
constexpr int clientTimeLimitMs = 2000;

enum class LockState { Taken, HeldElsewhere, Unavailable };

} // namespace

// A lock the system releases when its process ends, however it ends: a copy that crashed never
// keeps the next start out. The file itself is left in place; only its lock counts.
class SingleInstance::Lock {
public:
    explicit Lock(const QString &path) {
#ifdef Q_OS_WIN
        handle_ = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        if (handle_ != INVALID_HANDLE_VALUE)
            state_ = LockState::Taken;
        else
            state_ =
                GetLastError() == ERROR_SHARING_VIOLATION ? LockState::HeldElsewhere : LockState::Unavailable;
#else
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            state_ = LockState::Unavailable;
            return;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            state_ = LockState::Taken;
            return;
        }
        state_ = errno == EWOULDBLOCK ? LockState::HeldElsewhere : LockState::Unavailable;
        ::close(fd_);
        fd_ = -1;
#endif
    }
    ~Lock() {
#ifdef Q_OS_WIN
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
#else
        if (fd_ >= 0)
            ::close(fd_);
#endif
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    LockState state() const {
        return state_;
    }

private:
#ifdef Q_OS_WIN
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    LockState state_ = LockState::Unavailable;
};

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), key_(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::applicationKey() {
    return keyForFolder(apppaths::applicationFolder().value_or(apppaths::fallbackFolder()));
}

QString SingleInstance::keyForFolder(const QString &folder) {
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder));
#ifdef Q_OS_WIN
    path = path.toLower(); // one folder, however its name is cased
#endif
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::channelName() const {
    return QStringLiteral("kestrun-driver-") + key_;
}

bool SingleInstance::claim(milliseconds handover) {
    const QString lockFile = QDir(QDir::tempPath()).filePath(channelName() + QStringLiteral(".lock"));
    const QDeadlineTimer deadline(handover);
    for (;;) {
        lock_ = std::make_unique<Lock>(lockFile);
        switch (lock_->state()) {
        case LockState::Taken:
            // Holding the lock, no running copy can own a channel of this name: one that is there was
            // left by a copy that crashed.
            QLocalServer::removeServer(channelName());
            _listen();
            return true;
        case LockState::HeldElsewhere:
            lock_.reset();
            // A copy that is ending no longer answers but still holds its lock for a moment: try the
            // lock again between tries of the channel, so this start takes over once it is free.
            if (_handOver(
                    std::min(milliseconds(500), milliseconds(std::max<qint64>(0, deadline.remainingTime())))))
                return false;
            if (deadline.hasExpired()) {
                qCWarning(lcInstance) << "The running copy did not answer; this start ends anyway";
                return false;
            }
            continue;
        case LockState::Unavailable:
            break;
        }
        break;
    }
    // No lock can be made (the temporary folder refuses it): the channel alone tells whether a copy runs.
    qCWarning(lcInstance) << "No lock file in" << QDir::tempPath() << "; relying on the channel alone";
    lock_.reset();
    if (_handOver(milliseconds(500)))
        return false;
    _listen();
    return true;
}

void SingleInstance::_listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(channelName())) {
        qCWarning(lcInstance) << "Cannot listen on" << channelName() << ":" << server_->errorString();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_->nextPendingConnection())
            _serve(socket);
    });
}

void SingleInstance::_serve(QLocalSocket *socket) {
    // Any local program of this user may connect: only the exact request counts, and a client that
    // stays silent or sends more is dropped.
    socket->setReadBufferSize(activationRequest.size());
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(clientTimeLimitMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() < activationRequest.size())
            return;
        if (socket->read(activationRequest.size()) != activationRequest) {
            socket->abort();
            return;
        }
        socket->write(activationAnswer);
        socket->disconnectFromServer();
        Q_EMIT activationRequested();
    });
}

bool SingleInstance::_handOver(milliseconds limit) {
#ifdef Q_OS_WIN
    // This start is in the foreground; let the running copy take it.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    const QDeadlineTimer deadline(limit);
    for (;;) {
        // The running copy takes its lock a moment before it listens: try until the time is up.
        QLocalSocket socket;
        socket.connectToServer(channelName());
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(activationRequest);
            QByteArray answer;
            if (socket.waitForBytesWritten(int(deadline.remainingTime())))
                while (answer.size() < activationAnswer.size() &&
                       socket.waitForReadyRead(int(deadline.remainingTime())))
                    answer += socket.read(activationAnswer.size() - answer.size());
            if (answer == activationAnswer)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(std::min<qint64>(100, deadline.remainingTime()));
    }
}
