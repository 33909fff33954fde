// New offers against the ids seen after the last load, repost groups, and the file of seen ids.
#include "cargo_fixtures.h"
#include "services/offer_marks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a fixture offer with the given id. Each key in changes then replaces or adds that field
// before the object becomes a cargo.
CargoPtr offer(qint64 id, const QJsonObject &changes = {}) {
    QJsonObject object = fixtures::offer();
    object.insert(u"id"_qs, id);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return fixtures::cargo(object);
}

} // namespace

class OfferMarksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newMarksAgainstTheIdsSeen() {
        // Two offers share id 2 but differ in origin, so newness goes by id and not by the whole
        // offer.
        const CargoList offers{offer(5), offer(2, {{u"origin"_qs, u"Бухара"_qs}}), offer(9),
                               offer(2, {{u"origin"_qs, u"Самарканд"_qs}})};
        // Nothing seen yet: nothing is new.
        const OfferMarks first(offers, nullptr);
        for (const CargoPtr &o : offers)
            QVERIFY(!first.isNew(*o));

        // Id 5 was seen, so it is not new. Ids 2 and 9 were not, so they are new. Seen ids absent
        // from the feed do not matter.
        const std::vector<qint64> seen{1, 5, 7};
        const OfferMarks second(offers, &seen);
        QVERIFY(!second.isNew(*offers[0]));
        QVERIFY(second.isNew(*offers[1]) && second.isNew(*offers[3])); // both offers of id 2
        QVERIFY(second.isNew(*offers[2]));
        // sortedOfferIds sorts and drops duplicates: 5, 2, 9, 2 gives 2, 5, 9.
        QCOMPARE(sortedOfferIds(offers), (std::vector<qint64>{2, 5, 9}));
    }

    // Each row changes two otherwise equal fixture offers; grouped tells whether they form one
    // repost group.
    void repostGroups_data() {
        QTest::addColumn<QJsonObject>("first");
        QTest::addColumn<QJsonObject>("second");
        QTest::addColumn<bool>("grouped");
        // A null contact stands for an offer without one.
        const QJsonValue none = QJsonValue::Null; // no contact
        QTest::newRow("same offer posted again") << QJsonObject{} << QJsonObject{} << true;
        // Contacts are compared by their digits only. Both values give 998901234567. When contacts
        // match, a different source link does not split the group.
        QTest::newRow("contact with other blanks and brackets")
            << QJsonObject{{u"contact"_qs, u"+998 (90) 123-45-67"_qs}}
            << QJsonObject{{u"contact"_qs, u"998901234567"_qs}, {u"sourceUrl"_qs, u"https://t.me/other/9"_qs}}
            << true;
        // One digit differs, so the offers are apart.
        QTest::newRow("other contact digits") << QJsonObject{}
                                              << QJsonObject{{u"contact"_qs, u"+998 90 123 45 68"_qs}} << false;
        // Without contacts, the source link decides.
        QTest::newRow("no contact, same link") << QJsonObject{{u"contact"_qs, none}}
                                               << QJsonObject{{u"contact"_qs, none}} << true;
        QTest::newRow("no contact, other link")
            << QJsonObject{{u"contact"_qs, none}}
            << QJsonObject{{u"contact"_qs, none}, {u"sourceUrl"_qs, u"https://t.me/cargo/2"_qs}} << false;
        QTest::newRow("contact on one only") << QJsonObject{} << QJsonObject{{u"contact"_qs, none}} << false;
        // With neither contact nor link, equal offers are never grouped.
        QTest::newRow("no contact, no link")
            << QJsonObject{{u"contact"_qs, none}, {u"sourceUrl"_qs, u""_qs}}
            << QJsonObject{{u"contact"_qs, none}, {u"sourceUrl"_qs, u""_qs}} << false;
        // Weights are compared in whole tonnes: 19.5 and 20.4 both give 20, while 20.5 gives 21.
        QTest::newRow("weights round to one tonne") << QJsonObject{{u"weightTons"_qs, 19.5}}
                                                    << QJsonObject{{u"weightTons"_qs, 20.4}} << true;
        QTest::newRow("one tonne apart after rounding") << QJsonObject{{u"weightTons"_qs, 20.4}}
                                                        << QJsonObject{{u"weightTons"_qs, 20.5}} << false;
        QTest::newRow("other truck type") << QJsonObject{} << QJsonObject{{u"vehicleType"_qs, u"Тент"_qs}}
                                          << false;
        QTest::newRow("other destination") << QJsonObject{}
                                           << QJsonObject{{u"destination"_qs, u"Казань"_qs}} << false;
        // Price and publication time are not part of what makes two posts one load.
        QTest::newRow("other price and time still one load")
            << QJsonObject{{u"price"_qs, 2400}}
            << QJsonObject{{u"price"_qs, 2600}, {u"publishedAt"_qs, u"2026-12-16T11:00:00Z"_qs}} << true;
    }
    void repostGroups() {
        QFETCH(QJsonObject, first);
        QFETCH(QJsonObject, second);
        QFETCH(bool, grouped);
        // The third offer differs in origin and serves as a control that joins neither group.
        const CargoList offers{offer(1, first), offer(2, second), offer(3, {{u"origin"_qs, u"Навои"_qs}})};
        const OfferMarks marks(offers, nullptr);
        // isRepostOf must agree in both directions.
        QCOMPARE(offers[0]->isRepostOf(*offers[1]), grouped);
        QCOMPARE(offers[1]->isRepostOf(*offers[0]), grouped);
        for (int i : {0, 1}) {
            const RepostGroup *group = marks.repostGroup(*offers[i]);
            QCOMPARE(group != nullptr, grouped);
            if (group)
                QCOMPARE(group->size, 2);
        }
        // An offer that matches no other gets no group.
        QVERIFY(!marks.repostGroup(*offers[2]));
    }

    // A group's size counts all its offers; its first publication is the earliest of them. After
    // some are hidden, the groups are worked out again and the new marks stay.
    void groupSizeAndFirstPublication() {
        // Offers 1, 2 and 4 differ only in publication time. Offer 3 differs in destination.
        const CargoList offers{offer(1, {{u"publishedAt"_qs, u"2026-12-16T09:00:00Z"_qs}}),
                               offer(2, {{u"publishedAt"_qs, u"2026-12-15T22:30:00Z"_qs}}),
                               offer(3, {{u"destination"_qs, u"Казань"_qs}}),
                               offer(4, {{u"publishedAt"_qs, u"2026-12-16T11:00:00Z"_qs}})};
        const std::vector<qint64> seen{1};
        const OfferMarks marks(offers, &seen);
        // Offer 4's group holds offers 1, 2 and 4. Its first publication is offer 2's, the
        // earliest of the three.
        const RepostGroup *group = marks.repostGroup(*offers[3]);
        QVERIFY(group);
        QCOMPARE(group->size, 3);
        QCOMPARE(group->firstPublished, parseIsoDateTime(u"2026-12-15T22:30:00Z"_qs)->instant);
        QCOMPARE(marks.repostGroup(*offers[0]), group);

        // Offer 2 is hidden: offers 1 and 4 remain in the group.
        const CargoList left{offers[0], offers[2], offers[3]};
        // Building from the earlier marks works the groups out again. The group shrinks to 2, and
        // the first publication moves to offer 1. The newness marks carry over: offer 4 stays new
        // and offer 1 stays not new.
        const OfferMarks after(left, marks);
        QCOMPARE(after.repostGroup(*offers[0])->size, 2);
        QCOMPARE(after.repostGroup(*offers[0])->firstPublished, parseIsoDateTime(u"2026-12-16T09:00:00Z"_qs)->instant);
        QVERIFY(after.isNew(*offers[3]) && !after.isNew(*offers[0]));
    }

    // A thousand groups of three in one feed: each offer finds its own.
    void manyLoadsManyGroups() {
        CargoList offers;
        // The weight i % 1000 puts ids i, i+1000 and i+2000 in one group of three.
        for (int i = 0; i < 3000; ++i)
            offers.push_back(offer(i, {{u"weightTons"_qs, i % 1000}}));
        const OfferMarks marks(offers, nullptr);
        for (int i = 0; i < 3000; ++i) {
            const RepostGroup *group = marks.repostGroup(*offers[size_t(i)]);
            QVERIFY(group && group->size == 3);
            // Offer i and offer (i+1000) % 3000 share a weight, so both must find the same group
            // object.
            QCOMPARE(group, marks.repostGroup(*offers[size_t((i + 1000) % 3000)]));
        }
    }

    // Rows pair a file's bytes with whether readSeenOfferIds accepts them.
    void seenIdsFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");
        QTest::newRow("written by the program") << QByteArray("[3,7,12]") << true;
        QTest::newRow("empty array") << QByteArray("[]") << true;
        QTest::newRow("cut short") << QByteArray("[3,7,1") << false;
        QTest::newRow("not an array") << QByteArray(R"({"ids":[3]})") << false;
        QTest::newRow("a text among the ids") << QByteArray(R"([3,"7"])") << false;
        QTest::newRow("a fraction among the ids") << QByteArray("[3,7.5]") << false;
        // The value is one past the largest qint64.
        QTest::newRow("an id beyond 64 bits") << QByteArray("[3,9223372036854775808]") << false;
        QTest::newRow("content after the ids") << QByteArray("[3,7] [8]") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("not UTF-8") << QByteArray("[3,\"\xff\"]") << false;
    }
    void seenIdsFile() {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"seen_cargo_ids.json"_qs);
        // A missing file reads as no value.
        QVERIFY(!readSeenOfferIds(path)); // missing
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        const std::optional<std::vector<qint64>> read = readSeenOfferIds(path);
        QCOMPARE(read.has_value(), readable);
        // Writing replaces whatever the file held, even unreadable text. Negative ids and ids
        // above 32 bits come back unchanged.
        writeSeenOfferIds(path, {-4, 3, 9000000000});
        QCOMPARE(readSeenOfferIds(path), (std::optional<std::vector<qint64>>{{-4, 3, 9000000000}}));
    }
};

QTEST_GUILESS_MAIN(OfferMarksTest)
#include "offer_marks_test.moc"
