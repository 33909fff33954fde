#pragma once

// Loads a screen's QML with its controller into the application's frame (AppWindow: theme, type),
// offscreen with the software scene graph; finds items by objectName, clicks them, drives them as the
// keyboard and a screen reader do (WindowDriver), and saves the window as a PNG when
// KESTRUN_SCREENSHOTS_DIR is set.

#include "../support/window_driver.h"
#include "app/kestrun_driver_app.h"
#include "ui/stepped_incubation.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

class ScreenHarness : public WindowDriver {
public:
    // `qmlPath` is the file's path inside the Kestrun module, e.g. "screens/update/AppUpdateScreen.qml".
    ScreenHarness(const QString &qmlPath, const QVariantMap &properties, QSize size = {1280, 800}) {
        registerKestrunQmlTypes();
        engine_.setIncubationController(&incubation_);
        engine_.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent frame(&engine_, QUrl(QStringLiteral("qrc:/Kestrun/ui/AppWindow.qml")));
        owned_.reset(qobject_cast<QQuickWindow *>(frame.create()));
        errors_ = frame.errors();
        window_ = owned_.get();
        if (!window_)
            return;
        window_->resize(size);
        // The screen is made inside a focus scope that holds the focus, as the application's Loader
        // makes it; the screen's own first control takes the focus from there.
        QQuickItem *content = window_->property("contentItem").value<QQuickItem *>();
        auto *scope = new QQuickItem(content);
        scope->setFlag(QQuickItem::ItemIsFocusScope);
        QQmlComponent screen(&engine_, QUrl(QStringLiteral("qrc:/Kestrun/") + qmlPath));
        QObject *made = screen.beginCreate(engine_.rootContext());
        root_ = qobject_cast<QQuickItem *>(made);
        if (!root_) {
            errors_ += screen.errors();
            delete made;
            return;
        }
        screen.setInitialProperties(root_, properties);
        root_->setParent(scope);
        root_->setParentItem(scope);
        root_->setFocus(true);
        screen.completeCreate();
        errors_ += screen.errors();
        const auto fill = [this, content, scope] {
            scope->setSize(content->size());
            root_->setSize(content->size());
        };
        QObject::connect(content, &QQuickItem::widthChanged, root_, fill);
        QObject::connect(content, &QQuickItem::heightChanged, root_, fill);
        fill();
        window_->show();
        window_->requestActivate();
        exposed_ = QTest::qWaitForWindowExposed(window_);
        scope->forceActiveFocus();
        // Offscreen no screen reader switches accessibility on; until then controls expose nothing.
        QAccessible::setActive(true);
    }

    // A whole window file (app/Main.qml) instead of one screen: the window made with `properties`,
    // root() its content, where the pages the window's navigation pushes are found too.
    struct WholeWindow {};
    ScreenHarness(WholeWindow, const QString &qmlPath, const QVariantMap &properties, QSize size = {1280, 800}) {
        registerKestrunQmlTypes();
        engine_.setIncubationController(&incubation_);
        engine_.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent frame(&engine_, QUrl(QStringLiteral("qrc:/Kestrun/") + qmlPath));
        owned_.reset(qobject_cast<QQuickWindow *>(frame.createWithInitialProperties(properties)));
        errors_ = frame.errors();
        window_ = owned_.get();
        if (!window_)
            return;
        window_->resize(size);
        root_ = window_->property("contentItem").value<QQuickItem *>();
        wholeWindow_ = true;
        window_->show();
        window_->requestActivate();
        exposed_ = QTest::qWaitForWindowExposed(window_);
        QAccessible::setActive(true);
    }

    bool loaded() const { return window_ && root_ && errors_.isEmpty() && exposed_; }
    QList<QQmlError> errors() const { return errors_; }
    // The screen itself.
    QQuickItem *root() const { return root_; }
    // The locale, style, type and renderer every view test uses; call before the first window.
    static void prepare() {
        prepareKestrunUi();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

private:
    // The application's, so that what is made asynchronously is made as in the application.
    SteppedIncubation incubation_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> owned_; // goes before the engine
    QList<QQmlError> errors_;
    bool exposed_ = false;
};
