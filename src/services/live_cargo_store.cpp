#include "services/live_cargo_store.h"

#include "common/build_settings.h"
#include "common/errors.h"
#include "common/sleep.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <cmath>
#include <nlohmann/json.hpp>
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

} // namespace

// One load under way. Calls made while it runs wait for its end through it; they share it, so it
// outlives a store destroyed meanwhile and still releases them.
class LiveCargoLoad : public QObject {
    Q_OBJECT
public:
    CargoList result;
Q_SIGNALS:
    void finished();
};

LiveCargoStore::LiveCargoStore(const QString &clientId, Options options, QObject *parent)
    : QObject(parent), baseUrl_(options.baseUrl.isEmpty() ? defaultServerBaseUrl() : options.baseUrl),
      clientId_(clientId.trimmed()),
      cacheFile_(options.cacheFile.isEmpty()
                     ? apppaths::fallbackFile(QStringLiteral("live_cargoes_cache.json"))
                     : options.cacheFile),
      options_(std::move(options)) {}

LiveCargoStore::~LiveCargoStore() {
    life_.reset();
    // Calls waiting for the load under way end now, with an empty list; the load itself ends when
    // the HTTP client closes its request or its retry wait runs out.
    if (currentLoad_)
        Q_EMIT currentLoad_->finished();
}

QCoro::Task<CargoList> LiveCargoStore::load() {
    if (currentLoad_) {
        // The copy has one temporary twin, so two loads must never write at once.
        const std::shared_ptr<LiveCargoLoad> running = currentLoad_;
        co_await qCoro(running.get(), &LiveCargoLoad::finished);
        co_return running->result;
    }
    const std::weak_ptr<bool> alive = life_;
    const auto run = std::make_shared<LiveCargoLoad>();
    currentLoad_ = run;
    // However the load ends, by an exception of any kind too, the next one may start and the
    // calls waiting for this one are released.
    const auto ended = qScopeGuard([&] {
        if (!alive.expired()) {
            currentLoad_.reset();
            Q_EMIT loadFinished();
        }
        Q_EMIT run->finished();
    });
    CargoList result = co_await _loadRemoteWithFallback();
    if (alive.expired())
        co_return CargoList{};
    run->result = result;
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
        // The copy's text is built in one buffer, kept between loads, so a feed of tens of
        // megabytes is neither copied again nor laid out in fresh memory each time. Its head, known
        // only at the end, goes right-aligned into room left at the start.
        constexpr size_t headRoom = 128;
        std::string &text = feedText_;
        text.assign(headRoom, ' ');
        std::optional<IsoDateTime> feedTime;
        for (int page = 1;; ++page) {
            const FeedFrame frame = co_await _loadPage(pageUrl(page), text);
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
            if (page == 1 && frame.totalPages > 1)
                text.reserve(headRoom + (text.size() - headRoom) * size_t(frame.totalPages) * 11 / 10 + 4096);
            if (page + 1 > frame.totalPages)
                break;
        }
        if (text.back() == ',')
            text.pop_back();
        text += "]}";
        const std::string head = "{\"updatedAt\":" +
                                 (feedTime ? nlohmann::json(formatIsoDateTime(*feedTime).toStdString()).dump()
                                           : std::string("null")) +
                                 ",\"cargoes\":[";
        Q_ASSERT(head.size() <= headRoom);
        const size_t start = headRoom - head.size();
        text.replace(start, head.size(), head);
        text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
        const std::string_view copyText(text.data() + start, text.size() - start);
        Decoded decoded = decoder_.decode(copyText, text.capacity() - start);
        if (decoded.cargoes.empty())
            throw FormatError(QStringLiteral("Empty cargo database"));
        _saveCache(copyText);
        updatedAt_ =
            decoded.updatedAt ? std::optional(toLocalDateTime(decoded.updatedAt->instant)) : std::nullopt;
        fromCache_ = false;
        lastLoadFailed_ = false;
        co_return std::move(decoded.cargoes);
    } catch (const std::exception &error) {
        if (!alive.expired())
            qCInfo(lcFeed) << "Feed load failed:" << error.what();
    }
    if (alive.expired())
        co_return {};
    lastLoadFailed_ = true;
    Decoded copy = _loadCache();
    if (copy.cargoes.empty())
        co_return {};
    updatedAt_ = copy.updatedAt ? std::optional(toLocalDateTime(copy.updatedAt->instant)) : std::nullopt;
    fromCache_ = true;
    co_return std::move(copy.cargoes);
}

// Reads one page: its offers' texts are appended to `offers` as received, each followed by a comma.
// Bytes that are no JSON object throw (the try is repeated); the form's breaches are told in the
// frame.
FeedFrame LiveCargoStore::_readPage(const QByteArray &bytes, std::string &offers) {
    struct Append : FeedVisitor {
        std::string &offers;
        const size_t before;
        explicit Append(std::string &offers) : offers(offers), before(offers.size()) {}
        void cargoesKey() override { offers.resize(before); }
        void offer(FeedOffer &offer) override {
            offers.append(offer.text());
            offers += ',';
        }
    } append(offers);
    return pageWalker_.walk(std::string_view(bytes.constData(), size_t(bytes.size())), 0, append);
}

QCoro::Task<FeedFrame> LiveCargoStore::_loadPage(QUrl address, std::string &offers) {
    const std::weak_ptr<bool> alive = life_;
    QString lastError;
    const size_t offersBefore = offers.size();
    for (int attempt = 1; attempt <= triesPerPage; ++attempt) {
        std::optional<HttpResponse> response;
        try {
            response = co_await http_.get(address, options_.pageLimits);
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
                co_return _readPage(response->body, offers);
            } catch (const KestrunError &error) {
                lastError = error.message();
                offers.resize(offersBefore);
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

void LiveCargoStore::_saveCache(std::string_view text) {
    writeFileAtomically(cacheFile_, text);
}

LiveCargoStore::Decoded LiveCargoStore::_loadCache() {
    // A copy that is damaged, or too large for the memory left, counts as none: load() never fails.
    try {
        QFile file(cacheFile_);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return {};
        std::string bytes;
        bytes.reserve(size_t(file.size()) + simdjson::SIMDJSON_PADDING);
        bytes.resize(size_t(file.size()));
        if (file.read(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !isValidUtf8(bytes))
            return {};
        return decoder_.decode(bytes, bytes.capacity());
    } catch (const std::exception &) {
        return {};
    }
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
