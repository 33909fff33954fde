#pragma once

#include <QObject>
#include <QUrl>
#include <memory>
#include <qcoro/qcorotask.h>
#include <qqmlintegration.h>

class UrlLauncher;

// The card that invites the user to rate the application on its store page. One attempt at a time;
// every failure ends in one message.
class AppReviewCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the account screen")
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

public:
    static constexpr auto failedMessage =
        u"Не удалось открыть Google Play. Проверьте подключение и попробуйте ещё раз.";

    explicit AppReviewCardState(std::shared_ptr<UrlLauncher> launcher, QObject *parent = nullptr);
    ~AppReviewCardState() override;

    // The card's button.
    Q_INVOKABLE void open();
    QCoro::Task<> _open();
    // The card is no longer shown: an attempt under way ends without effect.
    void leave() { left_ = true; }

    bool opening() const { return opening_; }
    // The application's page on the Google Play store.
    static QUrl storePage();

Q_SIGNALS:
    void openingChanged();
    // Show this text at the bottom of the window for 4 seconds.
    void transientMessage(const QString &text);

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<UrlLauncher> launcher_;
    bool opening_ = false;
    bool left_ = false;
};
