#pragma once

#include "common/build_settings.h"
#include "common/iso_datetime.h"
#include "common/pending_answer.h"
#include "models/city.h"
#include "models/driver_profile.h"
#include "screens/search/cargo_match_model.h"
#include "screens/search/number_field.h"
#include "services/cargo_search.h"
#include "services/live_cargo_store.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <qqmlintegration.h>
#include <utility>
#include <vector>

class DriverProfileStore;
class Geolocation;
class UrlLauncher;

struct SearchScreenOptions {
    // The screen's own feed loader; the defaults reach the service.
    LiveCargoStoreOptions cargoStore;
    // None: the platform's own (Qt Positioning, the system's URL handler).
    std::shared_ptr<Geolocation> geolocation;
    std::shared_ptr<UrlLauncher> urlLauncher;
    std::chrono::milliseconds reloadPeriod = buildsettings::feedReloadPeriod;
    std::chrono::milliseconds positionTimeLimit = std::chrono::seconds(20);
    std::function<Instant()> clock = currentInstant;
    // The profile was just read (by the gate), so the screen's own read will find it: the first load
    // starts with the state, while the view is built, instead of after that read.
    bool firstLoadAtOnce = false;
};

// The main screen's state: the feed loaded after the first frame and every 300 seconds, the form
// filled from the stored profile, the route search (which saves the truck into the profile), the
// offers near the machine with the driver's consent, and the reports of bad offers.
//
// The view calls start() when it is created and firstFrameShown() once its first frame is drawn
// (that reads the profile and loads the feed, so the window appears before any of that work; with
// firstLoadAtOnce the load has started already, with the state). It
// binds the editable texts both ways, shows the state, answers locationConsentRequested with
// answerLocationConsent and reportReasonRequested with answerReportReason, and shows each
// transientMessage for 4 seconds. Destroying the controller ends the screen: the timer stops and
// every operation still under way ends without touching anything.
class SearchScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the gate")

    // The form's editable texts.
    Q_PROPERTY(
        QString nameController READ nameController WRITE setNameController NOTIFY nameControllerChanged)
    Q_PROPERTY(QString pickupRadiusController READ pickupRadiusController WRITE setPickupRadiusController
                   NOTIFY pickupRadiusControllerChanged)
    Q_PROPERTY(QString deliveryRadiusController READ deliveryRadiusController WRITE
                   setDeliveryRadiusController NOTIFY deliveryRadiusControllerChanged)
    Q_PROPERTY(QString payloadController READ payloadController WRITE setPayloadController NOTIFY
                   payloadControllerChanged)
    Q_PROPERTY(QString volumeController READ volumeController WRITE setVolumeController NOTIFY
                   volumeControllerChanged)
    // Each number field's message from the last validation; empty when it was valid.
    Q_PROPERTY(QString pickupRadiusError READ pickupRadiusError NOTIFY stateChanged)
    Q_PROPERTY(QString deliveryRadiusError READ deliveryRadiusError NOTIFY stateChanged)
    Q_PROPERTY(QString payloadError READ payloadError NOTIFY stateChanged)
    Q_PROPERTY(QString volumeError READ volumeError NOTIFY stateChanged)

    // The choices; a city is a directory key, empty for none.
    Q_PROPERTY(QString pickupCountry READ pickupCountry NOTIFY stateChanged)
    Q_PROPERTY(QString pickupCity READ pickupCityKey NOTIFY stateChanged)
    Q_PROPERTY(QString deliveryCountry READ deliveryCountry NOTIFY stateChanged)
    Q_PROPERTY(QString deliveryCity READ deliveryCityKey NOTIFY stateChanged)
    Q_PROPERTY(QString vehicleType READ vehicleType NOTIFY stateChanged)

    Q_PROPERTY(CargoMatchModel *matches READ matchModel CONSTANT)
    Q_PROPERTY(QVariantList vehicleTypeCounts READ vehicleTypeCountList NOTIFY stateChanged)
    Q_PROPERTY(bool loadingCargoes READ loadingCargoes NOTIFY stateChanged)
    // A feed load under way (also while the saved copy is shown at start), and its share of the
    // announced pages read: -1 until the first page answers.
    Q_PROPERTY(bool feedLoadRunning READ feedLoadRunning NOTIFY loadProgressChanged)
    Q_PROPERTY(double loadProgress READ loadProgress NOTIFY loadProgressChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY stateChanged)
    // Invalid when the offers held carry no time.
    Q_PROPERTY(QDateTime updatedAt READ updatedAtValue NOTIFY stateChanged)
    Q_PROPERTY(bool fromCache READ fromCache NOTIFY stateChanged)
    Q_PROPERTY(QString greetingName READ greetingName NOTIFY stateChanged)
    Q_PROPERTY(bool locating READ locating NOTIFY stateChanged)
    Q_PROPERTY(bool nearbyShown READ nearbyShown NOTIFY stateChanged)
    // Empty: no location card.
    Q_PROPERTY(QString locationMessage READ locationMessageText NOTIFY stateChanged)
    // Whether the nearby button and the location card exist: a profile in the role "Водитель".
    Q_PROPERTY(bool nearbyAvailable READ nearbyAvailable NOTIFY stateChanged)

    // Texts the state decides.
    Q_PROPERTY(QString statusChipText READ statusChipText NOTIFY stateChanged)
    Q_PROPERTY(QString dateLineText READ dateLineText NOTIFY stateChanged)
    Q_PROPERTY(QString nearbyButtonText READ nearbyButtonText NOTIFY stateChanged)
    Q_PROPERTY(bool nearbyButtonEnabled READ nearbyButtonEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString greetingText READ greetingText NOTIFY stateChanged)
    Q_PROPERTY(QString countLineText READ countLineText NOTIFY stateChanged)
    Q_PROPERTY(QString emptyResultText READ emptyResultText NOTIFY stateChanged)

    Q_PROPERTY(QStringList vehicleTypeOptions READ vehicleTypeOptions CONSTANT)
    // "Любая страна" first, then countries().
    Q_PROPERTY(QStringList countryOptions READ countryOptions CONSTANT)
    Q_PROPERTY(QStringList reportReasons READ reportReasons CONSTANT)
    // "Сортировка": the order of the matches shown, one of sortOptions; "Как нашлось" at start.
    Q_PROPERTY(QStringList sortOptions READ sortOptions CONSTANT)
    Q_PROPERTY(QString sortOption READ sortOption NOTIFY stateChanged)
    // The back-haul view: the offers near one offer's destination, in place of the list.
    Q_PROPERTY(bool backhaulShown READ backhaulShown NOTIFY stateChanged)
    Q_PROPERTY(QString backhaulTitle READ backhaulTitle NOTIFY stateChanged)

