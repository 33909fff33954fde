#include "services/live_cargo_store.h"

#include "common/background_release.h"
#include "common/build_settings.h"
#include "common/errors.h"
#include "common/sleep.h"
#include "common/startup_trace.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/large_buffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPromise>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <simdjson.h>

Q_LOGGING_CATEGORY(lcFeed, "kestrun.feed")

namespace {

constexpr int pageSize = 1000;
constexpr int maxPages = 50;
constexpr int triesPerPage = 3;

// The store went while a load waited; the load stops without touching it.
struct StoreClosed : std::exception {
    const char *what() const noexcept override { return "Store closed"; }
};

// Decoding and the copy's file work run on worker threads, so the window never freezes on a feed
// of tens of megabytes. A worker owns everything it touches: it may finish after the store is gone.
// They have a pool of their own, so nothing queued on the shared one waits behind a feed's pages.
QThreadPool *feedWorkers() {
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool();
        // Idle workers stay, with their decoders' buffers, for the next reload minutes later.
        made->setExpiryTimeout(-1);
        // A copy still being written when the application ends is finished while the application
        // object goes, before the file layer's own statics do (they may be younger than this pool).
        qAddPostRoutine([] { feedWorkers()->waitForDone(); });
        return made;
    }();
    return pool;
}

// A copy being written: its writer is made by the first step that runs.
struct CopyWriting {
    QString path;
    std::unique_ptr<AtomicFileWriter> writer;
    std::exception_ptr failure;
};

// The copies being written, and for each copy's path the end of its newest writer's turn.
struct CopyWritings {
    std::mutex mutex;
    std::vector<std::weak_ptr<CopyWriting>> live;
    QHash<QString, QFuture<void>> turnEnds;
};
CopyWritings &copyWritings() {
    static CopyWritings writings;
    return writings;
}

// The copy's writing has a thread of its own, so that it keeps up with the pages instead of
// waiting behind their decoding; the writers of one copy take turns, so none waits on a thread.
QThreadPool *copyWriters() {
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool();
        made->setMaxThreadCount(2);
        qAddPostRoutine([] {
            copyWriters()->waitForDone();
            // A load that the application ended during its download never comes back to its
            // copy: the twin written so far is removed here.
            CopyWritings &writings = copyWritings();
            const std::lock_guard guard(writings.mutex);
            for (const std::weak_ptr<CopyWriting> &held : writings.live)
                if (const std::shared_ptr<CopyWriting> writing = held.lock())
                    writing->writer.reset();
        });
        return made;
    }();
    return pool;
}

// The records of one page's offers, each read where it lies in `text` (whose padding the parser
// needs is allocated); made as the copy's reader makes them, so a page decoded alone yields what
// the whole copy yields for it.
CargoList decodePage(const std::shared_ptr<const std::string> &text,
                     const std::vector<std::string_view> &offers) {
    return CargoFeedDecoder::decodeOffers(*text, text->capacity(), offers);
}

DecodedFeed decodeCopy(const QString &path) {
    // A copy that is damaged, or too large for the memory left, counts as none: load() never fails.
    try {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return {};
        const size_t size = size_t(file.size());
        const LargeBuffer buffer(size + simdjson::SIMDJSON_PADDING);
        startupMark("copy reading");
        if (file.read(buffer.data(), qint64(size)) != qint64(size))
            return {};
        // Closed before the long decoding: on Windows an open file cannot be replaced by a save.
        file.close();
        const std::string_view bytes(buffer.data(), size);
        if (!isValidUtf8(bytes))
            return {};
        startupMark("copy read");
        // A whole feed's records: made on both workers, the longest wait at start.
        DecodedFeed decoded = CargoFeedDecoder().decodeShared(bytes, buffer.capacity(), *feedWorkers());
        startupMark("copy decoded");
        return decoded;
    } catch (const std::exception &) {
        return {};
    }
}

std::shared_ptr<const DecodedFeed> readCopy(const QString &path) {
    return std::make_shared<const DecodedFeed>(decodeCopy(path));
}

