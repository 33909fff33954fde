// The search screen's result list of 10,000 matches scrolled from top to bottom in an offscreen
// 1280x800 window on the software renderer, two cards' height per frame. Each frame is timed from
// the scroll step to the rendered image; the 99th percentile and the worst frame are reported
// (the target is one frame at 60 Hz, 16 ms), with the most delegates alive at once.
#include "../tests/screens/screen_harness.h"
#include "../tests/support/await_task.h"
#include "bench_support.h"
#include "demo_feed.h"
#include "screens/search/search_screen_state.h"
#include "services/driver_profile_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

namespace {

constexpr int wantedMatches = 10000;

// `count` fresh demo offers.
std::vector<std::string> demoOffers(int count) {
    DemoFeedOptions feed;
    feed.count = count;
    feed.maxAge = std::chrono::hours(5); // all fresh: the search keeps offers of the last six hours
    feed.seed = 7;
    return generateDemoOffers(feed);
}

// Writes the offers as the saved copy the screen falls back to when the service cannot be reached.
void writeCopy(const QString &path, const std::vector<std::string> &offers) {
    std::string copy = "{\"updatedAt\":null,\"cargoes\":[";
    bool first = true;
    for (const std::string &offer : offers) {
        if (!first)
            copy += ',';
        first = false;
        copy += offer;
    }
    copy += "]}";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(copy.data(), qint64(copy.size())) != qint64(copy.size()))
        throw std::runtime_error("cannot write the copy");
}

struct Screen {
    QTemporaryDir dir;
    std::unique_ptr<DriverProfileStore> profiles;
    std::unique_ptr<SearchScreenState> state;
    std::unique_ptr<ScreenHarness> view;

    // Every offer that fits the truck matches a search from any country to any country. The first
    // screen finds which of 12,500 offers match; the copy then holds the first 10,000 of them.
    Screen() {
        const QString copyPath = dir.filePath(QStringLiteral("live_cargoes_cache.json"));
        profiles = std::make_unique<DriverProfileStore>(dir.filePath(QStringLiteral("driver_profile.json")));
        awaitTask(profiles->save(benchsupport::dispatcherProfile(QStringLiteral("Все"), 100, 200)));
        const std::vector<std::string> offers = demoOffers(wantedMatches * 5 / 4);
        writeCopy(copyPath, offers);
        open(copyPath);
        if (state->matches().size() < size_t(wantedMatches))
            throw std::runtime_error("too few matches");
        std::set<qint64> matching;
        for (size_t i = 0; i < size_t(wantedMatches); ++i)
            matching.insert(state->matches()[i].cargo->id());
        std::vector<std::string> kept;
        for (const std::string &offer : offers)
            if (matching.count(nlohmann::json::parse(offer).at("id").get<qint64>()))
                kept.push_back(offer);
        writeCopy(copyPath, kept);
        open(copyPath);
        if (state->matches().size() != size_t(wantedMatches))
            throw std::runtime_error("the list is not 10,000 matches long");
        view = std::make_unique<ScreenHarness>(
            QStringLiteral("screens/search/SearchScreen.qml"),
            QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(state.get())}}, QSize(1280, 800));
        if (!view->loaded())
            throw std::runtime_error("the screen did not load");
        // The screen reads the profile and loads the feed after its first frame; the search is run
        // again once that load has fallen back to the copy.
        QTest::qWait(200);
        if (!QTest::qWaitFor([this] { return !state->loadingCargoes(); }, 30000))
            throw std::runtime_error("the screen's own load did not end");
        search();
        if (state->matches().size() != size_t(wantedMatches))
            throw std::runtime_error("the shown list is not 10,000 matches long");
        // A driver without a screen reader: nothing asks the controls for their accessible state.
        QAccessible::setActive(false);
    }

    void open(const QString &copyPath) {
        SearchScreenOptions options;
        options.cargoStore.baseUrl = QStringLiteral("http://127.0.0.1:1");
        options.cargoStore.cacheFile = copyPath;
        options.cargoStore.retryDelay = std::chrono::milliseconds(0);
        state = std::make_unique<SearchScreenState>(*profiles, QStringLiteral("KESTRUN-0123456789ABCDEF"),
                                                    nullptr, options);
        awaitTask(state->_loadProfile());
        search();
    }
    void search() {
        state->choosePickupCountry(QStringLiteral("Любая страна"));
        state->chooseDeliveryCountry(QStringLiteral("Любая страна"));
        state->chooseVehicleType(QStringLiteral("Все"));
        awaitTask(state->_search(false));
    }
};

// The delegates the list holds, on screen or in its cache.
int delegatesAlive(QQuickItem *list) {
    auto *content = list->property("contentItem").value<QQuickItem *>();
    int alive = 0;
    for (QQuickItem *child : content->childItems())
        if (child->findChild<QQuickItem *>(QStringLiteral("cargoCard"), Qt::FindDirectChildrenOnly))
            ++alive;
    return alive;
}

void scrollToTheEnd(benchmark::State &state) {
    Screen screen;
    QQuickItem *list = screen.view->item("resultList");
    QQuickWindow *window = list->window();
    std::vector<double> frames;
    int mostAlive = 0;
    for (auto _ : state) {
        frames.clear();
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        window->grabWindow();
        QQuickItem *card = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, card), Q_ARG(int, 0));
        if (!card) {
            state.SkipWithError("no card on screen");
            return;
        }
        const qreal step = 2 * (card->height() + list->property("spacing").toReal());
        for (;;) {
            const qreal before = list->property("contentY").toReal();
            const auto start = std::chrono::steady_clock::now();
            list->setProperty("contentY", before + step);
            list->setProperty("contentY", std::min(list->property("contentY").toReal(),
                                                   list->property("contentHeight").toReal() - list->height() +
                                                       list->property("originY").toReal()));
            window->grabWindow();
            // The event loop's share of a frame: the cards that left the list are deleted here.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            frames.push_back(took.count());
            mostAlive = std::max(mostAlive, delegatesAlive(list));
            if (list->property("atYEnd").toBool() || list->property("contentY").toReal() <= before)
                break;
        }
        int last = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, last), Q_ARG(qreal, list->width() / 2),
                                  Q_ARG(qreal, list->property("contentY").toReal() + list->height() - 20));
        if (last != wantedMatches - 1) {
            state.SkipWithError("the scroll did not reach the last card");
            return;
        }
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    state.counters["frames"] = double(sorted.size());
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["p99_ms"] = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    state.counters["worst_ms"] = sorted.back();
    state.counters["over_16ms"] = double(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), 16.0));
    state.counters["delegates_max"] = mostAlive;
}

BENCHMARK(scrollToTheEnd)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ScreenHarness::prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
