/*
 * Hashes a file's content with OpenSSL's SHA-256, reading it in one-megabyte chunks, and returns
 * the digest as lower-case hex; a file that cannot be opened or read, or a hash that cannot start
 * or finish, becomes a FileError.
 */
#include "platform/file_digest.h"

#include "common/errors.h"

#include <QFile>
#include <memory>
#include <openssl/evp.h>

// QCryptographicHash's portable SHA-256 runs at under two thirds of sha256sum's speed; OpenSSL's
// uses the processor's SHA instructions where there are any.
QString sha256OfFile(const QString &path) {
    QFile file(path);
    // Unbuffered: each one-megabyte read goes straight into the buffer below, with no QFile buffer
    // in between.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("Cannot read ") + path);
    // The deleter frees the context on every exit, the throws below included.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw FileError(QStringLiteral("SHA-256 is not available"));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            throw FileError(QStringLiteral("Cannot read ") + path);
        // End of file; an empty file yields the digest of no bytes.
        if (read == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.constData(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw FileError(QStringLiteral("SHA-256 failed"));
    // For SHA-256 the length is 32, so toHex gives 64 digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}