// A reader's own list of the copy's records, and their repost groups worked out as a load's are (a
// copy marks nothing as new): tens of thousands of records, so on a worker.
std::shared_ptr<LiveCargoStore::SavedCopy> savedCopyOf(const std::shared_ptr<const DecodedFeed> &copy) {
    return std::make_shared<LiveCargoStore::SavedCopy>(LiveCargoStore::SavedCopy{
        copy->cargoes,
        copy->updatedAt ? std::optional(toLocalDateTime(copy->updatedAt->instant)) : std::nullopt,
        std::make_shared<const OfferMarks>(copy->cargoes, nullptr)});
}

} // namespace

struct FreshMarks {
    std::shared_ptr<const OfferMarks> marks;
    std::shared_ptr<const std::vector<qint64>> seen;
};

namespace {

// `seenBefore` is read from its file first when it was not read yet.
FreshMarks markFresh(const CargoList &offers, std::shared_ptr<const std::vector<qint64>> seenBefore,
                     bool seenRead, const QString &seenFile) {
    if (!seenRead) {
        if (std::optional<std::vector<qint64>> read = readSeenOfferIds(seenFile))
            seenBefore = std::make_shared<const std::vector<qint64>>(std::move(*read));
    }
    return {std::make_shared<const OfferMarks>(offers, seenBefore.get()),
            std::make_shared<const std::vector<qint64>>(sortedOfferIds(offers))};
}

// A file that cannot be written costs only the next load's new marks.
void saveSeen(const std::shared_ptr<const std::vector<qint64>> &seen, const QString &seenFile) {
    try {
        writeSeenOfferIds(seenFile, *seen);
    } catch (const std::exception &error) {
        qCWarning(lcFeed) << "Seen offers not saved:" << error.what();
    }
}

QString cacheFileOf(const LiveCargoStoreOptions &options) {
    return options.cacheFile.isEmpty() ? apppaths::fallbackFile(QStringLiteral("live_cargoes_cache.json"))
                                       : options.cacheFile;
}

} // namespace

// The copy's twin, written page by page while the next pages download and flushed while the last
// ones are decoded, so that only its renaming is left once the offers are known to be usable. Each
// step waits for the one before it. The first failure stops the writing and is answered by
// commit(); a writer dropped uncommitted has its twin removed on a worker.
// Two stores may load at once (a screen that leaves while its load runs, and the next one): the
// writers of one copy then take turns, the next one's first step waiting for the end of the one
// before, so that no thread waits for the path through a download still under way.
class CopyWriter {
public:
    explicit CopyWriter(const QString &path) : shared_(std::make_shared<CopyWriting>()) {
        shared_->path = path;
        turnEnded_->start();
        CopyWritings &writings = copyWritings();
        const std::lock_guard guard(writings.mutex);
        const QString key = atomicfile::savedFileKey(path);
        const auto before = writings.turnEnds.constFind(key);
        if (before != writings.turnEnds.cend())
            last_ = *before;
        writings.turnEnds.insert(key, turnEnded_->future());
        std::erase_if(writings.live, [](const std::weak_ptr<CopyWriting> &held) { return held.expired(); });
        writings.live.push_back(shared_);
    }
    ~CopyWriter() {
        if (!committed_) {
            last_ = last_.then(copyWriters(), [shared = shared_] { shared->writer.reset(); });
            endTurn();
        }
    }
    CopyWriter(const CopyWriter &) = delete;
    CopyWriter &operator=(const CopyWriter &) = delete;

    // Writes `text`, less its last `cut` bytes, after `prefix`.
    void append(std::string prefix, std::shared_ptr<const std::string> text, size_t cut = 0) {
        run([prefix = std::move(prefix), text = std::move(text), cut](AtomicFileWriter &writer) {
            if (!prefix.empty())
                writer.append(prefix);
            if (text && text->size() > cut)
                writer.append(std::string_view(*text).substr(0, text->size() - cut));
        });
    }

    // Puts the twin on the disk while the last pages are decoded.
    void flush() { run([](AtomicFileWriter &writer) { writer.flush(); }); }

    // Renames the twin over the copy, flushing it first if need be; answers the first failure of
    // the writing.
    QFuture<std::exception_ptr> commit() {
        committed_ = true;
        QFuture<std::exception_ptr> done = last_.then(copyWriters(), [shared = shared_]() -> std::exception_ptr {
            try {
                if (shared->failure)
                    std::rethrow_exception(shared->failure);
                if (!shared->writer)
                    throw FileError(QStringLiteral("Cannot write ") + shared->path + QStringLiteral(": nothing written"));
                shared->writer->commit();
                shared->writer.reset();
                return {};
            } catch (...) {
                shared->writer.reset();
                return std::current_exception();
            }
        });
        last_ = QFuture<void>(done);
        // The next writer of this copy may begin once this one is renamed: its load does not wait
        // for the rest of this one's.
        endTurn();
        return done;
    }

private:
    // Ends this writer's turn after its last step, even should that step have been called off.
    void endTurn() {
        last_.then(copyWriters(), [ended = turnEnded_] { ended->finish(); }).onCanceled([ended = turnEnded_] {
            ended->finish();
        });
    }

