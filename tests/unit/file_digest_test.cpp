/*
 * Checks that sha256OfFile gives the same lowercase hex SHA-256 as hashing the whole content at
 * once, for file sizes of 0, 1, 1 MiB, 1 MiB plus one, and 3 MiB. It also checks that a missing
 * file raises FileError.
 */
#include "common/errors.h"
#include "platform/file_digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class FileDigestTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sizes around the read buffer's edges.
    void matchesAWholeBufferDigest() {
        QTemporaryDir dir;
        for (const qsizetype size :
             {qsizetype(0), qsizetype(1), qsizetype(1) << 20, (qsizetype(1) << 20) + 1, qsizetype(3) << 20}) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (qsizetype i = 0; i < size; ++i)
                bytes[i] = char((i * 131) ^ (i >> 7));
            const QString path = dir.filePath(QString::number(size));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            QCOMPARE(
                sha256OfFile(path),
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        }
        QVERIFY_THROWS_EXCEPTION(FileError, sha256OfFile(dir.filePath(u"missing"_qs)));
    }
};

QTEST_GUILESS_MAIN(FileDigestTest)
#include "file_digest_test.moc"
