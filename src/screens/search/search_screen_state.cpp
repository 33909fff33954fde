#include "screens/search/search_screen_state.h"

#include "common/background_release.h"
#include "common/startup_trace.h"
#include "common/url_text.h"
#include "platform/geolocation.h"
#include "platform/url_launcher.h"
#include "screens/search/cargo_card_text.h"
#include "services/driver_profile_store.h"

#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>
#include <set>

Q_LOGGING_CATEGORY(lcSearch, "kestrun.search")

using namespace Qt::StringLiterals;

namespace {

const QString anyCountry = u"Любая страна"_s;
const QString driverRole = u"Водитель"_s;
const QString privatePerson = u"Физическое лицо"_s;

const QString noLoadAtStart = u"Не удалось загрузить грузы с сервера. Нажмите обновить."_s;
const QString noLoadAtReload = u"Не удалось загрузить грузы с сервера. Повторите обновление."_s;
const QString stillLoading = u"Сначала загружаем свежие грузы с сервера…"_s;
const QString nothingToSearch = u"Свежих грузов для поиска пока нет."_s;
const QString locatingNow = u"Определяем ваше местоположение…"_s;
const QString servicesOff = u"Геолокация выключена. Включите её или используйте ручной поиск."_s;
const QString consentRefused = u"Геолокация не используется. Доступен ручной поиск грузов."_s;
const QString permissionRefused = u"Доступ к геолокации не дан. Можно искать грузы вручную."_s;
const QString positionUnknown = u"Не удалось определить геопозицию. Доступен ручной поиск."_s;
const QString nearbyFound = u"Грузы отсортированы от ближайшей погрузки к вашей геопозиции."_s;
const QString nearbyNone = u"Рядом нет свежих грузов для вашей машины."_s;

std::optional<QString> countryCriterion(const QString &choice) {
    return choice == anyCountry ? std::nullopt : std::optional(choice);
}

// A registered driver's offers are followed by the nearby suggestion, anyone else's by the route search.
bool nearbyFollows(const std::optional<DriverProfile> &inHand) {
    return inHand && inHand->registered() && inHand->role() == driverRole;
}

} // namespace

SearchScreenState::SearchScreenState(DriverProfileStore &profileStore, const QString &clientId,
                                     OpenAccountAction openAccount, SearchScreenOptions options,
                                     QObject *parent)
    : QObject(parent), profileStore_(profileStore), openAccount_(std::move(openAccount)),
      geolocation_(options.geolocation ? std::move(options.geolocation)
                                       : std::make_shared<PlatformGeolocation>()),
      urlLauncher_(options.urlLauncher ? std::move(options.urlLauncher)
                                       : std::make_shared<SystemUrlLauncher>()),
      positionTimeLimit_(options.positionTimeLimit),
      clock_(options.clock ? std::move(options.clock) : std::function<Instant()>(currentInstant)),
      cargoStore_(std::make_shared<LiveCargoStore>(clientId, std::move(options.cargoStore))),
      pickupCountry_(anyCountry), deliveryCountry_(anyCountry),
      vehicleType_(QString::fromUtf16(cargosearch::anyVehicleType)) {
    reloadTimer_.setInterval(options.reloadPeriod);
    // Every tick loads, whether or not the last load has finished; the store lets one run at a time.
    connect(&reloadTimer_, &QTimer::timeout, this, [this] { _reloadCargoes(); });
    LiveCargoStore *store = cargoStore_.get();
    connect(store, &LiveCargoStore::loadStarted, this, [this] {
        feedLoadRunning_ = true;
        loadProgress_ = -1;
        Q_EMIT loadProgressChanged();
    });
    connect(store, &LiveCargoStore::pagesRead, this, [this](int read, int announced) {
        loadProgress_ = announced > 0 ? double(read) / announced : -1;
        Q_EMIT loadProgressChanged();
    });
    connect(store, &LiveCargoStore::offersDecoded, this,
            [this](quint64 load, std::shared_ptr<const CargoList> offers) {
                searchDecoded(load, std::move(offers));
            });
    connect(store, &LiveCargoStore::loadFinished, this, [this] {
        feedLoadRunning_ = false;
        loadProgress_ = -1;
        Q_EMIT loadProgressChanged();
    });
    if (options.firstLoadAtOnce) {
        // The feed needs neither the profile nor the screen: its pages come in while the view is built.
        startupMark("first load started");
        firstLoadTask_.emplace(store->load());
    }
}

SearchScreenState::~SearchScreenState() {
    *alive_ = false;
    reloadTimer_.stop();
    // Open dialogs get their cancel answer, so whatever waits for them ends.
    if (consentQuestion_)
        consentQuestion_->give(ConsentAnswer::Dismissed);
    if (reportQuestion_)
        reportQuestion_->give(QString());
    profileReadDone_.give(false);
}

void SearchScreenState::start() {
    if (started_)
        return;
    started_ = true;
    startupMark("search screen built");
    reloadTimer_.start();
}

void SearchScreenState::firstFrameShown() {
    if (profileLoadStarted_)
        return;
    profileLoadStarted_ = true;
    startupMark("search screen first frame");
    _loadProfile();
}

// ---- loading ----

