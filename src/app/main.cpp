#include "app/build_settings.h"
#include "app/kestrun_driver_app.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QString::fromLatin1(buildsettings::windowTitle));
    // "Segoe UI" on Windows; elsewhere the font system substitutes a family with Cyrillic.
    QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    KestrunDriverApp app;
    if (!app.show())
        return 1;
    return QGuiApplication::exec();
}
