/*
 * Watches every event reaching the application through an event filter and keeps one flag: Tab or
 * Shift+Tab sets it, a mouse press or a touch clears it. Other keys leave it as it is.
 */
#include "ui/focus_cues.h"

#include <QCoreApplication>
#include <QKeyEvent>

FocusCues::FocusCues(QObject *parent) : QObject(parent) {
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool FocusCues::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            setKeyboard(true);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        setKeyboard(false);
        break;
    default:
        break;
    }
    // Only watches: the base filter passes every event on to its target.
    return QObject::eventFilter(watched, event);
}

void FocusCues::setKeyboard(bool keyboard) {
    // Emits only on a real change, so repeated Tabs signal once.
    if (keyboard_ == keyboard)
        return;
    keyboard_ = keyboard;
    Q_EMIT keyboardChanged();
}