QCoro::Task<> SearchScreenState::_loadProfile() {
    const std::shared_ptr<bool> alive = alive_;
    std::optional<DriverProfile> stored;
    bool failed = false;
    try {
        stored = co_await profileStore_.load();
    } catch (const std::exception &error) {
        qCWarning(lcSearch) << "Profile not read:" << error.what();
        failed = true;
    }
    if (!*alive)
        co_return;
    if (failed) {
        // No feed until the timer's first tick; the screen shows its loading state until then.
        profileRead_ = ProfileRead::Failed;
        profileReadDone_.give(false);
        startingUp_ = false;
        if (firstLoadTask_) {
            // Begun before the read failed, its offers wait for no one; they are freed off this thread.
            QCoro::Task<CargoList> firstLoad = std::move(*firstLoadTask_);
            firstLoadTask_.reset();
            releaseInBackground(co_await std::move(firstLoad));
        }
        co_return;
    }
    if (stored) {
        profile_ = stored;
        fillForm(*stored);
        // A search pressed before the read greets with the name it ran with.
        if (searchesWaitingForProfile_ == 0)
            greetingName_ = stored->displayName();
        Q_EMIT stateChanged();
    }
    profileRead_ = ProfileRead::Done;
    profileReadDone_.give(true);

    const std::shared_ptr<LiveCargoStore> store = cargoStore_;
    // The saved copy fills the screen while the first load runs, when it is read first: not when
    // that load is in already, nor over a reload's fresher offers.
    if (!reloadHeld_ && (!firstLoadTask_ || !firstLoadTask_->isReady()))
        _showSavedCopy(stored);
    const bool begunEarly = firstLoadTask_.has_value();
    // Held here, not in the state, which may go while the load runs.
    QCoro::Task<CargoList> firstLoad = begunEarly ? std::move(*firstLoadTask_) : store->load();
    firstLoadTask_.reset();
    CargoList loaded = co_await std::move(firstLoad);
    if (!*alive)
        co_return;
    firstLoadIn_ = true;
    startupMark("first load in");
    std::optional<RouteSearch> ahead;
    if (begunEarly && reloadHeld_) {
        // A reload ended before the profile was read, with newer offers than these.
        releaseInBackground(std::move(loaded));
    } else {
        const LoadFacts facts = lastLoadFacts();
        // Known at once: a timer tick that joined this load must not tell its offers as new, also
        // when its list is the one held.
        firstLoad_ = facts.load;
        const quint64 list = ++listsToHold_;
        SearchedOffers searched = co_await _searchAhead(std::move(loaded), stored, facts);
        if (!*alive || list != listsToHold_) {
            // A reload's newer offers came in meanwhile; their own follow-up lists them.
            releaseInBackground(std::move(searched));
            if (*alive)
                startingUp_ = false;
            co_return;
        }
        hold(std::move(searched.offers), facts);
        ahead = std::move(searched.search);
    }
    co_await _followLoad(stored, false, std::move(ahead));
    if (*alive)
        startingUp_ = false;
}

QCoro::Task<> SearchScreenState::_showSavedCopy(std::optional<DriverProfile> inHand) {
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<LiveCargoStore> store = cargoStore_;
    // Its route search begins as soon as it is decoded, while the store makes its list and marks.
    // The call is a statement of its own: GCC 12 mishandles a capturing lambda's temporary within
    // a co_await expression.
    QCoro::Task<LiveCargoStore::SavedCopy> reading =
        store->readSavedCopy([this, alive](std::shared_ptr<const CargoList> offers) {
            if (*alive && !firstLoadIn_)
                searchDecoded(0, std::move(offers));
        });
    LiveCargoStore::SavedCopy copy = co_await std::move(reading);
    startupMark("copy in hand");
    if (!*alive || firstLoadIn_ || copy.cargoes.empty()) {
        // Possibly the last hold on tens of thousands of records.
        releaseInBackground(std::move(copy.cargoes));
        co_return;
    }
    const quint64 list = ++listsToHold_;
    // Shown as a load served from the copy is; the first load's result replaces it in place.
    LoadFacts facts{.updatedAt = copy.updatedAt, .fromCache = true, .marks = std::move(copy.marks)};
    SearchedOffers searched = co_await _searchAhead(std::move(copy.cargoes), inHand, facts);
    if (!*alive || firstLoadIn_ || list != listsToHold_) {
        releaseInBackground(std::move(searched));
        co_return;
    }
    hold(std::move(searched.offers), std::move(facts));
    co_await _followLoad(std::move(inHand), false, std::move(searched.search));
}

QCoro::Task<> SearchScreenState::_reloadCargoes() {
    const std::shared_ptr<bool> alive = alive_;
    if (!*alive)
        co_return;
    loadingCargoes_ = true;
    Q_EMIT stateChanged();
    const std::shared_ptr<LiveCargoStore> store = cargoStore_;
    CargoList loaded = co_await store->load();
    if (!*alive)
        co_return;
    const LoadFacts facts = lastLoadFacts();
    const quint64 list = ++listsToHold_;
    SearchedOffers searched = co_await _searchAhead(std::move(loaded), profile_, facts);
    if (!*alive || list != listsToHold_) {
        // A newer list is on its way, with its own follow-up.
        releaseInBackground(std::move(searched));
        co_return;
    }
    hold(std::move(searched.offers), facts);
    reloadHeld_ = true;
    const quint64 held = heldLists_;
    co_await _followLoad(profile_, true, std::move(searched.search));
    if (*alive)
        announceNewOffers(held, facts.load);
}

