/*
 * Maps a picture file's extension to the reader that decodes it, and builds the open dialog's
 * file-type list from the same rows. The rows are made once, on the first call of Rows, and stay
 * constant afterwards. Find and FilterEntries both walk them backwards, so later rows win a lookup
 * and come earlier in the list. LoadFromFile settles the extension before it touches the disk,
 * reads the file into memory and passes the bytes to LoadFromData, which picks the reader and runs
 * it. Failures found here leave as EError.
 */
#include "pictures/PictureRegistry.h"

#include "base/Error.h"
#include "pictures/ByteReader.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace PictureRegistry {

namespace {

// Order matters, and so do repeats. Extensions such as bmp and jpg stand in both groups: a lookup
// stops at the later row, while the dialog lists both. A row added at the end is therefore found
// first and shown first, right after the All entry.
QList<TPictureFormat> BuildRows()
{
    using namespace Readers;
    // The loader's own rows, then the JPEG reader's, then the extended set.
    return {
        {"wmf", "Metafiles", ReadMetafile},
        {"emf", "Enhanced Metafiles", ReadMetafile},
        {"ico", "Icons", ReadIcon},
        {"bmp", "Bitmaps", ReadBitmap},
        {"jpeg", "JPEG Image File", ReadJpeg},
        {"jpg", "JPEG Image File", ReadJpeg},

        {"bmp", "Windows bitmaps", ReadBitmap},
        {"ico", "Windows icons", ReadIcon},
        {"wmf", "Windows metafiles", ReadMetafile},
        {"emf", "Windows enhanced meta files", ReadMetafile},
        {"jfif", "JFIF images", ReadJpeg},
        {"jpg", "JPG images", ReadJpeg},
        {"jpe", "JPE images", ReadJpeg},
        {"jpeg", "JPEG images", ReadJpeg},
        {"rle", "Run length encoded Windows bitmaps", ReadBitmap},
        {"dib", "Device independant Windows bitmaps", ReadBitmap},
        {"win", "Truevision images", ReadTarga},
        {"vst", "Truevision images", ReadTarga},
        {"vda", "Truevision images", ReadTarga},
        {"tga", "Truevision images", ReadTarga},
        {"icb", "Truevision images", ReadTarga},
        {"tiff", "Macintosh TIFF images", ReadTiff},
        {"tif", "PC TIF images", ReadTiff},
        {"fax", "GFI fax images", ReadTiff},
        {"eps", "Encapsulated Postscript images", ReadEps},
        {"pcx", "ZSoft Paintbrush images", ReadPcx},
        {"pcc", "ZSoft Paintbrush images", ReadPcx},
        {"scr", "Word 5.x screen capture images", ReadPcx},
        {"rpf", "Alias/Wavefront images", ReadRla},
        {"rla", "Alias/Wavefront images", ReadRla},
        {"sgi", "SGI true color images", ReadSgi},
        {"rgba", "SGI true color images with alpha", ReadSgi},
        {"rgb", "SGI true color images", ReadSgi},
        {"bw", "SGI black/white images", ReadSgi},
        {"psd", "Photoshop images", ReadPhotoshop},
        {"pdd", "Photoshop images", ReadPhotoshop},
        {"ppm", "Portable pixel map images", ReadPortableMap},
        {"pgm", "Portable gray map images", ReadPortableMap},
        {"pbm", "Portable bitmap images", ReadPortableMap},
        {"cel", "Autodesk images", ReadAutodesk},
        {"pic", "Autodesk images", ReadAutodesk},
        {"pcd", "Kodak Photo-CD images", ReadPhotoCd},
        {"gif", "CompuServe images", ReadGif},
        {"cut", "Dr. Halo images", ReadDrHalo},
        {"psp", "Paintshop Pro images", ReadPaintShopPro},
        {"png", "Portable network graphic images", ReadPng},
    };
}

// The system's error text without trailing periods, blanks and line breaks.
QString TrimmedSystemError(QString text)
{
    while (!text.isEmpty() && (text.back() == u'.' || text.back() == u' ' || text.back() == u'\r' ||
                               text.back() == u'\n'))
        text.chop(1);
    return text;
}

[[noreturn]] void RaiseCannotOpen(const QString& fileName, const QString& systemError)
{
    // Both values go into one arg call, which fills the two places in a single pass: a file name
    // that itself holds "%2" stays as it is.
    throw EError(QStringLiteral("Cannot open file \"%1\". %2")
                     .arg(QDir::toNativeSeparators(fileName), TrimmedSystemError(systemError)));
}

} // namespace

