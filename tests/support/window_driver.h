#pragma once

// Drives a Qt Quick window as a user does: finds items by objectName, clicks them, types, presses
// keys, runs a control's accessibility action as a screen reader does, and saves the window as a PNG
// when KESTRUN_SCREENSHOTS_DIR is set. The view tests' harness and the end-to-end tests share it.

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// Fails the test with the text when the text is not empty: for the harness's checks that answer a
// problem, e.g. KESTRUN_VERIFY_NO_PROBLEM(screen.pressByAccessibility("installButton")).
#define KESTRUN_VERIFY_NO_PROBLEM(problem)                                                                   \
    do {                                                                                                     \
        const QString found_ = (problem);                                                                    \
        QVERIFY2(found_.isEmpty(), qPrintable(found_));                                                      \
    } while (false)

class WindowDriver {
public:
    // `root` is the screen (or, for a whole window, its content item); the window is not owned.
    WindowDriver(QQuickWindow *window = nullptr, QQuickItem *root = nullptr, bool wholeWindow = false)
        : window_(window), root_(root), wholeWindow_(wholeWindow) {}
    virtual ~WindowDriver() = default;
    WindowDriver(const WindowDriver &) = delete;
    WindowDriver &operator=(const WindowDriver &) = delete;

    QQuickWindow *window() const { return window_; }
    // By objectName among the screen's children (also one a Repeater made, which is no QObject child
    // of the screen), else anywhere shown in the window: in a dialog or a page pushed onto a
    // navigation stack.
    QQuickItem *item(const char *objectName) const {
        const QString name = QLatin1String(objectName);
        // A whole window holds pages under the one on top: what is shown comes first.
        if (wholeWindow_)
            if (QQuickItem *shown = findItem(window_->contentItem(), name, true))
                return shown;
        if (QQuickItem *child = root_->findChild<QQuickItem *>(name))
            return child;
        if (QQuickItem *made = findItem(root_, name, false))
            return made;
        return findItem(window_->contentItem(), name, true);
    }
    // Visible on screen: the item and every parent.
    bool shown(const char *objectName) const {
        QQuickItem *found = item(objectName);
        return found && found->isVisible();
    }
    QString text(const char *objectName) const { return item(objectName)->property("text").toString(); }
    // The item's rectangle in the window.
    QRectF placed(const char *objectName) const {
        QQuickItem *found = item(objectName);
        return found->mapRectToScene(QRectF(0, 0, found->width(), found->height()));
    }
    void click(const char *objectName) {
        QQuickItem *target = item(objectName);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void resize(QSize size) {
        window_->resize(size);
        QTest::qWait(50);
    }

    // --- Keyboard

    // The objectName of the item holding the keyboard focus, empty when none does.
    QString focused() const {
        QQuickItem *holder = window_->activeFocusItem();
        return holder ? holder->objectName() : QString();
    }
    void pressKey(Qt::Key key) { QTest::keyClick(window_, key); }
    // Types each character as its own key press into the focused control, as the keyboard does
    // (Cyrillic included).
    void typeText(const QString &text) {
        for (const QChar c : text) {
            const auto key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_A;
            QTest::sendKeyEvent(QTest::Press, window_, key, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, window_, key, QString(c), Qt::NoModifier);
        }
    }
    // The controls Tab visits from the one holding the focus, until it comes back to the first.
    QStringList tabChain() {
        QStringList chain{focused()};
        for (int step = 0; step < 50; ++step) {
            pressKey(Qt::Key_Tab);
            if (focused() == chain.first())
                return chain;
            chain.append(focused());
        }
        return chain;
    }
    // Whether the control shows its focus ring (made by FocusRing, which every control carries).
    bool focusRingShown(const char *objectName) const {
        QQuickItem *control = item(objectName);
        const auto rings = control->findChildren<QQuickItem *>(QStringLiteral("focusRing"));
        return rings.size() == 1 && rings.first()->isVisible() && rings.first()->width() > control->width();
    }

    // --- Accessibility

    // Runs the control's accessibility action as a screen reader does (press; toggle for a control
    // whose click emits `toggled`) and answers what went wrong: empty when the control has a name
    // and emitted `signal` exactly once, as a click does.
    QString pressByAccessibility(const char *objectName, const char *signal = "clicked") const {
        QQuickItem *target = item(objectName);
        if (!target)
            return QStringLiteral("%1: no such item").arg(QLatin1String(objectName));
        return pressByAccessibility(target, signal);
    }
    // The same for a control found otherwise, e.g. inside a list's delegate.
    QString pressByAccessibility(QQuickItem *target, const char *signal = "clicked") const {
        const QByteArray name = target->objectName().toUtf8();
        const char *objectName = name.constData();
        QAccessible::setActive(true); // also for controls made since the screen was loaded
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
        if (!accessible)
            return QStringLiteral("%1: no accessible interface").arg(QLatin1String(objectName));
        if (accessible->text(QAccessible::Name).trimmed().isEmpty())
            return QStringLiteral("%1: no accessible name").arg(QLatin1String(objectName));
        const QString action = qstrcmp(signal, "toggled") == 0 ? QAccessibleActionInterface::toggleAction()
                                                               : QAccessibleActionInterface::pressAction();
        QAccessibleActionInterface *actions = accessible->actionInterface();
        if (!actions || !actions->actionNames().contains(action))
            return QStringLiteral("%1: offers no %2 action").arg(QLatin1String(objectName), action);
        const QMetaMethod emitted = signalNamed(target, signal);
        if (!emitted.isValid())
            return QStringLiteral("%1: has no signal %2")
                .arg(QLatin1String(objectName), QLatin1String(signal));
        QSignalSpy spy(target, emitted);
        actions->doAction(action);
        if (spy.count() != 1)
            return QStringLiteral("%1: the %2 action emitted %3 %4 signals, a click emits one")
                .arg(QLatin1String(objectName), action)
                .arg(spy.count())
                .arg(QLatin1String(signal));
        return {};
    }

    // Walks the window's accessible tree and names every shown control, icon or progress indicator
    // without an accessible name; empty when there is none.
    QString unnamedControls() const {
        QAccessible::setActive(true);
        QStringList found;
        walk(QAccessible::queryAccessibleInterface(window_), found);
        return found.join(u", ");
    }

    // Walks the window's accessible tree and names every shown control that tells a screen reader
    // something other than the screen does: a drop-down whose chosen option, or a text field (also a
    // read-only one) whose text, is not its accessible value; a control that is disabled on screen
    // but reported enabled, or the reverse. Empty when there is none.
    QString unexposedValues() const {
        QAccessible::setActive(true);
        QStringList found;
        walkValues(QAccessible::queryAccessibleInterface(window_), found);
        return found.join(u"; ");
    }

    // Gives the control the keyboard focus and presses `key` (Return or Enter) on it, as a user does
    // on Windows, where every button takes them as a click; answers what went wrong: empty when
    // `signal` was emitted exactly once, as a click emits it.
    QString pressByKey(const char *objectName, Qt::Key key, const char *signal = "clicked") const {
        QQuickItem *target = item(objectName);
        if (!target)
            return QStringLiteral("%1: no such item").arg(QLatin1String(objectName));
        return pressByKey(target, key, signal);
    }
    QString pressByKey(QQuickItem *target, Qt::Key key, const char *signal = "clicked") const {
        const QString name = target->objectName();
        const QMetaMethod emitted = signalNamed(target, signal);
        if (!emitted.isValid())
            return QStringLiteral("%1: has no signal %2").arg(name, QLatin1String(signal));
        target->forceActiveFocus(Qt::TabFocusReason);
        if (!target->hasActiveFocus())
            return QStringLiteral("%1: takes no keyboard focus").arg(name);
        QSignalSpy spy(target, emitted);
        QTest::keyClick(window_, key);
        if (spy.count() != 1)
            return QStringLiteral("%1: %2 emitted %3 %4 signals, a click emits one")
                .arg(name, QKeySequence(key).toString())
                .arg(spy.count())
                .arg(QLatin1String(signal));
        return {};
    }

    // --- Screenshots

    // Saves the window as <dir>/<name>-<width>x<height>.png when KESTRUN_SCREENSHOTS_DIR is set, once
    // the style's transitions (a spinner fading in, a ripple) have ended. `name` may lead into a
    // subfolder ("tour/01-registration").
    void screenshot(const QString &name) {
        const QString dir = qEnvironmentVariable("KESTRUN_SCREENSHOTS_DIR");
        if (dir.isEmpty())
            return;
        const QString file =
            QStringLiteral("%1/%2-%3x%4.png").arg(dir, name).arg(window_->width()).arg(window_->height());
        QDir().mkpath(QFileInfo(file).path());
        settle();
        window_->grabWindow().save(file);
    }

protected:
    // Waits until two frames a tenth of a second apart are the same. A spinner turns for ever, so
    // the wait ends after two seconds at the latest, well after every transition of the style.
    void settle() {
        QTest::qWait(300);
        QImage previous = window_->grabWindow();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 1700) {
            QTest::qWait(100);
            QImage next = window_->grabWindow();
            if (next == previous)
                return;
            previous = std::move(next);
        }
    }

