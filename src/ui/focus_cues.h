#pragma once

#include <QObject>
#include <qqmlintegration.h>

// Whether the keyboard is in use, for the focus ring: set by Tab or Shift+Tab, cleared by a press of
// the mouse or a touch. With it the ring shows on Tab even where focus cannot move (a screen with a
// single control keeps it there), and hides again once the pointer is used.
class FocusCues : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool keyboard READ keyboard NOTIFY keyboardChanged)

public:
    explicit FocusCues(QObject *parent = nullptr);
    bool keyboard() const { return keyboard_; }

Q_SIGNALS:
    void keyboardChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setKeyboard(bool keyboard);
    bool keyboard_ = false;
};
