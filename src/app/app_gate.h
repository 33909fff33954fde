#pragma once

#include "common/build_settings.h"
#include "models/app_update_info.h"
#include "models/driver_profile.h"
#include "screens/account/account_screen_state.h"
#include "screens/registration/registration_screen_state.h"
#include "screens/search/search_screen_state.h"
#include "screens/update/app_update_screen.h"
#include "services/device_identity.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <qqmlintegration.h>

class AppUpdateService;
class ClientService;
class DriverProfileStore;

// Decides what fills the window (update, loading, registration, search), owns the start-up
// sequence, the update checks, and the operations other screens call back into.
class AppGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(AppUpdateScreenController *updateScreen READ updateScreen NOTIFY screenChanged)
    // The search screen's controller while that screen fills the window; a new one each time it does.
    Q_PROPERTY(SearchScreenState *searchScreen READ searchScreen NOTIFY screenChanged)
    // The registration screen's controller while that screen fills the window.
    Q_PROPERTY(RegistrationScreenState *registrationScreen READ registrationScreen NOTIFY screenChanged)
    Q_PROPERTY(QString clientId READ clientIdText NOTIFY screenChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY screenChanged)
    Q_PROPERTY(LoadFailure loadFailure READ loadFailure NOTIFY screenChanged)

public:
    enum class Screen { Update, Loading, LoadFailed, Registration, Search };
    Q_ENUM(Screen)
    // Why the stored profile could not be used: its file (unreadable or of the wrong form), the
    // machine's identifier, or a stored primary phone without a digit.
    enum class LoadFailure { None, ProfileFile, MachineId, PhoneDigits };
    Q_ENUM(LoadFailure)

    AppGate(DriverProfileStore &profiles, ClientService &client, AppUpdateService &updates,
            DeviceIdentity identity = DeviceIdentity(),
            std::chrono::milliseconds updatePeriod = buildsettings::updateCheckPeriod,
            SearchScreenOptions searchOptions = {}, QObject *parent = nullptr);
    ~AppGate() override;

    // What happens when the gate is first shown: lifecycle observation, the first-launch report,
    // the profile, an update check and the periodic timer. Once only; later calls do nothing.
    void start();
    // Before the window is up: reads the saved copy of the offers on a worker, so the first search
    // screen shows it without waiting for a read of its own. Let go when the start shows another
    // screen.
    void readSavedCopyAhead();

    Screen screen() const;
    AppUpdateScreenController *updateScreen() const { return updateScreen_.get(); }
    SearchScreenState *searchScreen() const { return searchScreen_.get(); }
    RegistrationScreenState *registrationScreen() const { return registrationScreen_.get(); }
    bool gateLoading() const { return gateLoading_; }
    const std::optional<DriverProfile> &gateProfile() const { return gateProfile_; }
    const std::optional<QString> &gateClientId() const { return gateClientId_; }
    QString clientIdText() const { return gateClientId_.value_or(QString()); }
    bool checkingUpdate() const { return checkingUpdate_; }
    const std::optional<AppUpdateInfo> &offeredUpdate() const { return offeredUpdate_; }
    QString loadError() const { return loadError_; }
    // The copy read ahead, until the first search screen has taken it or another screen came first.
    const std::optional<QFuture<std::shared_ptr<const DecodedFeed>>> &copyReadAhead() const {
        return searchOptions_.cargoStore.copyRead;
    }
    LoadFailure loadFailure() const { return loadFailure_; }

    QCoro::Task<> _load();
    // Fails with the check's failure, after the state is settled; the timer, the start and the
    // return to the foreground hand that failure to the error reports.
    QCoro::Task<> _checkForUpdate();
    QCoro::Task<> _completeRegistration(DriverProfile profile, std::optional<QString> verificationToken) {
        return _completeRegistration(this, std::move(profile), std::move(verificationToken));
    }
    // Runs to its end once started, the gate gone or not; only the gate's state waits on `gate`.
    static QCoro::Task<> _completeRegistration(QPointer<AppGate> gate, DriverProfile profile,
                                               std::optional<QString> verificationToken);
    // Answers false (and does nothing) without a registered profile and its identifier; otherwise
    // asks the view to open the account page.
    Q_INVOKABLE bool _openAccount();
    // The controller of a new account page, owned by `owner` (the page; none: the caller): the
    // profile and identifier held now, _deleteAccount, the feedback forwarding and the URL launcher
    // of the search screens. None without a registered profile and its identifier.
    Q_INVOKABLE AccountScreenState *makeAccountScreen(QObject *owner);
    QCoro::Task<> _deleteAccount();
    QCoro::Task<> submitFeedback(int rating, QString category, QString message);
    QCoro::Task<> _installUpdate();

    // After a profile file that exists could not be read: read it again, or start over with the
    // registration (the file is replaced only when that registration completes).
    Q_INVOKABLE void retryLoad();
    Q_INVOKABLE void startOver();

Q_SIGNALS:
    void screenChanged();
    void accountRequested();

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void checkForUpdateUnattended();
    void redraw();

    DriverProfileStore &profiles_;
    ClientService &client_;
    AppUpdateService &updates_;
    DeviceIdentity identity_;
    QTimer updateTimer_;

    bool gateLoading_ = true;
    std::optional<DriverProfile> gateProfile_;
    std::optional<QString> gateClientId_;
    bool checkingUpdate_ = false;
    std::optional<AppUpdateInfo> offeredUpdate_;
    QString loadError_;
    LoadFailure loadFailure_ = LoadFailure::None;
    bool startedOver_ = false;
    bool started_ = false;

    Screen shown_ = Screen::Loading;
    std::unique_ptr<AppUpdateScreenController> updateScreen_;
    // The geolocation and URL launcher in here serve every search screen of the run; the launcher
    // also serves the registration screens.
    SearchScreenOptions searchOptions_;
    std::unique_ptr<SearchScreenState> searchScreen_;
    std::unique_ptr<RegistrationScreenState> registrationScreen_;
};