void SearchScreenState::reloadNow() {
    if (!cargoStore_->loading())
        _reloadCargoes();
}

void SearchScreenState::announceNewOffers(quint64 heldList, quint64 load) {
    // Only of matches made from the list this reload held, once for a load however many reloads
    // shared it, and not for the start's load that a timer tick joined.
    if (heldList != heldLists_ || !matchesFromHeld_ || load == firstLoad_ || load == announcedLoad_)
        return;
    const int count = matches_.newCount();
    if (count == 0)
        return;
    announcedLoad_ = load;
    Q_EMIT transientMessage(cargocard::newOffersMessage(count));
    Q_EMIT attentionWanted();
}

void SearchScreenState::showMatches(CargoMatchList matches, std::optional<CargoMatchList> inOrder) {
    backhaul_.reset();
    // Made from the offers held now: the list the old ones came from can go.
    showFound(std::move(matches), marks_, std::move(inOrder));
    releaseInBackground(std::exchange(shownFrom_, {}));
    matchesFromHeld_ = true;
}

void SearchScreenState::showSearch(RouteSearch search) {
    showMatches(std::move(search.found),
                search.order == matchOrder_ ? std::optional(std::move(search.shown)) : std::nullopt);
    vehicleTypeCounts_ = std::move(search.otherTypeCounts);
    countedVehicleType_ = search.criteria.vehicleType;
}

void SearchScreenState::showFound(CargoMatchList found, std::shared_ptr<const OfferMarks> marks,
                                  std::optional<CargoMatchList> inOrder) {
    matches_.setMatches(inOrder ? std::move(*inOrder) : sortedMatches(found, matchOrder_), std::move(marks));
    foundMatches_ = std::move(found);
}

SearchScreenState::LoadFacts SearchScreenState::lastLoadFacts() const {
    const LiveCargoStore &store = *cargoStore_;
    return {store.lastLoadFailed(), store.updatedAt(), store.fromCache(), store.marks(),
            store.answeredLoad()};
}

void SearchScreenState::searchDecoded(quint64 load, std::shared_ptr<const CargoList> offers) {
    // The saved copy's (load 0) never takes the place of a load's begun before it.
    if (decodedSearch_ && decodedSearch_->load > load)
        return;
    // An older one goes off this thread: it may hold the last hold on its offers.
    if (decodedSearch_)
        releaseInBackground(std::move(std::exchange(decodedSearch_, std::nullopt)->search));
    // Only where the follow-up will be a route search (as _searchAhead tells it): the profile
    // read, no driver's, the form valid.
    if (profileRead_ != ProfileRead::Done || nearbyFollows(profile_) || !formValid())
        return;
    const Instant now = clock_();
    decodedSearch_ = DecodedSearch{
        load, now,
        QtConcurrent::run(
            QThreadPool::globalInstance(),
            [offers = std::move(offers), criteria = readForm().criteria, order = matchOrder_, now]() mutable {
                auto search = std::make_shared<RouteSearch>(searchRoute(*offers, criteria, order, now));
                // Let go before it is told: the store may then take its list whole.
                offers.reset();
                return search;
            })};
}

QCoro::Task<SearchScreenState::SearchedOffers>
SearchScreenState::_searchAhead(CargoList offers, std::optional<DriverProfile> inHand, LoadFacts facts) {
    std::optional<DecodedSearch> decoded;
    if (decodedSearch_ && decodedSearch_->load <= facts.load)
        decoded = std::exchange(decodedSearch_, std::nullopt);
    const bool routeSearch = !offers.empty() && !nearbyFollows(inHand) && formValid();
    // Made on these very offers only for the saved copy at start (load 0), or when the load
    // answered the service's: one whose copy could not be saved answers the saved copy's instead.
    // Nor when the answer came long after (the copy waited for another load's): the offers' ages
    // were judged then.
    constexpr auto lateAfter = std::chrono::seconds(1);
    const bool decodedFits = routeSearch && decoded && decoded->load == facts.load &&
                             (facts.load == 0 || (!facts.lastLoadFailed && !facts.fromCache)) &&
                             clock_() - decoded->madeAt <= lateAfter;
    // One not used may hold the last hold on the offers it was made on.
    if (decoded && !decodedFits)
        releaseInBackground(std::move(decoded->search));
    if (!routeSearch)
        co_return SearchedOffers{std::move(offers), std::nullopt};
    if (decodedFits) {
        const QFuture<std::shared_ptr<RouteSearch>> searching = std::move(decoded->search);
        const std::shared_ptr<RouteSearch> search = co_await searching;
        co_return SearchedOffers{std::move(offers), std::move(*search)};
    }
    // The offers travel to the worker and back; the result is shared, so the future's copy of it is
    // a pointer's, not tens of thousands of offers'.
    const QFuture<std::shared_ptr<SearchedOffers>> searching = QtConcurrent::run(
        QThreadPool::globalInstance(),
        [](CargoList offers, CargoCriteria criteria, MatchOrder order, Instant now) {
            RouteSearch search = searchRoute(offers, criteria, order, now);
            return std::make_shared<SearchedOffers>(std::move(offers), std::move(search));
        },
        std::move(offers), readForm().criteria, matchOrder_, clock_());
    // Nothing of the screen is touched from here on: it may have gone meanwhile.
    const std::shared_ptr<SearchedOffers> searched = co_await searching;
    co_return std::move(*searched);
}

