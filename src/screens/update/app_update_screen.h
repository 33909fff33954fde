#pragma once

#include "models/app_update_info.h"

#include <QObject>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>
#include <qqmlintegration.h>

// The update screen: offers the announced update and installs it with one button.
class AppUpdateScreenController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppUpdateScreenController)
    QML_UNCREATABLE("made by the gate")
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY offerChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY offerChanged)
    Q_PROPERTY(bool showNotes READ showNotes NOTIFY offerChanged)
    Q_PROPERTY(QString busyText READ busyText NOTIFY offerChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool started READ started NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)

public:
    using InstallAction = std::function<QCoro::Task<>()>;

    AppUpdateScreenController(AppUpdateInfo offer, InstallAction onInstall, QObject *parent = nullptr);

    // A newer check may replace the offer; the screen's own state stays.
    void setOffer(AppUpdateInfo offer);
    const AppUpdateInfo &offer() const { return offer_; }

    QString versionLine() const;
    QString notes() const { return offer_.notes; }
    bool showNotes() const { return !offer_.notes.trimmed().isEmpty(); }
    QString busyText() const;
    bool busy() const { return busy_; }
    bool started() const { return started_; }
    QString message() const { return message_; }

    // The install button's action; does nothing while an installation runs.
    Q_INVOKABLE void install();
    QCoro::Task<> _install();

Q_SIGNALS:
    void offerChanged();
    void stateChanged();

private:
    AppUpdateInfo offer_;
    InstallAction onInstall_;
    bool busy_ = false;
    bool started_ = false;
    QString message_;
};