    // Runs `step` on the writer after the steps before it, unless one of them failed.
    template <class Step>
    void run(Step step) {
        last_ = last_.then(copyWriters(), [shared = shared_, step = std::move(step)] {
            if (shared->failure)
                return;
            try {
                if (!shared->writer)
                    shared->writer = std::make_unique<AtomicFileWriter>(shared->path);
                step(*shared->writer);
            } catch (...) {
                shared->failure = std::current_exception();
                shared->writer.reset();
            }
        });
    }

    std::shared_ptr<CopyWriting> shared_;
    QFuture<void> last_ = QtFuture::makeReadyFuture();
    const std::shared_ptr<QPromise<void>> turnEnded_ = std::make_shared<QPromise<void>>();
    bool committed_ = false;
};

// One load under way. Calls made while it runs wait for its end through it; they share it, so it
// outlives a store destroyed meanwhile and still releases them.
class LiveCargoLoad : public QObject {
    Q_OBJECT
public:
    CargoList result;
    quint64 number = 0;
Q_SIGNALS:
    void finished();
};

LiveCargoStore::LiveCargoStore(const QString &clientId, Options options, QObject *parent)
    : QObject(parent), baseUrl_(options.baseUrl.isEmpty() ? defaultServerBaseUrl() : options.baseUrl),
      clientId_(clientId.trimmed()), cacheFile_(cacheFileOf(options)),
      seenIdsFile_(QFileInfo(cacheFile_).dir().filePath(QStringLiteral("seen_cargo_ids.json"))),
      options_(std::move(options)), copyRead_(std::exchange(options_.copyRead, std::nullopt)) {}

LiveCargoStore::~LiveCargoStore() {
    life_.reset();
    if (copyRead_)
        releaseInBackground(*std::exchange(copyRead_, std::nullopt));
    // Calls waiting for the load under way end now, with an empty list; the load itself ends when
    // the HTTP client closes its request or its retry wait runs out.
    if (currentLoad_)
        Q_EMIT currentLoad_->finished();
}

QCoro::Task<CargoList> LiveCargoStore::load() {
    if (currentLoad_) {
        // The copy has one temporary twin, so two loads must never write at once.
        const std::shared_ptr<LiveCargoLoad> running = currentLoad_;
        const std::weak_ptr<bool> storeAlive = life_;
        co_await qCoro(running.get(), &LiveCargoLoad::finished);
        // Released by the store's destructor too, when nothing of it may be touched.
        if (!storeAlive.expired())
            answeredLoad_ = running->number;
        // Through a const reference: QCoro 0.8 moves from a non-const lvalue given to co_return,
        // which would leave nothing for the next caller that joined this load.
        const CargoList &shared = running->result;
        co_return shared;
    }
    const std::weak_ptr<bool> alive = life_;
    const auto run = std::make_shared<LiveCargoLoad>();
    run->number = ++loadsStarted_;
    currentLoad_ = run;
    Q_EMIT loadStarted();
    // However the load ends, by an exception of any kind too, the next one may start and the
    // calls waiting for this one are released.
    const auto ended = qScopeGuard([&] {
        if (!alive.expired()) {
            currentLoad_.reset();
            // The copy read at start is not answered again: the file may be newer by the next
            // load. Its offers go on a worker, should nobody else hold them by now.
            if (copyRead_)
                releaseInBackground(*std::exchange(copyRead_, std::nullopt));
            Q_EMIT loadFinished();
        }
        Q_EMIT run->finished();
    });
    CargoList result = co_await _loadRemoteWithFallback();
    if (alive.expired())
        co_return CargoList{};
    run->result = result;
    answeredLoad_ = run->number;
    co_return result;
}

