#pragma once

// The floor of a feed load: its pages fetched with a plain QNetworkAccessManager loop, parsed by
// simdjson, and their text written durably (twin, flush, rename). The feed load benchmark and the
// start benchmark both measure against it.
#include "platform/atomic_file.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <qcoro/qcoronetworkreply.h>
#include <simdjson.h>
#include <stdexcept>
#include <string>

namespace benchsupport {

inline QCoro::Task<size_t> fetchAndParseFeed(QNetworkAccessManager &network, simdjson::dom::parser &parser,
                                             QString baseUrl, int pages, QString copyFile) {
    size_t offers = 0;
    std::string text;
    for (int page = 1; page <= pages; ++page) {
        QNetworkReply *reply = network.get(QNetworkRequest(
            QUrl(baseUrl + QStringLiteral("/api/v1/cargoes?page=%1&pageSize=1000").arg(page))));
        co_await reply;
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        simdjson::dom::element document;
        if (parser.parse(body.constData(), size_t(body.size())).get(document))
            throw std::runtime_error("page is not JSON");
        offers += simdjson::dom::array(document["cargoes"]).size();
        text.append(body.constData(), size_t(body.size()));
    }
    writeFileAtomically(copyFile, text);
    co_return offers;
}

} // namespace benchsupport
