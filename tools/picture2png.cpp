// picture2png INPUT OUTPUT.png
//
// Loads INPUT through the picture registry and readers exactly as a slot of
// the program does and writes the picture at its own pixel size as PNG. On
// failure prints the error text the program would show and exits 1. A tool
// for tests and benchmarks beside the program.
//
// A raster picture is written straight from the picture the reader made, row
// by row, so the tool holds nothing but that picture (no second full-size
// copy); other pictures are drawn onto an RGBA image first. The PNG is
// written for speed over size: rows unfiltered in stored (uncompressed)
// deflate blocks, 8 bits per sample, grey, RGB or RGBA as the picture needs.
#include "base/Error.h"
#include "pictures/PictureRegistry.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <zlib.h>

namespace {

// 8-bit grey, RGB or RGBA (straight alpha) rows.
int Channels(QImage::Format rowFormat)
{
    return rowFormat == QImage::Format_Grayscale8 ? 1 : rowFormat == QImage::Format_RGB888 ? 3 : 4;
}

void ConvertRow(const QImage& image, int y, QImage::Format rowFormat, uchar* out)
{
    const int w = image.width();
    const uchar* line = image.constScanLine(y);
    if (image.format() == QImage::Format_RGB32 && rowFormat == QImage::Format_RGB888) {
        // The common case: opaque 32-bit pixels to R, G, B.
        const auto* p = reinterpret_cast<const quint32*>(line);
        for (int x = 0; x < w; ++x) {
            const quint32 v = p[x];
            out[0] = uchar(v >> 16);
            out[1] = uchar(v >> 8);
            out[2] = uchar(v);
            out += 3;
        }
    } else if (image.format() == rowFormat) {
        std::memcpy(out, line, std::size_t(w) * std::size_t(Channels(rowFormat)));
    } else {
        // Anything else through Qt's own conversion, a row at a time.
        QImage row(line, w, 1, image.bytesPerLine(), image.format());
        if (!image.colorTable().isEmpty())
            row.setColorTable(image.colorTable());
        const QImage converted = row.convertToFormat(rowFormat);
        std::memcpy(out, converted.constScanLine(0), std::size_t(w) * std::size_t(Channels(rowFormat)));
    }
}

class TPngWriter {
public:
    explicit TPngWriter(const QString& fileName) : FFile(fileName) {}

    void Write(const QImage& image)
    {
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            Fail();
        const int w = image.width(), h = image.height();
        const QImage::Format f = image.format();
        const bool grey = f == QImage::Format_Grayscale8 || f == QImage::Format_Grayscale16;
        const bool alpha = !grey && image.hasAlphaChannel();
        const QImage::Format rowFormat = grey    ? QImage::Format_Grayscale8
                                         : alpha ? QImage::Format_RGBA8888
                                                 : QImage::Format_RGB888;

        Put("\x89PNG\r\n\x1a\n", 8);
        uchar header[13];
        Be32(header, quint32(w));
        Be32(header + 4, quint32(h));
        header[8] = 8;
        header[9] = grey ? 0 : alpha ? 6 : 2;
        header[10] = header[11] = header[12] = 0;
        Chunk("IHDR", {{header, 13}});

        // Rows (a filter byte, then the samples) gathered into about 1 MiB,
        // each batch one IDAT chunk of stored deflate blocks.
        const std::size_t rowBytes = std::size_t(w) * std::size_t(Channels(rowFormat)) + 1;
        std::vector<uchar> rows(std::max<std::size_t>(rowBytes, std::size_t(1) << 20));
        std::size_t filled = 0;
        for (int y = 0; y < h; ++y) {
            if (rows.size() - filled < rowBytes) {
                Batch(rows.data(), filled, false);
                filled = 0;
            }
            rows[filled] = 0; // filter: none
            ConvertRow(image, y, rowFormat, rows.data() + filled + 1);
            filled += rowBytes;
        }
        Batch(rows.data(), filled, true);
        Chunk("IEND", {});
        if (!FFile.flush())
            Fail();
        FFile.close();
    }

private:
    struct TPiece {
        const uchar* Data;
        std::size_t Size;
    };

    static void Be32(uchar* p, quint32 v)
    {
        p[0] = uchar(v >> 24);
        p[1] = uchar(v >> 16);
        p[2] = uchar(v >> 8);
        p[3] = uchar(v);
    }

    void Put(const void* data, std::size_t n)
    {
        if (n && FFile.write(static_cast<const char*>(data), qint64(n)) != qint64(n))
            Fail();
    }

    // A chunk: length, type, the pieces of its data, CRC.
    void Chunk(const char* type, const std::vector<TPiece>& pieces)
    {
        std::size_t n = 0;
        for (const TPiece& p : pieces)
            n += p.Size;
        uchar length[4];
        Be32(length, quint32(n));
        Put(length, 4);
        Put(type, 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        for (const TPiece& p : pieces) {
            Put(p.Data, p.Size);
            crc = crc32(crc, p.Data, uInt(p.Size));
        }
        uchar c[4];
        Be32(c, quint32(crc));
        Put(c, 4);
    }

    // One IDAT chunk: the zlib header before the first batch, stored blocks
    // of at most 65535 bytes, and after the last batch the Adler-32 of all
    // the rows.
    void Batch(const uchar* data, std::size_t size, bool last)
    {
        FAdler = adler32(FAdler, data, uInt(size));
        const std::size_t blocks = std::max<std::size_t>((size + 65534) / 65535, 1);
        std::vector<uchar> heads(blocks * 5);
        std::vector<TPiece> pieces;
        static const uchar zlibHeader[2] = {0x78, 0x01};
        if (FFirst)
            pieces.push_back({zlibHeader, 2});
        FFirst = false;
        for (std::size_t i = 0, done = 0; i < blocks; ++i) {
            const std::size_t n = std::min<std::size_t>(size - done, 65535);
            uchar* head = heads.data() + 5 * i;
            head[0] = last && i + 1 == blocks ? 1 : 0;
            head[1] = uchar(n & 0xFF);
            head[2] = uchar(n >> 8);
            head[3] = uchar(~n & 0xFF);
            head[4] = uchar((~n >> 8) & 0xFF);
            pieces.push_back({head, 5});
            pieces.push_back({data + done, n});
            done += n;
        }
        uchar tail[4];
        Be32(tail, quint32(FAdler));
        if (last)
            pieces.push_back({tail, 4});
        Chunk("IDAT", pieces);
    }

    [[noreturn]] void Fail()
    {
        throw EError(QStringLiteral("Unable to write to %1 (%2)").arg(FFile.fileName(), FFile.errorString()));
    }

    QFile FFile;
    uLong FAdler = adler32(0, nullptr, 0);
    bool FFirst = true;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture2png INPUT OUTPUT.png\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    try {
        const auto graphic = PictureRegistry::LoadFromFile(input);
        TPngWriter writer(output);
        if (const auto* raster = dynamic_cast<const TRasterGraphic*>(graphic.get())) {
            writer.Write(raster->Image());
        } else {
            QImage image(graphic->Width(), graphic->Height(), QImage::Format_ARGB32_Premultiplied);
            if (image.isNull())
                throw EError(QStringLiteral("Out of memory"));
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                graphic->Draw(painter, image.rect());
            }
            writer.Write(image);
        }
    } catch (const EError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(ErrorBoxText(e.Message())));
        return 1;
    }
    return 0;
}
