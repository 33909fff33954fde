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
        // A progress bar's share in whole percent; none while it runs without one.
        if (type == QAccessible::Value && isProgressBar()) {
            if (item()->property("indeterminate").toBool())
                return {};
            const double from = item()->property("from").toDouble();
            const double to = item()->property("to").toDouble();
            const double value = item()->property("value").toDouble();
            return to > from ? QString::number(qRound((value - from) * 100 / (to - from))) + QStringLiteral(" %")
                             : QString();
        }
        return QAccessibleQuickItem::text(type);
    }

    // Qt Quick gives a progress bar no value interface of its own.
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && isProgressBar())
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleQuickItem::interface_cast(type);
    }
    QVariant currentValue() const override {
        return isProgressBar() ? item()->property("value") : QAccessibleQuickItem::currentValue();
    }
    QVariant maximumValue() const override {
        return isProgressBar() ? item()->property("to") : QAccessibleQuickItem::maximumValue();
    }
    QVariant minimumValue() const override {
        return isProgressBar() ? item()->property("from") : QAccessibleQuickItem::minimumValue();
    }
    void setCurrentValue(const QVariant &value) override {
        if (!isProgressBar()) // shown, not set
            QAccessibleQuickItem::setCurrentValue(value);
    }

private:
    bool isProgressBar() const { return item() && role() == QAccessible::ProgressBar; }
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
