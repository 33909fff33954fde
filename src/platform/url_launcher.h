#pragma once

#include <QUrl>
#include <qcoro/qcorotask.h>

// Opens addresses with the system's default handler: a browser, a messenger.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Answers whether the address could be handed over; may also fail.
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

// QDesktopServices, which needs the GUI application.
class SystemUrlLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override;
};
