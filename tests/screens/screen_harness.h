#pragma once

// Loads a screen's QML with its controller into an offscreen window (software scene graph), finds
// items by objectName, clicks them, and saves the window as a PNG when KESTRUN_SCREENSHOTS_DIR is set.

#include "app/kestrun_driver_app.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>
#include <memory>

class ScreenHarness {
public:
    // `qmlPath` is the file's path inside the Kestrun module, e.g. "screens/update/AppUpdateScreen.qml".
    ScreenHarness(const QString &qmlPath, const QVariantMap &properties, QSize size = {1280, 800}) {
        registerKestrunQmlTypes();
        view_ = std::make_unique<QQuickView>();
        view_->engine()->addImportPath(QStringLiteral("qrc:/"));
        view_->setInitialProperties(properties);
        view_->setResizeMode(QQuickView::SizeRootObjectToView);
        view_->resize(size);
        view_->setSource(QUrl(QStringLiteral("qrc:/Kestrun/") + qmlPath));
        view_->show();
        QTest::qWaitForWindowExposed(view_.get());
    }

    bool loaded() const { return view_->status() == QQuickView::Ready && view_->rootObject(); }
    QList<QQmlError> errors() const { return view_->errors(); }
    QQuickItem *item(const char *objectName) const {
        return view_->rootObject()->findChild<QQuickItem *>(QLatin1String(objectName));
    }
    // Visible on screen: the item and every parent.
    bool shown(const char *objectName) const {
        QQuickItem *found = item(objectName);
        return found && found->isVisible();
    }
    QString text(const char *objectName) const { return item(objectName)->property("text").toString(); }
    void click(const char *objectName) {
        QQuickItem *target = item(objectName);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void resize(QSize size) {
        view_->resize(size);
        QTest::qWait(50);
    }
    // Saves the window as <dir>/<name>-<width>x<height>.png when KESTRUN_SCREENSHOTS_DIR is set.
    void screenshot(const QString &name) {
        const QString dir = qEnvironmentVariable("KESTRUN_SCREENSHOTS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QTest::qWait(50);
        view_->grabWindow().save(
            QStringLiteral("%1/%2-%3x%4.png").arg(dir, name).arg(view_->width()).arg(view_->height()));
    }

    // The style and renderer every view test uses; call before the first window.
    static void prepare() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
    }

private:
    std::unique_ptr<QQuickView> view_;
};