void SearchScreenState::hold(CargoList offers, LoadFacts facts) {
    CargoList previous = std::exchange(cargoes_, std::move(offers));
    marks_ = std::move(facts.marks);
    // A reload ends the back-haul view; its follow-up lists the fresh offers.
    backhaul_.reset();
    ++heldLists_;
    loadingCargoes_ = false;
    loadFailed_ = facts.lastLoadFailed && cargoes_.empty();
    updatedAt_ = std::move(facts.updatedAt);
    fromCache_ = facts.fromCache;
    // Records are freed on a worker: tens of thousands would stall the window on this thread. The
    // list the shown matches were made from waits until they are replaced (shownFrom_); a list no
    // shown match was made from goes at once, so a follow-up kept waiting (on the consent dialog,
    // say) holds no list, and at most the shown list and the newest one are alive.
    if (matchesFromHeld_ && matches_.count() > 0)
        shownFrom_ = std::move(previous);
    else
        releaseInBackground(std::move(previous));
    matchesFromHeld_ = false;
    Q_EMIT stateChanged();
}

QCoro::Task<> SearchScreenState::_followLoad(std::optional<DriverProfile> inHand, bool reload,
                                             std::optional<RouteSearch> ahead) {
    if (nearbyFollows(inHand)) {
        if (cargoes_.empty()) {
            // The store gives nothing only after a failed load; the list stays as it was.
            locationMessage_ = reload ? noLoadAtReload : noLoadAtStart;
            if (reload)
                nearbyShown_ = false;
            Q_EMIT stateChanged();
            co_return;
        }
        // A newer load's suggestion takes over from one still waiting on the driver's answer.
        co_await _suggestNearby(*inHand, ++loadSuggestions_);
        co_return;
    }
    // The list follows the fresh offers with the criteria on screen.
    co_await _search(false, std::move(ahead));
}

// ---- the route search ----

bool SearchScreenState::formValid() const {
    return numberfield::message(pickupRadiusController_, radiusRule).isEmpty() &&
           numberfield::message(deliveryRadiusController_, radiusRule).isEmpty() &&
           numberfield::message(payloadController_, payloadRule).isEmpty() &&
           numberfield::message(volumeController_, volumeRule).isEmpty();
}

bool SearchScreenState::validateForm() {
    pickupRadiusError_ = numberfield::message(pickupRadiusController_, radiusRule);
    deliveryRadiusError_ = numberfield::message(deliveryRadiusController_, radiusRule);
    payloadError_ = numberfield::message(payloadController_, payloadRule);
    volumeError_ = numberfield::message(volumeController_, volumeRule);
    Q_EMIT stateChanged();
    return pickupRadiusError_.isEmpty() && deliveryRadiusError_.isEmpty() && payloadError_.isEmpty() &&
           volumeError_.isEmpty();
}

SearchScreenState::FormValues SearchScreenState::readForm() const {
    FormValues form;
    form.name = nameController_.trimmed();
    CargoCriteria &c = form.criteria;
    c.pickupCountry = countryCriterion(pickupCountry_);
    c.pickupCity = pickupCity_;
    c.pickupRadiusKm = int(*numberfield::parse(pickupRadiusController_, radiusRule.fractionAllowed));
    c.deliveryCountry = countryCriterion(deliveryCountry_);
    c.deliveryCity = deliveryCity_;
    c.deliveryRadiusKm = int(*numberfield::parse(deliveryRadiusController_, radiusRule.fractionAllowed));
    c.maxPayloadTons = *numberfield::parse(payloadController_, payloadRule.fractionAllowed);
    c.maxVolumeCubicMeters = *numberfield::parse(volumeController_, volumeRule.fractionAllowed);
    c.vehicleType = vehicleType_;
    return form;
}

void SearchScreenState::search() {
    _search(true);
}

