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
#include <QUrlQuery>
#include <cmath>
#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <simdjson.h>

Q_LOGGING_CATEGORY(lcFeed, "kestrun.feed")

namespace ondemand = simdjson::ondemand;

namespace {

constexpr int pageSize = 1000;
constexpr int maxPages = 50;
constexpr int triesPerPage = 3;

// A JSON failure inside a page body: the try fails and is repeated.
FormatError notJson(simdjson::error_code code) {
    return FormatError(QStringLiteral("Cargo page is not a JSON object: %1")
                           .arg(QString::fromUtf8(simdjson::error_message(code))));
}

} // namespace

struct LiveCargoStore::JsonParsers {
    ondemand::parser page;
};

// What one page contributed, read while its body is at hand.
struct LiveCargoStore::Page {
    std::optional<std::string> updatedAt;
    qint64 totalPages = 1;
    // A page that is JSON but breaks the feed's form ends the whole load; it is not retried.
    QString formError;
};

LiveCargoStore::LiveCargoStore(const QString &clientId, Options options, QObject *parent)
    : QObject(parent), baseUrl_(options.baseUrl.isEmpty() ? defaultServerBaseUrl() : options.baseUrl),
      clientId_(clientId.trimmed()),
      cacheFile_(options.cacheFile.isEmpty()
                     ? apppaths::fallbackFile(QStringLiteral("live_cargoes_cache.json"))
                     : options.cacheFile),
      options_(std::move(options)), json_(std::make_unique<JsonParsers>()) {}

LiveCargoStore::~LiveCargoStore() = default;

QCoro::Task<CargoList> LiveCargoStore::load() {
    const QPointer<LiveCargoStore> self(this);
    if (loading_) {
        // The copy has one temporary twin, so two loads must never write at once.
        co_await qCoro(this, &LiveCargoStore::loadFinished);
        co_return self ? lastResult_ : CargoList{};
    }
    loading_ = true;
    CargoList result = co_await _loadRemoteWithFallback();
    if (!self)
        co_return result;
    loading_ = false;
    lastResult_ = result;
    Q_EMIT loadFinished();
    co_return result;
}

