#include "app/app_gate.h"

#include "app/error_reporting.h"
#include "common/background_release.h"
#include "common/errors.h"
#include "common/startup_trace.h"
#include "platform/url_launcher.h"
#include "screens/update/app_update_screen.h"
#include "services/app_update_service.h"
#include "services/client_service.h"
#include "services/driver_profile_store.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcGate, "kestrun.gate")

AppGate::AppGate(DriverProfileStore &profiles, ClientService &client, AppUpdateService &updates,
                 DeviceIdentity identity, std::chrono::milliseconds updatePeriod,
                 SearchScreenOptions searchOptions, QObject *parent)
    : QObject(parent), profiles_(profiles), client_(client), updates_(updates),
      identity_(std::move(identity)), searchOptions_(std::move(searchOptions)) {
    updateTimer_.setInterval(updatePeriod);
    connect(&updateTimer_, &QTimer::timeout, this, &AppGate::checkForUpdateUnattended);
}

AppGate::~AppGate() = default;

void AppGate::start() {
    if (started_)
        return;
    started_ = true;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &AppGate::onApplicationStateChanged);
    runReported(client_.reportFirstLaunch(), "first-launch report"); // its answer changes nothing here
    _load();
    checkForUpdateUnattended();
    updateTimer_.start();
}

void AppGate::readSavedCopyAhead() {
    if (!started_ && !searchOptions_.cargoStore.copyRead)
        searchOptions_.cargoStore.copyRead = LiveCargoStore::startReadingCopy(searchOptions_.cargoStore);
}

void AppGate::onApplicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive)
        checkForUpdateUnattended();
}

void AppGate::checkForUpdateUnattended() {
    runReported(_checkForUpdate(), "update check");
}

AppGate::Screen AppGate::screen() const {
    if (offeredUpdate_)
        return Screen::Update;
    if (gateLoading_)
        return Screen::Loading;
    if (!loadError_.isEmpty())
        return Screen::LoadFailed;
    if (!gateProfile_ || !gateProfile_->registered())
        return Screen::Registration;
    if (!gateClientId_)
        return Screen::Loading;
    return Screen::Search;
}

void AppGate::redraw() {
    const Screen now = screen();
    std::unique_ptr<AppUpdateScreenController> leaving;
    if (now == Screen::Update) {
        if (!updateScreen_)
            updateScreen_ = std::make_unique<AppUpdateScreenController>(*offeredUpdate_,
                                                                        [this] { return _installUpdate(); });
        else
            updateScreen_->setOffer(*offeredUpdate_);
    } else {
        // The screen that gives way goes with its state; an installation under way finishes unseen.
        leaving = std::move(updateScreen_);
    }
    // The search screen starts afresh each time it fills the window, and goes with all its state
    // (its timer, its loads' effects) when it gives way.
    std::unique_ptr<SearchScreenState> leavingSearch;
    if (now == Screen::Search && !searchScreen_) {
        startupMark("search screen state");
        // The gate has just read the registered profile, so the feed need not wait for the screen's read.
        searchOptions_.firstLoadAtOnce = true;
        searchScreen_ = std::make_unique<SearchScreenState>(
            profiles_, *gateClientId_, [this] { _openAccount(); }, searchOptions_);
        // Only the first screen's store gets the read made ahead; later ones read for themselves.
        searchOptions_.cargoStore.copyRead.reset();
    }
    const bool searchLeaves = now != Screen::Search && searchScreen_;
    // The registration screen likewise: a form half filled before an update was offered is lost.
    std::unique_ptr<RegistrationScreenState> leavingRegistration;
    if (now == Screen::Registration && !registrationScreen_) {
        RegistrationScreenOptions registrationOptions;
        registrationOptions.urlLauncher = searchOptions_.urlLauncher;
        registrationScreen_ = std::make_unique<RegistrationScreenState>(
            client_,
            // The screen may call it after it has closed; the gate's own guard travels with it.
            [gate = QPointer<AppGate>(this)](DriverProfile profile, std::optional<QString> token) {
                return _completeRegistration(gate, std::move(profile), std::move(token));
            },
            registrationOptions);
    }
    const bool registrationLeaves = now != Screen::Registration && registrationScreen_;
    if (now != shown_ || now == Screen::Update) {
        shown_ = now;
        Q_EMIT screenChanged();
        startupMark("gate screen shown");
    }
    // The view that gives way still reads its controller while it is taken down.
    if (searchLeaves)
        leavingSearch = std::move(searchScreen_);
    if (registrationLeaves)
        leavingRegistration = std::move(registrationScreen_);
    // Deleted once the view has let go of them.
    if (leaving)
        leaving.release()->deleteLater();
    if (leavingSearch)
        leavingSearch.release()->deleteLater();
    // Also while its own request is still settling: the completion it awaited is what got here.
    if (leavingRegistration)
        leavingRegistration.release()->deleteLater();
}