QCoro::Task<> SearchScreenState::_search(bool saveProfile, std::optional<RouteSearch> ahead) {
    const std::shared_ptr<bool> alive = alive_;
    if (!*alive || !validateForm())
        co_return;
    // Read once, before any wait: the search runs with what was on screen when it was asked for.
    FormValues form = readForm();

    if (saveProfile) {
        if (profileRead_ == ProfileRead::Pending) {
            const EditedFields editedWhenAsked = edited_;
            ++searchesWaitingForProfile_;
            co_await profileReadDone_.wait();
            if (!*alive)
                co_return;
            --searchesWaitingForProfile_;
            // Fields the driver had not touched held start-up values, not choices: the stored
            // profile's stand in for them, or saving would wipe its name and truck.
            if (profile_) {
                if (!editedWhenAsked.name)
                    form.name = profile_->displayName().trimmed();
                if (!editedWhenAsked.payload)
                    form.criteria.maxPayloadTons = profile_->maxPayloadTons();
                if (!editedWhenAsked.volume)
                    form.criteria.maxVolumeCubicMeters = profile_->maxVolumeCubicMeters();
                if (!editedWhenAsked.vehicleType)
                    form.criteria.vehicleType = formVehicleType(*profile_);
            }
        }
        // A profile that could not be read is not overwritten.
        if (profileRead_ == ProfileRead::Done) {
            const std::optional<DriverProfile> toSave = co_await _profileToSave(form);
            if (!*alive)
                co_return;
            if (!toSave)
                co_return;
            bool saved = false;
            try {
                co_await profileStore_.save(*toSave);
                saved = true;
            } catch (const std::exception &error) {
                qCWarning(lcSearch) << "Profile not saved:" << error.what();
            }
            // A failed save ends the search; the list and the greeting stay as they were.
            if (!*alive || !saved)
                co_return;
        }
    }

    // The list stays empty when only other types fit; the empty-result card then names them.
    greetingName_ = form.name;
    if (ahead && ahead->criteria == form.criteria)
        showSearch(std::move(*ahead));
    else
        showSearch(searchRoute(cargoes_, form.criteria, matchOrder_, clock_()));
    if (saveProfile) {
        // The button's search (the only one that saves) replaces whatever the location card said.
        nearbyShown_ = false;
        locationMessage_.reset();
    }
    Q_EMIT stateChanged();
}

QCoro::Task<std::optional<DriverProfile>> SearchScreenState::_profileToSave(FormValues form) {
    const std::shared_ptr<bool> alive = alive_;
    std::optional<DriverProfile> base = profile_;
    if (!base) {
        // None was found at start; a registered one stored since must not give way to a new one.
        try {
            base = co_await profileStore_.load();
        } catch (const std::exception &error) {
            qCWarning(lcSearch) << "Profile not read before saving:" << error.what();
            co_return std::nullopt;
        }
        if (!*alive)
            co_return std::nullopt;
        if (base && !base->registered())
            base.reset();
    }
    const CargoCriteria &c = form.criteria;
    if (!base)
        co_return DriverProfile(form.name, c.vehicleType, c.maxPayloadTons, c.maxVolumeCubicMeters);

    DriverProfile::Fields fields = base->fields();
    fields.vehicleType = c.vehicleType;
    fields.maxPayloadTons = c.maxPayloadTons;
    fields.maxVolumeCubicMeters = c.maxVolumeCubicMeters;
    // A private person's name field holds the display name. Unchanged, name and surname stay as
    // stored; edited, the text up to its first blank is the name and the rest, as it stands, the
    // surname, so the display name read back next time is the text left in the field.
    if (fields.entityType == privatePerson && form.name != base->displayName()) {
        const qsizetype blank = form.name.indexOf(u' ');
        fields.name = blank < 0 ? form.name : form.name.left(blank);
        fields.surname = blank < 0 ? QString() : form.name.mid(blank + 1);
    }
    co_return DriverProfile(std::move(fields));
}

// ---- the nearby suggestion ----

void SearchScreenState::suggestNearby() {
    if (profile_)
        _suggestNearby(*profile_);
}

QCoro::Task<> SearchScreenState::_suggestNearby(DriverProfile profile, quint64 loadTicket) {
    const std::shared_ptr<bool> alive = alive_;
    if (!*alive)
        co_return;
    if (loadingCargoes_ || cargoes_.empty()) {
        nearbyShown_ = false;
        locationMessage_ = loadingCargoes_ ? stillLoading : nothingToSearch;
        Q_EMIT stateChanged();
        co_return;
    }
    locating_ = true;
    locationMessage_ = locatingNow;
    Q_EMIT stateChanged();

    // Kept here: the layer may be shared and must outlive this request.
    const std::shared_ptr<Geolocation> location = geolocation_;
    const std::chrono::milliseconds timeLimit = positionTimeLimit_;
    QString failure;
    try {
        if (!co_await location->isLocationServiceEnabled())
            throw LocationMessage{servicesOff};
        if (!*alive)
            co_return;
        LocationPermission permission = co_await location->checkPermission();
        if (!*alive)
            co_return;
        if (permission == LocationPermission::Denied) {
            const bool consented = co_await _confirmLocationUse(loadTicket != 0);
            if (!*alive)
                co_return;
            // Superseded: the newest reload's suggestion waited on the same answer and goes on
            // with the newest offers.
            if (loadTicket && loadTicket != loadSuggestions_)
                co_return;
            if (!consented)
                throw LocationMessage{consentRefused};
            permission = co_await location->requestPermission();
            if (!*alive)
                co_return;
        }
        if (permission == LocationPermission::Denied || permission == LocationPermission::DeniedForever)
            throw LocationMessage{permissionRefused};
        const GeoPosition position = co_await location->currentPosition(timeLimit);
        if (!*alive)
            co_return;
        // The truck as the profile describes it, not as the form does; the position is used for
        // this one list and kept nowhere.
        CargoMatchList list = findNearbyCargo(cargoes_,
                                              {.vehicleTypes = profile.vehicleTypes(),
                                               .latitude = position.latitude,
                                               .longitude = position.longitude,
                                               .maxPayloadTons = profile.maxPayloadTons(),
                                               .maxVolumeCubicMeters = profile.maxVolumeCubicMeters()},
                                              clock_());
        const bool any = !list.empty();
        showMatches(std::move(list));
        vehicleTypeCounts_.clear();
        nearbyShown_ = true;
        locating_ = false;
        locationMessage_ = any ? nearbyFound : nearbyNone;
        Q_EMIT stateChanged();
        co_return;
    } catch (const LocationMessage &message) {
        failure = message.text;
    } catch (const std::exception &error) {
        qCInfo(lcSearch) << "No position:" << error.what();
        failure = positionUnknown;
    }
    if (!*alive)
        co_return;
    locating_ = false;
    nearbyShown_ = false;
    locationMessage_ = failure;
    Q_EMIT stateChanged();
    co_await _search(false);
}