public:
    enum class ConsentAnswer { Yes, No, Dismissed };
    Q_ENUM(ConsentAnswer)

    using OpenAccountAction = std::function<void()>;

    SearchScreenState(DriverProfileStore &profileStore, const QString &clientId,
                      OpenAccountAction openAccount, SearchScreenOptions options = {},
                      QObject *parent = nullptr);
    ~SearchScreenState() override;

    // The screen is shown: starts the reload timer. Once only.
    Q_INVOKABLE void start();
    // The first frame is drawn: reads the profile, then loads the feed. Once only.
    Q_INVOKABLE void firstFrameShown();

    // The "НАЙТИ ГРУЗ" button.
    Q_INVOKABLE void search();
    // F5 and Ctrl+R: a reload at once, as the timer's; nothing while a load runs.
    Q_INVOKABLE void reloadNow();
    // The nearby button and the location card's refresh control; nothing without a held profile.
    Q_INVOKABLE void suggestNearby();
    // A card's report button and a click on the card, by row of `matches`.
    Q_INVOKABLE void reportCargo(int row);
    Q_INVOKABLE void openSource(int row);
    Q_INVOKABLE void openAccount();
    // A card's "Обратный груз": the nearby matching at the offer's destination, with the truck of a
    // driver's profile (the form's for other profiles), over the offers held, the offer left out.
    Q_INVOKABLE void showBackhaul(int row);
    // "Вернуться к списку": the list as it was before the back-haul.
    Q_INVOKABLE void endBackhaul();
    Q_INVOKABLE void chooseSort(const QString &option);

    Q_INVOKABLE void answerLocationConsent(ConsentAnswer answer);
    // One of reportReasons(), or empty for "Отмена" and a dialog closed otherwise.
    Q_INVOKABLE void answerReportReason(const QString &reason);

    // The form's change handlers, each one state change; a new country also clears its side's city.
    Q_INVOKABLE void choosePickupCountry(const QString &country);
    Q_INVOKABLE void choosePickupCity(const QString &key);
    Q_INVOKABLE void chooseDeliveryCountry(const QString &country);
    Q_INVOKABLE void chooseDeliveryCity(const QString &key);
    Q_INVOKABLE void chooseVehicleType(const QString &type);

    // The cities offered for a country, as [{key, name}] sorted by name.
    Q_INVOKABLE QVariantList cityOptions(const QString &country) const;

    // The distinct countries of the city directory, sorted by UTF-16 code units.
    static const QStringList &countries();
    // The directory's entries in that country, sorted by city name the same way; the key is what the
    // route search gets.
    static std::vector<CityDirectory::Entry> citiesFor(const QString &country);
    // Whole numbers without a fraction (22), others as the shortest text that reads back (22.5).
    static QString _formatNumber(double value);

    // The steps, for the view's actions above and for tests.
    QCoro::Task<> _loadProfile();
    QCoro::Task<> _reloadCargoes();
    // `ahead`: a route search made beforehand, on the offers held now; used when the form still asks
    // for its criteria.
    QCoro::Task<> _search(bool saveProfile = true, std::optional<RouteSearch> ahead = std::nullopt);
    // `loadTicket`: set by a load's follow-up; a later load's suggestion supersedes it while it
    // waits on the consent dialog.
    QCoro::Task<> _suggestNearby(DriverProfile profile, quint64 loadTicket = 0);
    // `forLoad`: asked by a load's follow-up, which at start takes the answer already given.
    QCoro::Task<bool> _confirmLocationUse(bool forLoad = false);
    QCoro::Task<> _reportCargo(CargoPtr cargo);
    QCoro::Task<> _openSource(QString sourceUrl);

    // Validates every number field at once; each keeps its message until the next validation.
    bool validateForm();

    QString nameController() const { return nameController_; }
    QString pickupRadiusController() const { return pickupRadiusController_; }
    QString deliveryRadiusController() const { return deliveryRadiusController_; }
    QString payloadController() const { return payloadController_; }
    QString volumeController() const { return volumeController_; }
    void setNameController(const QString &text);
    void setPickupRadiusController(const QString &text);
    void setDeliveryRadiusController(const QString &text);
    void setPayloadController(const QString &text);
    void setVolumeController(const QString &text);
    QString pickupRadiusError() const { return pickupRadiusError_; }
    QString deliveryRadiusError() const { return deliveryRadiusError_; }
    QString payloadError() const { return payloadError_; }
    QString volumeError() const { return volumeError_; }

    QString pickupCountry() const { return pickupCountry_; }
    const std::optional<QString> &pickupCity() const { return pickupCity_; }
    QString pickupCityKey() const { return pickupCity_.value_or(QString()); }
    QString deliveryCountry() const { return deliveryCountry_; }
    const std::optional<QString> &deliveryCity() const { return deliveryCity_; }
    QString deliveryCityKey() const { return deliveryCity_.value_or(QString()); }
    QString vehicleType() const { return vehicleType_; }

    const CargoList &cargoes() const { return cargoes_; }
    CargoMatchModel *matchModel() { return &matches_; }
    const CargoMatchList &matches() const { return matches_.matches(); }
    const std::vector<std::pair<QString, int>> &vehicleTypeCounts() const { return vehicleTypeCounts_; }
    QVariantList vehicleTypeCountList() const;
    bool loadingCargoes() const { return loadingCargoes_; }
    bool feedLoadRunning() const { return feedLoadRunning_; }
    double loadProgress() const { return loadProgress_; }
    // The marks of the offers held now.
    const std::shared_ptr<const OfferMarks> &marks() const { return marks_; }
    bool loadFailed() const { return loadFailed_; }
    const std::optional<QDateTime> &updatedAt() const { return updatedAt_; }
    QDateTime updatedAtValue() const { return updatedAt_.value_or(QDateTime()); }
    bool fromCache() const { return fromCache_; }
    QString greetingName() const { return greetingName_; }
    const std::optional<DriverProfile> &profile() const { return profile_; }
    bool locating() const { return locating_; }
    bool nearbyShown() const { return nearbyShown_; }
    const std::optional<QString> &locationMessage() const { return locationMessage_; }
    QString locationMessageText() const { return locationMessage_.value_or(QString()); }
    bool nearbyAvailable() const;
    LiveCargoStore &cargoStore() { return *cargoStore_; }
    const QTimer &reloadTimer() const { return reloadTimer_; }

    QString statusChipText() const;
    QString dateLineText() const;
    QString nearbyButtonText() const;
    bool nearbyButtonEnabled() const { return !locating_ && !loadingCargoes_; }
    QString greetingText() const;
    QString countLineText() const;
    static const QStringList &sortOptions();
    QString sortOption() const;
    bool backhaulShown() const { return backhaul_.has_value(); }
    QString backhaulTitle() const;
    // The matches in the order they were found, before sorting.
    const CargoMatchList &foundMatches() const { return foundMatches_; }
    QString emptyResultText() const;

    static const QStringList &vehicleTypeOptions();
    QStringList countryOptions() const;
    QStringList reportReasons() const;

    // The bounds of the number fields.
    static constexpr numberfield::Rule radiusRule{0, 2000, false};
    static constexpr numberfield::Rule payloadRule{1, 100, true};
    static constexpr numberfield::Rule volumeRule{1, 300, true};