QCoro::Task<> AppGate::_load() {
    const QPointer<AppGate> self(this);
    std::optional<DriverProfile> profile;
    std::optional<QString> clientId;
    QString error;
    LoadFailure failure = LoadFailure::None;
    try {
        profile = co_await profiles_.load();
    } catch (const KestrunError &problem) {
        qCWarning(lcGate) << "Profile not readable:" << problem.message();
        error = problem.message();
        failure = LoadFailure::ProfileFile;
    }
    startupMark("gate profile read");
    if (!self)
        co_return;
    if (profile && profile->registered()) {
        try {
            clientId = co_await identity_.clientId(profile->primaryPhone());
        } catch (const KestrunError &problem) {
            qCWarning(lcGate) << "No client identifier for the profile:" << problem.message();
            error = problem.message();
            // The device identity names its two failures with fixed texts.
            failure =
                problem.message() == u"phone_unavailable" ? LoadFailure::PhoneDigits : LoadFailure::MachineId;
        }
    }
    if (!self)
        co_return;
    gateProfile_ = profile;
    gateClientId_ = clientId;
    loadError_ = startedOver_ ? QString() : error;
    loadFailure_ = startedOver_ ? LoadFailure::None : failure;
    gateLoading_ = false;
    redraw();
    // Another screen than the search screen came first: the copy read ahead is of no use now.
    if (searchOptions_.cargoStore.copyRead)
        releaseInBackground(*std::exchange(searchOptions_.cargoStore.copyRead, std::nullopt));
}

void AppGate::retryLoad() {
    loadError_.clear();
    loadFailure_ = LoadFailure::None;
    gateLoading_ = true;
    redraw();
    _load();
}

void AppGate::startOver() {
    startedOver_ = true;
    loadError_.clear();
    loadFailure_ = LoadFailure::None;
    gateProfile_.reset();
    gateClientId_.reset();
    redraw();
}

QCoro::Task<> AppGate::_checkForUpdate() {
    if (checkingUpdate_)
        co_return;
    checkingUpdate_ = true;
    const QPointer<AppGate> self(this);
    std::exception_ptr failure;
    try {
        std::optional<AppUpdateInfo> answer = co_await updates_.check();
        if (self) {
            offeredUpdate_ = std::move(answer);
            redraw();
        }
    } catch (...) {
        // A failed check keeps the offer held before; the next check tries again.
        failure = std::current_exception();
    }
    if (self)
        checkingUpdate_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AppGate::_completeRegistration(QPointer<AppGate> gate, DriverProfile profile,
                                             std::optional<QString> verificationToken) {
    if (!gate)
        co_return;
    // The services live as long as the application; a gate discarded meanwhile lets the
    // registration finish and only its own state goes untouched.
    ClientService &client = gate->client_;
    DriverProfileStore &profiles = gate->profiles_;
    const DeviceIdentity identity = gate->identity_;
    co_await client.registerVerified(profile, verificationToken);
    co_await profiles.save(profile);
    const QString clientId = co_await identity.clientId(profile.primaryPhone());
    if (!gate)
        co_return;
    gate->startedOver_ = false;
    gate->gateProfile_ = std::move(profile);
    gate->gateClientId_ = clientId;
    gate->redraw();
}

bool AppGate::_openAccount() {
    if (!gateProfile_ || !gateClientId_)
        return false;
    Q_EMIT accountRequested();
    return true;
}

AccountScreenState *AppGate::makeAccountScreen(QObject *owner) {
    if (!gateProfile_ || !gateClientId_)
        return nullptr;
    std::shared_ptr<UrlLauncher> launcher = searchOptions_.urlLauncher;
    if (!launcher)
        launcher = std::make_shared<SystemUrlLauncher>();
    // The actions hand back the gate's own tasks: the gate outlives every page.
    auto *account = new AccountScreenState(
        *gateProfile_, *gateClientId_, [this] { return _deleteAccount(); },
        [this](int rating, QString category, QString message) {
            return submitFeedback(rating, std::move(category), std::move(message));
        },
        std::move(launcher), owner);
    QQmlEngine::setObjectOwnership(account, QQmlEngine::CppOwnership);
    return account;
}

QCoro::Task<> AppGate::_deleteAccount() {
    if (!gateProfile_)
        co_return;
    const QPointer<AppGate> self(this);
    co_await client_.deleteAccount(*gateProfile_);
    co_await profiles_.clear();
    if (!self)
        co_return;
    gateProfile_.reset();
    gateClientId_.reset();
    redraw();
}

QCoro::Task<> AppGate::submitFeedback(int rating, QString category, QString message) {
    if (!gateProfile_)
        co_return;
    co_await client_.submitFeedback(*gateProfile_, rating, category, message);
}

QCoro::Task<> AppGate::_installUpdate() {
    if (!offeredUpdate_)
        co_return;
    co_await updates_.install(*offeredUpdate_);
}
