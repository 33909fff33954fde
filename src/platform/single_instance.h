#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

// Keeps one running copy of the application per application folder, so that no two copies write
// the same files. The first copy holds a lock and listens on a local channel; a later start finds
// the lock taken, asks the running copy to come to the front, and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Copies with equal keys exclude each other.
    explicit SingleInstance(QString key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The key of the folder the application keeps its files in (the application folder, or the
    // fallback folder when there is none).
    static QString applicationKey();
    // A short name derived from the folder's path.
    static QString keyForFolder(const QString &folder);

    // True when this is the first copy: it now holds the lock and listens. False when another copy
    // runs: that copy has been asked to come to the front (waiting at most `handover` for it to
    // answer). Touches no file but the lock.
    bool claim(std::chrono::milliseconds handover = std::chrono::seconds(5));

    // The local channel's name.
    QString channelName() const;

Q_SIGNALS:
    // A later start asked this copy to come to the front.
    void activationRequested();

private:
    void _listen();
    void _serve(QLocalSocket *socket);
    bool _handOver(std::chrono::milliseconds limit);

    QString key_;
    class Lock;
    std::unique_ptr<Lock> lock_;
    QLocalServer *server_ = nullptr;
};