QUrl LiveCargoStore::pageUrl(int page) const {
    QUrl url(baseUrl_ + QStringLiteral("/api/v1/cargoes"));
    QString query = QStringLiteral("page=%1&pageSize=%2").arg(page).arg(pageSize);
    // The identifier is sent as its characters: every reserved one, and "%" itself, encoded.
    if (!clientId_.isEmpty())
        query += QStringLiteral("&clientId=") + QString::fromLatin1(QUrl::toPercentEncoding(clientId_));
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

QCoro::Task<CargoList> LiveCargoStore::_loadRemoteWithFallback() {
    const std::weak_ptr<bool> alive = life_;
    try {
        // The offers' texts come into one buffer, kept between loads, so that their tens of
        // megabytes are not laid out in fresh memory each time. The copy is written as they come,
        // once its head is settled: the feed time is taken from the first page that carries one.
        FeedText &text = feedText_;
        OfferSpans &spans = feedOffers_;
        text.clear();
        spans.clear();
        CopyWriter copy(cacheFile_);
        bool copyBegun = false;
        bool copyHasOffers = false;
        std::optional<IsoDateTime> feedTime;
        const auto copyHead = [&feedTime] {
            return "{\"updatedAt\":" +
                   (feedTime ? nlohmann::json(formatIsoDateTime(*feedTime).toStdString()).dump() : std::string("null")) +
                   ",\"cargoes\":[";
        };
        // Page n is decoded on a worker while page n+1 downloads; a load that fails drops them all.
        std::vector<QFuture<CargoList>> decodedPages;
        for (int page = 1;; ++page) {
            // Once the copy is begun, the buffer holds only the page being read.
            if (copyBegun) {
                text.clear();
                spans.clear();
            }
            const size_t pageStart = text.size();
            const size_t spansStart = spans.size();
            const FeedFrame frame = co_await _loadPage(pageUrl(page), text, spans);
            if (alive.expired())
                co_return {};
            if (frame.cargoesNotArray)
                throw FormatError(QStringLiteral("Cargo page \"cargoes\" is not an array"));
            if (frame.offerNotObject)
                throw FormatError(QStringLiteral("Cargo page holds an offer that is not an object"));
            if (frame.totalPagesNotNumber)
                throw FormatError(QStringLiteral("Cargo page \"totalPages\" is not a number"));
            if (!feedTime && frame.updatedAt)
                feedTime = parseIsoDateTime(*frame.updatedAt);
            if (frame.totalPages > maxPages)
                throw FormatError(QStringLiteral("Too many cargo pages"));
            // The page's offers are read where they lie, so its text keeps room for the parser's padding.
            auto pageText = std::make_shared<std::string>();
            pageText->reserve(text.size() - pageStart + simdjson::SIMDJSON_PADDING);
            pageText->append(text.data() + pageStart, text.size() - pageStart);
            const std::shared_ptr<const std::string> offers = std::move(pageText);
            std::vector<std::string_view> pageOffers;
            pageOffers.reserve(spans.size() - spansStart);
            for (size_t i = spansStart; i < spans.size(); ++i)
                pageOffers.emplace_back(offers->data() + (spans[i].first - pageStart), spans[i].second);
            decodedPages.push_back(
                QtConcurrent::run(feedWorkers(), decodePage, offers, std::move(pageOffers)));
            const bool last = page + 1 > frame.totalPages;
            // Every offer's text ends in a comma, which the copy has only between two offers.
            if (copyBegun && !offers->empty()) {
                copy.append(copyHasOffers ? "," : "", offers, 1);
                copyHasOffers = true;
            } else if (!copyBegun && (feedTime || last)) {
                // Every page so far; usually the first page alone, whose text is `offers` already.
                const auto sofar =
                    pageStart == 0 ? offers : std::make_shared<const std::string>(text.data(), text.size());
                copy.append(copyHead(), sofar, text.empty() ? 0 : 1);
                copyBegun = true;
                copyHasOffers = !text.empty();
            }
            Q_EMIT pagesRead(page, int(std::max<qint64>(page, frame.totalPages)));
            if (alive.expired()) // a slot may close the store
                co_return {};
            if (page == 1 && !copyBegun && frame.totalPages > 1)
                text.reserve(text.size() * size_t(frame.totalPages) * 11 / 10 + 4096);
            if (last)
                break;
        }
        copy.append("]}", nullptr);
        copy.flush();
        startupMark("feed pages in");

        CargoList cargoes;
        for (QFuture<CargoList> &decoded : decodedPages) {
            CargoList page = co_await decoded;
            if (alive.expired())
                co_return {};
            if (cargoes.empty())
                cargoes = std::move(page);
            else
                cargoes.insert(cargoes.end(), std::make_move_iterator(page.begin()),
                               std::make_move_iterator(page.end()));
        }
        if (cargoes.empty())
            throw FormatError(QStringLiteral("Empty cargo database"));
        startupMark("feed pages decoded");
        // The new marks are worked out while the copy is written, and so may a caller's work be:
        // both share the list, each letting it go before it tells it is done.
        const auto decoded = std::make_shared<CargoList>(std::move(cargoes));
        const QFuture<FreshMarks> marking = QtConcurrent::run(
            feedWorkers(), [offers = std::shared_ptr<const CargoList>(decoded), seen = seenIds_,
                            seenRead = seenIdsRead_, seenFile = seenIdsFile_]() mutable {
                FreshMarks marked = markFresh(*offers, std::move(seen), seenRead, seenFile);
                offers.reset();
                return marked;
            });
        Q_EMIT offersDecoded(loadsStarted_, decoded);
        if (alive.expired()) // a slot may close the store
            co_return {};
        co_await _saveCache(copy);
        if (alive.expired())
            co_return {};
        startupMark("feed copy saved");
        co_await _markFreshOffers(marking);
        if (alive.expired())
            co_return {};
        startupMark("feed marks made");
        updatedAt_ = feedTime ? std::optional(toLocalDateTime(feedTime->instant)) : std::nullopt;
        fromCache_ = false;
        lastLoadFailed_ = false;
        // Taken whole when nobody else holds it by now; a caller still at work keeps its own. The
        // fence orders the taking after the reads of those that let it go.
        if (decoded.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            co_return std::move(*decoded);
        }
        co_return CargoList(*decoded);
    } catch (const std::exception &error) {
        if (!alive.expired())
            qCInfo(lcFeed) << "Feed load failed:" << error.what();
    }
    if (alive.expired())
        co_return {};
    lastLoadFailed_ = true;
    marks_ = std::make_shared<const OfferMarks>();
    SavedCopy copy = co_await readSavedCopy();
    if (alive.expired() || copy.cargoes.empty())
        co_return {};
    marks_ = std::move(copy.marks);
    updatedAt_ = copy.updatedAt;
    fromCache_ = true;
    co_return std::move(copy.cargoes);
}

QCoro::Task<LiveCargoStore::SavedCopy>
LiveCargoStore::readSavedCopy(std::function<void(std::shared_ptr<const CargoList>)> whenDecoded) {
    const std::weak_ptr<bool> alive = life_;
    const QFuture<std::shared_ptr<const DecodedFeed>> reading = copyRead();
    const std::shared_ptr<const DecodedFeed> copy = co_await reading;
    if (alive.expired() || !copy || copy->cargoes.empty())
        co_return SavedCopy{};
    if (whenDecoded) {
        whenDecoded(std::shared_ptr<const CargoList>(copy, &copy->cargoes));
        if (alive.expired())
            co_return SavedCopy{};
    }
    const QFuture<std::shared_ptr<SavedCopy>> making = QtConcurrent::run(feedWorkers(), savedCopyOf, copy);
    const std::shared_ptr<SavedCopy> made = co_await making;
    if (alive.expired())
        co_return SavedCopy{};
    co_return std::move(*made);
}

QFuture<std::shared_ptr<const DecodedFeed>> LiveCargoStore::startReadingCopy(const Options &options) {
    return QtConcurrent::run(feedWorkers(), readCopy, cacheFileOf(options));
}

QFuture<std::shared_ptr<const DecodedFeed>> LiveCargoStore::copyRead() {
    return copyRead_ ? *copyRead_ : QtConcurrent::run(feedWorkers(), readCopy, cacheFile_);
}

// Reads one page: its offers' texts are appended to `offers` as received, each followed by a comma.
// Bytes that are no JSON object throw (the try is repeated); the form's breaches are told in the
// frame.
FeedFrame LiveCargoStore::_readPage(const QByteArray &bytes, FeedText &offers, OfferSpans &spans) {
    struct Append : FeedVisitor {
        FeedText &offers;
        OfferSpans &spans;
        const size_t before;
        const size_t spansBefore;
        Append(FeedText &offers, OfferSpans &spans)
            : offers(offers), spans(spans), before(offers.size()), spansBefore(spans.size()) {}
        void cargoesKey() override {
            offers.resize(before);
            spans.resize(spansBefore);
        }
        void offer(FeedOffer &offer) override {
            const std::string_view text = offer.text();
            if (!offer.tooDeep())
                spans.emplace_back(offers.size(), text.size());
            offers.append(text);
            offers += ',';
        }
    } append(offers, spans);
    return pageWalker_.walk(std::string_view(bytes.constData(), size_t(bytes.size())), 0, append);
}

QCoro::Task<FeedFrame> LiveCargoStore::_loadPage(QUrl address, FeedText &offers, OfferSpans &spans) {
    const std::weak_ptr<bool> alive = life_;
    QString lastError;
    const size_t offersBefore = offers.size();
    const size_t spansBefore = spans.size();
    for (int attempt = 1; attempt <= triesPerPage; ++attempt) {
        std::optional<HttpResponse> response;
        try {
            response = co_await pages_.get(address, options_.pageLimits);
        } catch (const KestrunError &error) {
            lastError = error.message();
        }
        // The store, and `offers` with it, may be gone by now.
        if (alive.expired())
            throw StoreClosed();
        if (response) {
            try {
                if (!response->isSuccess())
                    throw HttpError(QStringLiteral("Cargo server returned %1").arg(response->status),
                                    response->status);
                if (!isValidUtf8(response->body))
                    throw FormatError(QStringLiteral("Cargo page is not valid UTF-8"));
                co_return _readPage(response->body, offers, spans);
            } catch (const KestrunError &error) {
                lastError = error.message();
                offers.resize(offersBefore);
                spans.resize(spansBefore);
            }
        }
        if (attempt < triesPerPage) {
            co_await sleepAtLeast(options_.retryDelay * attempt);
            if (alive.expired())
                throw StoreClosed();
        }
    }
    throw HttpError(QStringLiteral("Cargo page failed after retries: ") + lastError);
}

LiveCargoStore::Decoded LiveCargoStore::_decode(std::string_view text) {
    return decoder_.decode(text);
}

bool LiveCargoStore::_isUsable(const Cargo &cargo) {
    return isUsableCargo(cargo);
}

// The copy, written as its pages came in, flushed and renamed over the old one on a worker.
QCoro::Task<> LiveCargoStore::_saveCache(CopyWriter &copy) {
    const QFuture<std::exception_ptr> committing = copy.commit();
    const QFuture<void> ended(committing);
    co_await ended;
    // A commit called off (only while the application ends) has no answer to read.
    if (committing.isCanceled() || committing.resultCount() == 0)
        throw FileError(QStringLiteral("Copy not saved: its writing was called off"));
    if (const std::exception_ptr failure = committing.result())
        std::rethrow_exception(failure);
}

QCoro::Task<> LiveCargoStore::_markFreshOffers(QFuture<FreshMarks> marking) {
    const std::weak_ptr<bool> alive = life_;
    FreshMarks fresh = co_await marking;
    if (alive.expired())
        co_return;
    // Written only once the copy is saved: a load that fails marks nothing as seen.
    const QFuture<void> saving = QtConcurrent::run(feedWorkers(), saveSeen, fresh.seen, seenIdsFile_);
    co_await saving;
    if (alive.expired())
        co_return;
    marks_ = std::move(fresh.marks);
    seenIds_ = std::move(fresh.seen);
    seenIdsRead_ = true;
}

QCoro::Task<> LiveCargoStore::reportCargo(qint64 cargoId, const QString &reason) {
    if (clientId_.isEmpty())
        throw StateError(QStringLiteral("Client ID is required to report a cargo"));
    nlohmann::ordered_json body;
    body["cargoId"] = std::to_string(cargoId);
    body["clientId"] = clientId_.toStdString();
    body["reason"] = reason.toStdString();
    const std::string text = body.dump();
    const HttpResponse response =
        co_await http_.post(QUrl(baseUrl_ + QStringLiteral("/api/v1/cargoes/report")),
                            QByteArray(text.data(), qsizetype(text.size())),
                            "application/json; charset=utf-8", options_.reportLimits);
    if (!response.isSuccess())
        throw HttpError(QStringLiteral("Report server returned %1").arg(response.status), response.status);
}

#include "live_cargo_store.moc"