QCoro::Task<bool> SearchScreenState::_confirmLocationUse(bool forLoad) {
    if (!isAlive())
        co_return false;
    // Suggestions that overlap share one dialog and its answer; at start, the follow-ups of the
    // saved copy and of the first load share it too, so the driver is asked once. A press of the
    // nearby button asks again.
    if (!consentQuestion_ || (consentQuestion_->settled() && !(startingUp_ && forLoad))) {
        consentQuestion_.emplace();
        Q_EMIT locationConsentRequested();
    }
    const PendingAnswer<ConsentAnswer> question = *consentQuestion_;
    co_return co_await question.wait() == ConsentAnswer::Yes;
}

void SearchScreenState::answerLocationConsent(ConsentAnswer answer) {
    if (consentQuestion_)
        consentQuestion_->give(answer);
}

// ---- the cards ----

void SearchScreenState::reportCargo(int row) {
    if (CargoPtr cargo = matches_.cargoAt(row))
        _reportCargo(std::move(cargo));
}

QCoro::Task<> SearchScreenState::_reportCargo(CargoPtr cargo) {
    const std::shared_ptr<bool> alive = alive_;
    if (!*alive || !cargo)
        co_return;
    // One dialog at a time: an earlier one still open counts as cancelled.
    if (reportQuestion_)
        reportQuestion_->give(QString());
    reportQuestion_.emplace();
    const PendingAnswer<QString> question = *reportQuestion_;
    Q_EMIT reportReasonRequested();
    const QString reason = co_await question.wait();
    if (!*alive || !cargocard::reportReasons().contains(reason))
        co_return;

    const std::shared_ptr<LiveCargoStore> store = cargoStore_;
    bool sent = false;
    try {
        co_await store->reportCargo(cargo->id(), reason);
        sent = true;
    } catch (const std::exception &error) {
        qCInfo(lcSearch) << "Report not sent:" << error.what();
    }
    if (!*alive)
        co_return;
    if (!sent) {
        Q_EMIT transientMessage(QString::fromUtf16(cargocard::reportFailedMessage));
        co_return;
    }
    // Hidden on this screen only, until the next load lists whatever the service then has.
    const qint64 id = cargo->id();
    const auto hidden = std::erase_if(cargoes_, [id](const CargoPtr &held) { return held->id() == id; });
    matches_.removeCargo(id);
    const auto sameId = [id](const CargoMatch &match) { return match.cargo->id() == id; };
    std::erase_if(foundMatches_, sameId);
    if (backhaul_)
        std::erase_if(backhaul_->before, sameId);
    // The groups it was in are one offer smaller.
    if (hidden > 0 && !marks_->empty()) {
        marks_ = std::make_shared<const OfferMarks>(cargoes_, *marks_);
        if (matchesFromHeld_)
            matches_.setMarks(marks_);
        if (backhaul_ && backhaul_->beforeFromHeld)
            backhaul_->beforeMarks = marks_;
    }
    Q_EMIT stateChanged();
    Q_EMIT transientMessage(QString::fromUtf16(cargocard::reportSentMessage));
}

void SearchScreenState::answerReportReason(const QString &reason) {
    if (reportQuestion_)
        reportQuestion_->give(reason);
}

void SearchScreenState::openSource(int row) {
    if (CargoPtr cargo = matches_.cargoAt(row))
        _openSource(cargo->sourceUrl());
}

QCoro::Task<> SearchScreenState::_openSource(QString sourceUrl) {
    const std::shared_ptr<bool> alive = alive_;
    const QUrl url = urlFromText(sourceUrl);
    const QString scheme = url.scheme().toLower();
    // A web link without a host would only open the browser on an error page.
    const bool web = scheme == u"https" || scheme == u"http";
    if (!url.isValid() || !(web || scheme == u"tg") || (web && url.host().isEmpty())) {
        Q_EMIT transientMessage(QString::fromUtf16(cargocard::openErrorMessage));
        co_return;
    }
    const std::shared_ptr<UrlLauncher> launcher = urlLauncher_;
    bool opened = false;
    try {
        opened = co_await launcher->openUrl(url);
    } catch (const std::exception &error) {
        qCInfo(lcSearch) << "Source not opened:" << error.what();
    }
    if (!opened && *alive)
        Q_EMIT transientMessage(QString::fromUtf16(cargocard::openErrorMessage));
}