Q_SIGNALS:
    // One state change: everything the view draws may have changed.
    void stateChanged();
    void nameControllerChanged();
    void pickupRadiusControllerChanged();
    void deliveryRadiusControllerChanged();
    void payloadControllerChanged();
    void volumeControllerChanged();
    // Show the consent dialog ("Использовать геолокацию?") and answer with answerLocationConsent.
    void locationConsentRequested();
    // Show the dialog "Почему вы жалуетесь?" and answer with answerReportReason.
    void reportReasonRequested();
    // Show this text at the bottom of the window for 4 seconds.
    void transientMessage(const QString &text);
    // A reload put new offers in the list: the taskbar entry asks for attention when the window is
    // not the active one.
    void attentionWanted();
    void loadProgressChanged();

private:
    // The nearby suggestion's own failure: the text of the location card.
    struct LocationMessage {
        QString text;
    };
    // What a search reads from the form once it is valid.
    struct FormValues {
        QString name;
        CargoCriteria criteria;
    };
    // The fields the stored profile fills, and whether the driver has changed each one.
    struct EditedFields {
        bool name = false;
        bool payload = false;
        bool volume = false;
        bool vehicleType = false;
    };
    // Puts the profile's name and truck into the fields the driver has not changed.
    void fillForm(const DriverProfile &profile);
    // The truck type the form offers for a profile's type.
    static QString formVehicleType(const DriverProfile &profile);
    enum class ProfileRead { Pending, Done, Failed };

    // Whether every number field holds a valid value; sets no message.
    bool formValid() const;
    FormValues readForm() const;
    QCoro::Task<std::optional<DriverProfile>> _profileToSave(FormValues form);
    // What a load's answer says besides its offers, as the store tells it right after the answer.
    struct LoadFacts {
        bool lastLoadFailed = false;
        std::optional<QDateTime> updatedAt;
        bool fromCache = false;
        std::shared_ptr<const OfferMarks> marks;
        quint64 load = 0;
    };
    LoadFacts lastLoadFacts() const;
    // Holds these offers, as a load with these facts gives them, in one state change.
    void hold(CargoList offers, LoadFacts facts);
    // Offers about to be held, with the route search that will follow them made on a worker, so
    // the window keeps drawing while tens of thousands are searched. No search is made for a
    // driver (the nearby suggestion follows) or while the form is not valid.
    struct SearchedOffers {
        CargoList offers;
        std::optional<RouteSearch> search;
    };
    // `facts`: of the load that answered the offers (load 0 for the saved copy read at start).
    QCoro::Task<SearchedOffers> _searchAhead(CargoList offers, std::optional<DriverProfile> inHand,
                                             LoadFacts facts);
    // A load's offers from the service are decoded (or, as load 0, the saved copy's at start):
    // their route search begins while the store saves the copy (or makes the copy's list and
    // marks), for _searchAhead to take once they are answered.
    void searchDecoded(quint64 load, std::shared_ptr<const CargoList> offers);
    // After a reload's follow-up: tells of the new offers in the list, once per load.
    void announceNewOffers(quint64 heldList, quint64 load);
    // At start: the saved copy's offers and their follow-up, unless the first load is in by then.
    QCoro::Task<> _showSavedCopy(std::optional<DriverProfile> inHand);
    // Shows matches made from the offers held now; ends a back-haul view. `inOrder`: the same
    // matches already in the order chosen (sorted on a worker), else they are sorted here.
    void showMatches(CargoMatchList matches, std::optional<CargoMatchList> inOrder = std::nullopt);
    // Shows `found` in the order chosen, keeping it as found for the next choice.
    void showFound(CargoMatchList found, std::shared_ptr<const OfferMarks> marks,
                   std::optional<CargoMatchList> inOrder = std::nullopt);
    QCoro::Task<> _followLoad(std::optional<DriverProfile> inHand, bool reload,
                              std::optional<RouteSearch> ahead = std::nullopt);
    // Shows a route search's matches, made from the offers held now.
    void showSearch(RouteSearch search);
    bool isAlive() const { return *alive_; }

    // Cleared first thing in the destructor: work resumed after that, even while members are torn
    // down, stops without touching the screen.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    DriverProfileStore &profileStore_;
    OpenAccountAction openAccount_;
    std::shared_ptr<Geolocation> geolocation_;
    std::shared_ptr<UrlLauncher> urlLauncher_;
    std::chrono::milliseconds positionTimeLimit_;
    std::function<Instant()> clock_;
    // Shared with the loads and reports under way, which finish (without effect) after the screen
    // has gone: the store must not be destroyed while one of its requests runs.
    std::shared_ptr<LiveCargoStore> cargoStore_;
    QTimer reloadTimer_;
    // The list the shown matches were made from, once a newer one is held; freed with them.
    CargoList shownFrom_;
    // Counts the loads' nearby suggestions; the newest goes on after the consent dialog.
    quint64 loadSuggestions_ = 0;
    // Whether the matches on screen were made from the offers held now (`cargoes_`).
    bool matchesFromHeld_ = false;
    // The first load when begun with the state (firstLoadAtOnce); taken by the profile's read.
    std::optional<QCoro::Task<CargoList>> firstLoadTask_;
    // A reload's offers were held: the first load, if it answers later, is older.
    bool reloadHeld_ = false;
    // The route search begun on a load's decoded offers, or on the saved copy's at start (load 0).
    struct DecodedSearch {
        quint64 load = 0;
        Instant madeAt;
        QFuture<std::shared_ptr<RouteSearch>> search;
    };
    std::optional<DecodedSearch> decodedSearch_;
    // Counts the lists about to be held; one searched ahead is held only if none came after it.
    quint64 listsToHold_ = 0;
    // The first load has answered; a saved copy read later is not shown.
    bool firstLoadIn_ = false;
    // Until the first load's follow-up has ended: one consent answer serves the whole start.
    bool startingUp_ = true;
    bool started_ = false;
    bool profileLoadStarted_ = false;

    QString nameController_;
    QString pickupRadiusController_ = QStringLiteral("300");
    QString deliveryRadiusController_ = QStringLiteral("300");
    QString payloadController_ = QStringLiteral("22");
    QString volumeController_ = QStringLiteral("86");
    QString pickupRadiusError_;
    QString deliveryRadiusError_;
    QString payloadError_;
    QString volumeError_;

    QString pickupCountry_;
    std::optional<QString> pickupCity_;
    QString deliveryCountry_;
    std::optional<QString> deliveryCity_;
    QString vehicleType_;
    CargoList cargoes_;
    std::shared_ptr<const OfferMarks> marks_ = std::make_shared<const OfferMarks>();
    // Counts the lists held; the last one whose new offers were told.
    quint64 heldLists_ = 0;
    // The store's number of the start's load, which tells nothing, and of the load told last.
    quint64 firstLoad_ = 0;
    quint64 announcedLoad_ = 0;
    CargoMatchModel matches_{this};
    CargoMatchList foundMatches_;
    MatchOrder matchOrder_ = MatchOrder::AsFound;
    // What the back-haul view stands in for, restored by endBackhaul().
    struct BackhaulView {
        QString destination;
        CargoMatchList before;
        std::shared_ptr<const OfferMarks> beforeMarks;
        std::vector<std::pair<QString, int>> beforeCounts;
        // Whether that list was made from the offers held now.
        bool beforeFromHeld = false;
    };
    std::optional<BackhaulView> backhaul_;
    std::vector<std::pair<QString, int>> vehicleTypeCounts_;
    // The truck type of the search that counted vehicleTypeCounts_: the empty-result card names it,
    // not a type chosen since without a search.
    QString countedVehicleType_;
    bool loadingCargoes_ = true;
    bool feedLoadRunning_ = false;
    double loadProgress_ = -1;
    bool loadFailed_ = false;
    std::optional<QDateTime> updatedAt_;
    bool fromCache_ = false;
    QString greetingName_;
    std::optional<DriverProfile> profile_;
    bool locating_ = false;
    bool nearbyShown_ = false;
    std::optional<QString> locationMessage_;

    ProfileRead profileRead_ = ProfileRead::Pending;
    PendingAnswer<bool> profileReadDone_;
    // Searches pressed before the profile was read; the form they read is not overwritten.
    int searchesWaitingForProfile_ = 0;
    EditedFields edited_;
    std::optional<PendingAnswer<ConsentAnswer>> consentQuestion_;
    std::optional<PendingAnswer<QString>> reportQuestion_;
};
