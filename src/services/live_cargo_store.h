#pragma once

#include "common/iso_datetime.h"
#include "models/cargo.h"
#include "platform/http.h"
#include "platform/large_buffer.h"
#include "services/cargo_feed_decoder.h"
#include "services/offer_marks.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

struct LiveCargoStoreOptions {
    QString baseUrl;   // empty: defaultServerBaseUrl()
    QString cacheFile; // empty: "live_cargoes_cache.json" in the fallback folder
    HttpLimits pageLimits{std::chrono::seconds(20), std::chrono::seconds(30), std::chrono::seconds(60),
                          qint64(64) << 20};
    HttpLimits reportLimits{std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(60),
                            qint64(1) << 20};
    // The wait after the first failed try of a page; the second wait is twice as long.
    std::chrono::milliseconds retryDelay{300};
    // A read of the copy (LiveCargoStore::startReadingCopy) begun before the store was made, at
    // start while the window comes up. The store answers the copy from it until its first load has
    // ended, so the copy shown early and the first load's fallback are one read of the file.
    std::optional<QFuture<std::shared_ptr<const DecodedFeed>>> copyRead;
};

class LiveCargoLoad;
struct FreshMarks;
class CopyWriter;

// The service's live feed of cargo offers, with a local copy for when the service cannot be read.
class LiveCargoStore : public QObject {
    Q_OBJECT
public:
    using Options = LiveCargoStoreOptions;
    // The copy's text as the pages come in: tens of megabytes, in large blocks.
    using FeedText = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;
    // Where offers lie in a FeedText: start and length of each to be made a record (one too deep
    // is only copied).
    using OfferSpans = std::vector<std::pair<size_t, size_t>>;
    explicit LiveCargoStore(const QString &clientId, Options options = {}, QObject *parent = nullptr);
    ~LiveCargoStore() override;

    // The service's usable offers, else the copy's, else none; never fails. One load runs at a
    // time: asked for while one runs, it waits for that load and answers its result. When the
    // store is destroyed meanwhile, the answer is an empty list.
    QCoro::Task<CargoList> load();

    // The saved copy's usable offers and their feed time in local time, read on a worker; no offers
    // when there is no readable copy (or the store went meanwhile). Changes none of the flags: it is
    // for showing the copy while the first load runs.
    struct SavedCopy {
        CargoList cargoes;
        std::optional<QDateTime> updatedAt;
        // Its repost groups; a copy marks nothing as new.
        std::shared_ptr<const OfferMarks> marks = std::make_shared<const OfferMarks>();
    };
    // `whenDecoded`, when given, is called with the copy's offers as soon as they are decoded,
    // before this reader's own list and marks are made, so that work on them may begin meanwhile;
    // it must let them go soon.
    QCoro::Task<SavedCopy>
    readSavedCopy(std::function<void(std::shared_ptr<const CargoList>)> whenDecoded = {});
    // Reads and decodes the copy the store made with these options would use, on a worker.
    // Shared by its readers, each of which copies a pointer only.
    static QFuture<std::shared_ptr<const DecodedFeed>> startReadingCopy(const Options &options);

    // The feed time of the offers answered last, in local time.
    std::optional<QDateTime> updatedAt() const { return updatedAt_; }
    bool fromCache() const { return fromCache_; }
    bool lastLoadFailed() const { return lastLoadFailed_; }
    // The marks of the offers answered last: new ones only after a load from the service (against
    // the ids held after the previous one, kept in a file beside the copy), repost groups always.
    const std::shared_ptr<const OfferMarks> &marks() const { return marks_; }
    // The number of the load answered last, counted from 1 by the loads started: calls that joined
    // one load read the same number.
    quint64 answeredLoad() const { return answeredLoad_; }
    // Whether a load is under way.
    bool loading() const { return currentLoad_ != nullptr; }

    // Completes when the service accepted the report; throws otherwise.
    QCoro::Task<> reportCargo(qint64 cargoId, const QString &reason);

    using Decoded = DecodedFeed;
    // Shared by the feed and the copy, so both are filtered by the same rules.
    Decoded _decode(std::string_view text);
    static bool _isUsable(const Cargo &cargo);

    QString cacheFilePath() const { return cacheFile_; }

Q_SIGNALS:
    // A load has started; the calls that join it start none.
    void loadStarted();
    // Pages read so far of the pages the feed announces, after each page.
    void pagesRead(int read, int announced);
    // A load's offers from the service are decoded; the load answers them once the copy is saved
    // (with answeredLoad() reading `load`), or, should that fail, the copy's instead. A caller may
    // work on them meanwhile; the list is shared, not copied, and must be let go soon.
    void offersDecoded(quint64 load, std::shared_ptr<const CargoList> offers);
    // A load has ended and set the flags.
    void loadFinished();

private:
    QCoro::Task<CargoList> _loadRemoteWithFallback();
    // Appends the page's offer objects, each as received and followed by a comma, to `offers`, and
    // where they lie to `spans`.
    QCoro::Task<FeedFrame> _loadPage(QUrl address, FeedText &offers, OfferSpans &spans);
    FeedFrame _readPage(const QByteArray &bytes, FeedText &offers, OfferSpans &spans);
    QCoro::Task<> _saveCache(CopyWriter &copy);
    // Takes the new marks and repost groups of a load from the service, worked out on a worker, and
    // writes the ids it holds for the next one.
    QCoro::Task<> _markFreshOffers(QFuture<FreshMarks> marking);
    QUrl pageUrl(int page) const;
    QFuture<std::shared_ptr<const DecodedFeed>> copyRead();

    HttpClient http_;
    // The pages: a page's exchange goes on while the interface thread is busy (building the first
    // screen, say), which would otherwise hold the next step of it back.
    BackgroundHttpClient pages_;
    QString baseUrl_;
    QString clientId_;
    QString cacheFile_;
    QString seenIdsFile_;
    Options options_;
    std::optional<QDateTime> updatedAt_;
    bool fromCache_ = false;
    bool lastLoadFailed_ = false;
    std::shared_ptr<const OfferMarks> marks_ = std::make_shared<const OfferMarks>();
    quint64 loadsStarted_ = 0;
    quint64 answeredLoad_ = 0;
    // The ids held after the last load from the service, once read from their file; null when none
    // were (nothing seen yet).
    bool seenIdsRead_ = false;
    std::shared_ptr<const std::vector<qint64>> seenIds_;
    // Cleared first thing in the destructor, before any member goes: a load resumed from then on
    // sees the store gone and touches nothing of it.
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
    // The load under way, which later calls wait for; it outlives the store for them.
    std::shared_ptr<LiveCargoLoad> currentLoad_;
    // Kept between loads, with the buffers their parsers and padded rooms grew to.
    FeedWalker pageWalker_;
    CargoFeedDecoder decoder_;
    FeedText feedText_;
    OfferSpans feedOffers_;
    // The read handed over in the options, until the first load has ended.
    std::optional<QFuture<std::shared_ptr<const DecodedFeed>>> copyRead_;
};
