#pragma once

#include <QObject>
#include <qqmlintegration.h>

// A page pushed from its file is made after its controller, which cannot be given the page as its
// owner up front; the view hands it over here, so the controller still goes with the page.
class PageOwner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE void give(QObject *controller, QObject *page);
};