// ---- the back-haul and the order of the list ----

void SearchScreenState::showBackhaul(int row) {
    const CargoPtr cargo = matches_.cargoAt(row);
    if (!cargo || !cargo->destinationLatitude() || !cargo->destinationLongitude())
        return;
    NearbyCriteria truck;
    if (profile_ && profile_->registered() && profile_->role() == driverRole) {
        truck.vehicleTypes = profile_->vehicleTypes();
        truck.maxPayloadTons = profile_->maxPayloadTons();
        truck.maxVolumeCubicMeters = profile_->maxVolumeCubicMeters();
    } else {
        if (!validateForm())
            return;
        const FormValues form = readForm();
        truck.vehicleTypes = {form.criteria.vehicleType};
        truck.maxPayloadTons = form.criteria.maxPayloadTons;
        truck.maxVolumeCubicMeters = form.criteria.maxVolumeCubicMeters;
    }
    truck.latitude = *cargo->destinationLatitude();
    truck.longitude = *cargo->destinationLongitude();
    truck.excludedCargoId = cargo->id();
    CargoMatchList found = findNearbyCargo(cargoes_, truck, clock_());
    // From a back-haul card the way back still leads to the list the driver started from.
    if (!backhaul_)
        backhaul_ = BackhaulView{{}, foundMatches_, matches_.marks(), vehicleTypeCounts_, matchesFromHeld_};
    backhaul_->destination = cargo->destination();
    vehicleTypeCounts_.clear();
    showFound(std::move(found), marks_);
    releaseInBackground(std::exchange(shownFrom_, {}));
    matchesFromHeld_ = true;
    Q_EMIT stateChanged();
}

void SearchScreenState::endBackhaul() {
    if (!backhaul_)
        return;
    BackhaulView view = std::move(*backhaul_);
    backhaul_.reset();
    vehicleTypeCounts_ = std::move(view.beforeCounts);
    showFound(std::move(view.before), std::move(view.beforeMarks));
    matchesFromHeld_ = view.beforeFromHeld;
    Q_EMIT stateChanged();
}

QString SearchScreenState::backhaulTitle() const {
    return backhaul_ ? u"Грузы рядом с выгрузкой: "_s + backhaul_->destination : QString();
}

const QStringList &SearchScreenState::sortOptions() {
    static const QStringList options{u"Как нашлось"_s, u"Цена ↓"_s, u"$/км ↓"_s, u"Свежие сверху"_s,
                                     u"Ближе к погрузке"_s};
    return options;
}

QString SearchScreenState::sortOption() const {
    return sortOptions().value(int(matchOrder_));
}

void SearchScreenState::chooseSort(const QString &option) {
    const qsizetype index = sortOptions().indexOf(option);
    if (index < 0 || MatchOrder(index) == matchOrder_)
        return;
    matchOrder_ = MatchOrder(index);
    matches_.setMatches(sortedMatches(foundMatches_, matchOrder_), matches_.marks());
    Q_EMIT stateChanged();
}

void SearchScreenState::openAccount() {
    if (openAccount_)
        openAccount_();
}

// ---- the form ----

namespace {
void setText(QString &field, const QString &text, SearchScreenState *state,
             void (SearchScreenState::*changed)()) {
    if (field == text)
        return;
    field = text;
    Q_EMIT(state->*changed)();
}
} // namespace

void SearchScreenState::fillForm(const DriverProfile &profile) {
    if (!edited_.name)
        setText(nameController_, profile.displayName(), this, &SearchScreenState::nameControllerChanged);
    if (!edited_.payload)
        setText(payloadController_, _formatNumber(profile.maxPayloadTons()), this,
                &SearchScreenState::payloadControllerChanged);
    if (!edited_.volume)
        setText(volumeController_, _formatNumber(profile.maxVolumeCubicMeters()), this,
                &SearchScreenState::volumeControllerChanged);
    if (!edited_.vehicleType)
        vehicleType_ = formVehicleType(profile);
}

QString SearchScreenState::formVehicleType(const DriverProfile &profile) {
    // A fleet type the search does not offer (such as "Рефрижератор") starts with "Все".
    return vehicleTypeOptions().contains(profile.vehicleType()) ? profile.vehicleType()
                                                                : QString::fromUtf16(cargosearch::anyVehicleType);
}

void SearchScreenState::setNameController(const QString &text) {
    edited_.name = edited_.name || text != nameController_;
    setText(nameController_, text, this, &SearchScreenState::nameControllerChanged);
}
void SearchScreenState::setPickupRadiusController(const QString &text) {
    setText(pickupRadiusController_, text, this, &SearchScreenState::pickupRadiusControllerChanged);
}
void SearchScreenState::setDeliveryRadiusController(const QString &text) {
    setText(deliveryRadiusController_, text, this, &SearchScreenState::deliveryRadiusControllerChanged);
}
void SearchScreenState::setPayloadController(const QString &text) {
    edited_.payload = edited_.payload || text != payloadController_;
    setText(payloadController_, text, this, &SearchScreenState::payloadControllerChanged);
}
void SearchScreenState::setVolumeController(const QString &text) {
    edited_.volume = edited_.volume || text != volumeController_;
    setText(volumeController_, text, this, &SearchScreenState::volumeControllerChanged);
}