const QList<TPictureFormat>& Rows()
{
    // Built on first use, once even if several threads call together. As the list is constant, the
    // row pointers Find returns stay valid.
    static const QList<TPictureFormat> rows = BuildRows();
    return rows;
}

QString ExtractExtension(const QString& fileName)
{
    // The search runs from the end, so "a.tar.gz" gives "gz", and "C:\x.y\name" gives nothing
    // because the backslash is met before the period. A name ending in a period gives an empty
    // text too.
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName[i];
        if (c == u'.')
            return fileName.mid(i + 1);
        if (c == u'\\' || c == u':' || (c == u'/' && QDir::separator() == u'/') || c == QDir::separator())
            break;
    }
    return QString();
}

const TPictureFormat* Find(const QString& extension)
{
    const auto& rows = Rows();
    for (qsizetype i = rows.size() - 1; i >= 0; --i)
        if (rows[i].Extension.compare(extension, Qt::CaseInsensitive) == 0)
            return &rows[i];
    return nullptr;
}

QList<TFilterEntry> FilterEntries()
{
    const auto& rows = Rows();
    QList<TFilterEntry> entries;
    QStringList patterns;
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const QString pattern = QStringLiteral("*.") + rows[i].Extension;
        entries.append({rows[i].Description + QStringLiteral(" (") + pattern + u')', pattern});
        patterns.append(pattern);
    }
    if (entries.size() > 1) {
        const QString all = patterns.join(u';');
        entries.prepend({QStringLiteral("All (") + all + u')', all});
    }
    return entries;
}

std::unique_ptr<TGraphic> LoadFromData(QByteArrayView data, const QString& extension, const QString& fileName,
                                       const TProgressFn& progress)
{
    const TPictureFormat* format = Find(extension);
    if (!format)
        throw EError(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
    // Only a failed allocation is turned into an EError here; whatever else the reader throws
    // passes through unchanged.
    try {
        return format->Reader(TReadContext{data, fileName, progress});
    } catch (const std::bad_alloc&) {
        throw EError(QStringLiteral("Out of memory"));
    }
}

std::unique_ptr<TGraphic> LoadFromFile(const QString& fileName, const TProgressFn& progress)
{
    const QString extension = ExtractExtension(fileName);
    // Checked before the file is opened, so an unknown extension is reported even when the file
    // does not exist.
    if (!Find(extension))
        throw EError(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseCannotOpen(fileName, file.errorString());
    const qint64 size = file.size();
    if (size > MaxPictureBytes)
        throw EError(QStringLiteral("Cannot load image. The file \"%1\" is larger than 1 GiB")
                         .arg(QDir::toNativeSeparators(fileName)));
    QByteArray bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        throw EError(QStringLiteral("Out of memory"));
    }
    qint64 done = 0;
    // A read may return fewer bytes than asked for, so it is repeated. A file that has shrunk
    // since its size was taken gives 0 and ends the loop; truncate then drops the unfilled tail.
    while (done < size) {
        const qint64 n = file.read(bytes.data() + done, size - done);
        if (n < 0)
            RaiseCannotOpen(fileName, file.errorString());
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    file.close();
    // The view passed on borrows bytes, which must live until the reader returns.
    return LoadFromData(bytes, extension, fileName, progress);
}

} // namespace PictureRegistry