    static QMetaMethod signalNamed(const QObject *target, const char *signal) {
        QMetaMethod found;
        const QMetaObject *type = target->metaObject();
        for (int i = 0; i < type->methodCount(); ++i)
            if (type->method(i).methodType() == QMetaMethod::Signal && type->method(i).name() == signal)
                found = type->method(i);
        return found;
    }

    // The first item of that name under `from`, in the visual tree; `shownOnly` skips hidden ones.
    static QQuickItem *findItem(QQuickItem *from, const QString &name, bool shownOnly) {
        for (QQuickItem *child : from->childItems()) {
            if (shownOnly && !child->isVisible())
                continue;
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = findItem(child, name, shownOnly))
                return found;
        }
        return nullptr;
    }

    static void walk(QAccessibleInterface *node, QStringList &found) {
        if (!node)
            return;
        static const QList<QAccessible::Role> mustBeNamed = {
            QAccessible::Button,     QAccessible::CheckBox,       QAccessible::RadioButton,
            QAccessible::ComboBox,   QAccessible::EditableText,   QAccessible::SpinBox,
            QAccessible::Slider,     QAccessible::Dial,           QAccessible::ScrollBar,
            QAccessible::Link,       QAccessible::PageTab,        QAccessible::MenuItem,
            QAccessible::ButtonMenu, QAccessible::ButtonDropDown, QAccessible::Graphic,
            QAccessible::Indicator,  QAccessible::ProgressBar,    QAccessible::Animation,
        };
        if (!node->state().invisible && mustBeNamed.contains(node->role()) &&
            node->text(QAccessible::Name).trimmed().isEmpty()) {
            const QObject *object = node->object();
            found.append(QStringLiteral("%1 (role %2)")
                             .arg(object ? (object->objectName().isEmpty()
                                                ? QString::fromLatin1(object->metaObject()->className())
                                                : object->objectName())
                                         : QStringLiteral("?"))
                             .arg(int(node->role())));
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), found);
    }

    static void walkValues(QAccessibleInterface *node, QStringList &found) {
        if (!node)
            return;
        auto *control = qobject_cast<QQuickItem *>(node->object());
        if (control && !node->state().invisible) {
            const QString name = control->objectName().isEmpty()
                                     ? QString::fromLatin1(control->metaObject()->className())
                                     : control->objectName();
            const QString value = node->text(QAccessible::Value);
            QString shown;
            bool hasValue = false;
            if (node->role() == QAccessible::ComboBox) {
                shown = control->property("displayText").toString();
                hasValue = true;
            } else if ((control->inherits("QQuickTextInput") || control->inherits("QQuickTextEdit")) &&
                       !node->text(QAccessible::Name).isEmpty() &&
                       control->property("echoMode").toInt() == 0 /* Normal: a password is not read out */) {
                shown = control->property("text").toString();
                hasValue = true;
            }
            if (hasValue && value != shown)
                found.append(QStringLiteral("%1 shows \"%2\" but its accessible value is \"%3\"")
                                 .arg(name, shown, value));
            static const QList<QAccessible::Role> controls = {
                QAccessible::Button,   QAccessible::CheckBox,     QAccessible::RadioButton,
                QAccessible::ComboBox, QAccessible::EditableText, QAccessible::Link,
                QAccessible::SpinBox,  QAccessible::Slider,       QAccessible::ButtonMenu,
            };
            if (controls.contains(node->role()) && node->state().disabled == control->isEnabled())
                found.append(QStringLiteral("%1 is %2 but reported %3")
                                 .arg(name, QLatin1String(control->isEnabled() ? "enabled" : "disabled"),
                                      QLatin1String(control->isEnabled() ? "disabled" : "enabled")));
        }
        for (int i = 0; i < node->childCount(); ++i)
            walkValues(node->child(i), found);
    }

    QQuickWindow *window_ = nullptr;
    QQuickItem *root_ = nullptr;
    bool wholeWindow_ = false;
};
