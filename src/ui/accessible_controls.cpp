#include "ui/accessible_controls.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace {

// Qt Quick's own interface of an item, with the value and the state it leaves out.
class AccessibleControl : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        // The interface may outlive its item (the accessibility cache lets go of it later).
        if (item() && !item()->isEnabled())
            state.disabled = true;
        return state;
    }

    QString text(QAccessible::Text type) const override {
        // The option shown, as the value of a combo box; its name stays the drop-down's label.
        if (type == QAccessible::Value && item() && role() == QAccessible::ComboBox)
            return item()->property("displayText").toString();
        return QAccessibleQuickItem::text(type);
    }
};

// Asked before Qt Quick's own factory (installed later, so tried first), for the same items.
QAccessibleInterface *accessibleControl(const QString &className, QObject *object) {
    if (className != QLatin1String("QQuickItem"))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new AccessibleControl(item);
}

} // namespace

void installAccessibleControls() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleControl);
        return true;
    }();
    Q_UNUSED(installed);
}
