// Renders the application's emblem (an SVG) to square PNG files and to one Windows .ico holding
// every size, at build time, on any platform Qt builds on.
//   render_icons <emblem.svg> <output folder> <base name> <size>...
// writes <output folder>/<base name>-<size>.png for each size and <output folder>/<base name>.ico.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const QString &message) {
    std::fprintf(stderr, "render_icons: %s\n", qPrintable(message));
    std::exit(1);
}

QImage render(QSvgRenderer &emblem, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    emblem.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray pngOf(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        fail(QStringLiteral("PNG encoding failed"));
    return bytes;
}

template <typename T> void put(QByteArray &out, T value) {
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), sizeof little);
}

// An uncompressed 32-bit icon image: the header, the colours bottom row first, and the (unused but
// required) transparency mask. Every Windows version and resource compiler reads this form.
QByteArray dibOf(const QImage &image) {
    const int size = image.width();
    QByteArray out;
    put<quint32>(out, 40);
    put<qint32>(out, size);
    put<qint32>(out, size * 2); // colours and mask
    put<quint16>(out, 1);
    put<quint16>(out, 32);
    put<quint32>(out, 0); // BI_RGB
    put<quint32>(out, 0);
    put<qint32>(out, 0);
    put<qint32>(out, 0);
    put<quint32>(out, 0);
    put<quint32>(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    const int maskRowBytes = ((size + 31) / 32) * 4;
    out.append(QByteArray(maskRowBytes * size, '\0'));
    return out;
}

// Sizes below 256 as uncompressed images, 256 as PNG (the form Windows expects at that size).
QByteArray icoOf(const std::vector<QImage> &images) {
    std::vector<QByteArray> bodies;
    for (const QImage &image : images)
        bodies.push_back(image.width() >= 256 ? pngOf(image) : dibOf(image));
    QByteArray out;
    put<quint16>(out, 0);
    put<quint16>(out, 1);
    put<quint16>(out, quint16(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));
        out.append(char(0));
        put<quint16>(out, 1);
        put<quint16>(out, 32);
        put<quint32>(out, quint32(bodies[i].size()));
        put<quint32>(out, offset);
        offset += quint32(bodies[i].size());
    }
    for (const QByteArray &body : bodies)
        out.append(body);
    return out;
}

void write(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5)
        fail(QStringLiteral("usage: render_icons <emblem.svg> <output folder> <base name> <size>..."));
    QSvgRenderer emblem(QString::fromLocal8Bit(argv[1]));
    if (!emblem.isValid())
        fail(QStringLiteral("%1 is not a usable SVG").arg(QString::fromLocal8Bit(argv[1])));
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    if (!folder.mkpath(QStringLiteral(".")))
        fail(QStringLiteral("cannot make %1").arg(folder.path()));
    const QString base = QString::fromLocal8Bit(argv[3]);

    std::vector<QImage> images;
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 256)
            fail(QStringLiteral("size %1 is not between 1 and 256").arg(QString::fromLocal8Bit(argv[i])));
        images.push_back(render(emblem, size));
        write(folder.filePath(QStringLiteral("%1-%2.png").arg(base).arg(size)), pngOf(images.back()));
    }
    write(folder.filePath(base + QStringLiteral(".ico")), icoOf(images));
    return 0;
}