void SearchScreenState::choosePickupCountry(const QString &country) {
    if (country == pickupCountry_)
        return;
    pickupCountry_ = country;
    pickupCity_.reset();
    Q_EMIT stateChanged();
}

void SearchScreenState::choosePickupCity(const QString &key) {
    pickupCity_ = key.isEmpty() ? std::nullopt : std::optional(key);
    Q_EMIT stateChanged();
}

void SearchScreenState::chooseDeliveryCountry(const QString &country) {
    if (country == deliveryCountry_)
        return;
    deliveryCountry_ = country;
    deliveryCity_.reset();
    Q_EMIT stateChanged();
}

void SearchScreenState::chooseDeliveryCity(const QString &key) {
    deliveryCity_ = key.isEmpty() ? std::nullopt : std::optional(key);
    Q_EMIT stateChanged();
}

void SearchScreenState::chooseVehicleType(const QString &type) {
    if (type.isEmpty())
        return;
    edited_.vehicleType = edited_.vehicleType || type != vehicleType_;
    vehicleType_ = type;
    Q_EMIT stateChanged();
}

const QStringList &SearchScreenState::countries() {
    static const QStringList sorted = [] {
        std::set<QString> distinct;
        for (const CityDirectory::Entry &entry : cityDirectory().entries())
            distinct.insert(entry.city.country);
        return QStringList(distinct.begin(), distinct.end());
    }();
    return sorted;
}

std::vector<CityDirectory::Entry> SearchScreenState::citiesFor(const QString &country) {
    std::vector<CityDirectory::Entry> cities;
    for (const CityDirectory::Entry &entry : cityDirectory().entries())
        if (entry.city.country == country)
            cities.push_back(entry);
    std::stable_sort(cities.begin(), cities.end(),
                     [](const auto &a, const auto &b) { return a.city.name < b.city.name; });
    return cities;
}

QVariantList SearchScreenState::cityOptions(const QString &country) const {
    QVariantList options;
    for (const CityDirectory::Entry &entry : citiesFor(country))
        options.append(QVariantMap{{u"key"_s, entry.key}, {u"name"_s, entry.city.name}});
    return options;
}

QString SearchScreenState::_formatNumber(double value) {
    if (value == 0)
        return u"0"_s; // also for -0
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

const QStringList &SearchScreenState::vehicleTypeOptions() {
    static const QStringList types = {QString::fromUtf16(cargosearch::anyVehicleType), u"Реф"_s, u"Тент"_s,
                                      u"Изотерм"_s};
    return types;
}

QStringList SearchScreenState::countryOptions() const {
    return QStringList{anyCountry} + countries();
}

QStringList SearchScreenState::reportReasons() const {
    return cargocard::reportReasons();
}

// ---- what the state shows ----

QVariantList SearchScreenState::vehicleTypeCountList() const {
    QVariantList list;
    for (const auto &[type, count] : vehicleTypeCounts_)
        list.append(QVariantMap{{u"type"_s, type}, {u"count"_s, count}});
    return list;
}

bool SearchScreenState::nearbyAvailable() const {
    return profile_ && profile_->role() == driverRole;
}

QString SearchScreenState::statusChipText() const {
    if (loadingCargoes_)
        return u"Загружаем свежие грузы…"_s;
    if (loadFailed_)
        return u"Не удалось загрузить грузы"_s;
    // "вариантов" whatever the number.
    return QString::number(matches_.count()) + u" вариантов · "_s +
           (fromCache_ ? u"сохранённые"_s : u"сервер"_s);
}

QString SearchScreenState::dateLineText() const {
    if (!updatedAt_)
        return {};
    return (fromCache_ ? u"Сохранённые данные"_s : u"Данные обновлены"_s) + u": "_s +
           cargocard::_formatDateTime(*updatedAt_);
}

QString SearchScreenState::nearbyButtonText() const {
    if (loadingCargoes_)
        return u"ЗАГРУЖАЕМ БАЗУ ГРУЗОВ…"_s;
    return locating_ ? u"ОПРЕДЕЛЯЕМ ГЕОПОЗИЦИЮ…"_s : u"НАЙТИ ГРУЗЫ РЯДОМ СО МНОЙ"_s;
}

QString SearchScreenState::greetingText() const {
    if (greetingName_.isEmpty())
        return u"Тебе можем предложить такие грузы:"_s;
    return u"Привет, "_s + greetingName_ + u"! Тебе можем предложить такие грузы:"_s;
}

QString SearchScreenState::countLineText() const {
    return u"Найдено: "_s + QString::number(matches_.count());
}

QString SearchScreenState::emptyResultText() const {
    if (vehicleTypeCounts_.empty())
        return u"Подходящих грузов нет. Увеличьте радиус или возможности машины."_s;
    QStringList types;
    for (const auto &[type, count] : vehicleTypeCounts_)
        types.append(type + u" — "_s + QString::number(count));
    return u"По этому маршруту грузы есть, но для машины «"_s + countedVehicleType_ +
           u"» подходящих нет. Нужен другой тип: "_s + types.join(u", "_s) + u"."_s;
}