QUrl LiveCargoStore::pageUrl(int page) const {
    QUrl url(baseUrl_ + QStringLiteral("/api/v1/cargoes"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("pageSize"), QString::number(pageSize));
    if (!clientId_.isEmpty())
        query.addQueryItem(QStringLiteral("clientId"), clientId_);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

QCoro::Task<CargoList> LiveCargoStore::_loadRemoteWithFallback() {
    const QPointer<LiveCargoStore> self(this);
    try {
        // The copy's text is built in one buffer, kept between loads, so a feed of tens of
        // megabytes is neither copied again nor laid out in fresh memory each time. Its head, known
        // only at the end, goes right-aligned into room left at the start.
        constexpr size_t headRoom = 128;
        std::string &text = feedText_;
        text.assign(headRoom, ' ');
        std::optional<IsoDateTime> feedTime;
        for (int page = 1;; ++page) {
            const Page result = co_await _loadPage(pageUrl(page), text);
            if (!self)
                co_return {};
            if (!result.formError.isEmpty())
                throw FormatError(result.formError);
            if (!feedTime && result.updatedAt)
                feedTime = parseIsoDateTime(*result.updatedAt);
            if (result.totalPages > maxPages)
                throw FormatError(QStringLiteral("Too many cargo pages"));
            if (page == 1 && result.totalPages > 1)
                text.reserve(headRoom + (text.size() - headRoom) * size_t(result.totalPages) * 11 / 10 +
                             4096);
            if (page + 1 > result.totalPages)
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
        qCInfo(lcFeed) << "Feed load failed:" << error.what();
    }
    if (!self)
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
// Bytes that are no JSON object throw (the try is repeated); JSON that breaks the feed's form is
// told in Page::formError.
LiveCargoStore::Page LiveCargoStore::_readPage(const QByteArray &bytes, std::string &offers) {
    const size_t offersBefore = offers.size();
    const simdjson::padded_string body(bytes.constData(), size_t(bytes.size()));
    ondemand::document document;
    ondemand::object object;
    if (auto code = json_->page.iterate(body).get(document))
        throw notJson(code);
    if (auto code = document.get_object().get(object))
        throw notJson(code);
    Page page;
    for (auto field : object) {
        std::string_view key;
        if (auto code = field.unescaped_key().get(key))
            throw notJson(code);
        ondemand::value value;
        if (auto code = field.value().get(value))
            throw notJson(code);
        ondemand::json_type type;
        if (auto code = value.type().get(type))
            throw notJson(code);
        if (key == "cargoes") {
            offers.resize(offersBefore); // a repeated key counts with its last value
            if (type == ondemand::json_type::null) {
                if (auto code = value.is_null().error())
                    throw notJson(code);
                continue;
            }
            ondemand::array elements;
            if (value.get_array().get(elements)) {
                page.formError = QStringLiteral("Cargo page \"cargoes\" is not an array");
                continue;
            }
            for (auto element : elements) {
                ondemand::object offer;
                std::string_view raw;
                if (auto code = element.error())
                    throw notJson(code);
                if (element.get_object().get(offer)) {
                    page.formError = QStringLiteral("Cargo page holds an offer that is not an object");
                    ondemand::value skipped;
                    (void)element.get(skipped);
                    continue;
                }
                if (auto code = offer.raw_json().get(raw))
                    throw notJson(code);
                offers.append(raw);
                offers += ',';
            }
        } else if (key == "updatedAt") {
            if (type == ondemand::json_type::null) {
                page.updatedAt.reset();
            } else if (type == ondemand::json_type::string) {
                std::string_view text;
                if (auto code = value.get_string().get(text))
                    throw notJson(code);
                page.updatedAt = std::string(text);
            } else {
                // Any other value is read as its JSON text (which no ISO parser accepts).
                std::string_view raw;
                if (type == ondemand::json_type::object) {
                    ondemand::object inner;
                    if (auto code = value.get_object().get(inner); code || inner.raw_json().get(raw))
                        throw notJson(code ? code : simdjson::TAPE_ERROR);
                } else if (type == ondemand::json_type::array) {
                    ondemand::array inner;
                    if (auto code = value.get_array().get(inner); code || inner.raw_json().get(raw))
                        throw notJson(code ? code : simdjson::TAPE_ERROR);
                } else {
                    raw = value.raw_json_token();
                }
                page.updatedAt = std::string(raw);
            }
        } else if (key == "totalPages") {
            if (type == ondemand::json_type::null) {
                page.totalPages = 1;
                continue;
            }
            double pages = 0;
            if (type != ondemand::json_type::number) {
                page.formError = QStringLiteral("Cargo page \"totalPages\" is not a number");
            } else if (auto code = value.get_double().get(pages)) {
                throw notJson(code);
            } else {
                const double cut = std::trunc(pages);
                page.totalPages = cut > 1e9 ? qint64(1e9) : cut < -1e9 ? qint64(-1e9) : qint64(cut);
            }
        }
    }
    const char *end = nullptr;
    if (document.current_location().get(end) != simdjson::OUT_OF_BOUNDS)
        throw FormatError(QStringLiteral("Cargo page has content after its object"));
    return page;
}

QCoro::Task<LiveCargoStore::Page> LiveCargoStore::_loadPage(QUrl address, std::string &offers) {
    const QPointer<LiveCargoStore> self(this);
    QString lastError;
    const size_t offersBefore = offers.size();
    for (int attempt = 1; attempt <= triesPerPage; ++attempt) {
        try {
            const HttpResponse response = co_await http_.get(address, options_.pageLimits);
            if (!self)
                throw StateError(QStringLiteral("Store closed"));
            if (!response.isSuccess())
                throw HttpError(QStringLiteral("Cargo server returned %1").arg(response.status),
                                response.status);
            if (!isValidUtf8(response.body))
                throw FormatError(QStringLiteral("Cargo page is not valid UTF-8"));

            co_return _readPage(response.body, offers);
        } catch (const StateError &) {
            throw;
        } catch (const KestrunError &error) {
            lastError = error.message();
        }
        offers.resize(offersBefore);
        if (attempt < triesPerPage) {
            co_await sleepAtLeast(options_.retryDelay * attempt);
            if (!self)
                throw StateError(QStringLiteral("Store closed"));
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
    QFile file(cacheFile_);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    std::string bytes;
    bytes.reserve(size_t(file.size()) + simdjson::SIMDJSON_PADDING);
    bytes.resize(size_t(file.size()));
    if (file.read(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !isValidUtf8(bytes))
        return {};
    try {
        return decoder_.decode(bytes, bytes.capacity());
    } catch (const KestrunError &) {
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
