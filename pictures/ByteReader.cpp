/*
 * Decodes numbers and byte ranges from a picture file held in memory, and bounds the size of the
 * pictures it allocates. Reads test the remaining length before they move FPos, so FPos never
 * passes FSize and the subtraction FSize - FPos cannot wrap. Probe cuts out a smaller reader over
 * the same bytes, and Sub turns its empty answer into the format's error.
 */
#include "pictures/ByteReader.h"

#include "base/Error.h"
#include "base/Platform.h"

#include <cstring>

void RaiseInvalidFormat(const QString& format)
{
    throw EError(QStringLiteral("Cannot load image. Invalid or unexpected %1 image format.").arg(format));
}

void RaisePictureTooLarge(std::int64_t width, std::int64_t height)
{
    throw EError(QStringLiteral("Cannot load image. The picture is too large (%1 x %2 pixels, more than 1 GiB "
                                "of memory)")
                     .arg(width)
                     .arg(height));
}

void CheckPictureSize(const QString& format, std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel)
{
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
        RaiseInvalidFormat(format);
    // QImage addresses its lines with int strides.
    if (width > MaxPictureBytes || height > MaxPictureBytes || width * bytesPerPixel > 0x7FFFFFFF)
        RaisePictureTooLarge(width, height);
    // Dividing keeps the product of all three factors from being formed. At 80000 bytes a row, a
    // height of 13421 gives a limit of 80004 and passes, while 13422 gives 79998 and raises.
    if (width * bytesPerPixel > MaxPictureBytes / height)
        RaisePictureTooLarge(width, height);
}

QImage AllocatePicture(const QString& format, std::int64_t width, std::int64_t height, QImage::Format pixelFormat)
{
    const int depth = QImage::toPixelFormat(pixelFormat).bitsPerPixel();
    // Formats below 8 bits a pixel are counted as one byte a pixel, so a 1-bit picture is held to
    // a stricter limit than its real size.
    CheckPictureSize(format, width, height, depth >= 8 ? depth / 8 : 1);
    QImage image(static_cast<int>(width), static_cast<int>(height), pixelFormat);
    if (image.isNull())
        RaisePictureTooLarge(width, height);
    // The reader fills the whole picture right away.
    if (image.sizeInBytes() >= (qsizetype(8) << 20))
        Platform::HintLargeBuffer(image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
    return image;
}

TByteReader::TByteReader(QByteArrayView data, QString format)
    : FData(reinterpret_cast<const std::uint8_t*>(data.data())),
      FSize(static_cast<std::size_t>(data.size())),
      FFormat(std::move(format))
{
}

void TByteReader::Seek(std::uint64_t pos)
{
    // A position equal to FSize is allowed: the reader is then at its end, and the next U8 fails.
    if (pos > FSize)
        Fail();
    FPos = static_cast<std::size_t>(pos);
}

void TByteReader::Skip(std::uint64_t count)
{
    if (!Has(count))
        Fail();
    FPos += static_cast<std::size_t>(count);
}

std::uint8_t TByteReader::U8()
{
    if (FPos >= FSize)
        Fail();
    return FData[FPos++];
}

std::uint16_t TByteReader::U16LE()
{
    if (!Has(2))
        Fail();
    const std::uint8_t* p = FData + FPos;
    FPos += 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint16_t TByteReader::U16BE()
{
    if (!Has(2))
        Fail();
    const std::uint8_t* p = FData + FPos;
    FPos += 2;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t TByteReader::U32LE()
{
    if (!Has(4))
        Fail();
    const std::uint8_t* p = FData + FPos;
    FPos += 4;
    // Each byte is widened before its shift, because a byte of 0x80 or more moved up by 24 would
    // not fit a signed int.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint32_t TByteReader::U32BE()
{
    if (!Has(4))
        Fail();
    const std::uint8_t* p = FData + FPos;
    FPos += 4;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint64_t TByteReader::U64BE()
{
    // A statement of its own fixes the order: the operands of | may be evaluated either way round,
    // which could swap the halves.
    const std::uint64_t hi = U32BE();
    return (hi << 32) | U32BE();
}

float TByteReader::F32LE()
{
    const std::uint32_t bits = U32LE();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float TByteReader::F32BE()
{
    return FloatBE(reinterpret_cast<const std::uint8_t*>(Bytes(4).data()));
}

QByteArrayView TByteReader::Bytes(std::uint64_t count)
{
    if (!Has(count))
        Fail();
    QByteArrayView view(reinterpret_cast<const char*>(FData + FPos), static_cast<qsizetype>(count));
    FPos += static_cast<std::size_t>(count);
    return view;
}

std::optional<TByteReader> TByteReader::Probe(std::uint64_t offset, std::uint64_t length) const
{
    // Written without offset + length, which could wrap: with 100 bytes, offset 90 and length 2^64
    // - 10 add up to 80, yet only 10 bytes remain.
    if (offset > FSize || length > FSize - offset)
        return std::nullopt;
    // The new reader counts positions from offset, starting at 0, and this reader's own position
    // stays put.
    return TByteReader(QByteArrayView(reinterpret_cast<const char*>(FData + offset), static_cast<qsizetype>(length)),
                       FFormat);
}

TByteReader TByteReader::Sub(std::uint64_t offset, std::uint64_t length) const
{
    std::optional<TByteReader> part = Probe(offset, length);
    if (!part)
        Fail();
    return std::move(*part);
}
