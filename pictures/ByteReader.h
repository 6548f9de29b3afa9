// Bounded reading of a picture file's bytes, and the errors and limits every
// reader shares.
//
// A reader works on the file's bytes in memory through a TByteReader: every
// read is checked against the end of the data, and a read past it raises the
// format's error ("Cannot load image. Invalid or unexpected %s image
// format."), never reads outside the buffer. Optional data (metadata a
// picture can do without) is walked with the probes, Has and Probe, which
// answer instead of raising.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <optional>

// The largest decoded picture accepted: 1 GiB.
inline constexpr std::int64_t MaxPictureBytes = std::int64_t(1) << 30;

// Raises "Cannot load image. Invalid or unexpected <format> image format."
[[noreturn]] void RaiseInvalidFormat(const QString& format);

// Raises the error of a picture whose decoded size would pass MaxPictureBytes.
[[noreturn]] void RaisePictureTooLarge(std::int64_t width, std::int64_t height);

// Checks a picture's dimensions before anything is allocated: both must be
// positive (else the format's error) and width x height x bytesPerPixel must
// stay within MaxPictureBytes (else the too-large error). Overflow-safe for
// any 64-bit inputs.
void CheckPictureSize(const QString& format, std::int64_t width, std::int64_t height,
                      std::int64_t bytesPerPixel = 4);

// Allocates an image after CheckPictureSize; raises the too-large error when
// the allocation itself fails.
QImage AllocatePicture(const QString& format, std::int64_t width, std::int64_t height,
                       QImage::Format pixelFormat);

// A big-endian float at p, unchecked: for rows whose length was checked as a
// whole before their samples are read.
inline float FloatBE(const std::uint8_t* p)
{
    return qFromBigEndian<float>(p);
}

class TByteReader {
public:
    TByteReader(QByteArrayView data, QString format);

    std::size_t Size() const { return FSize; }
    std::size_t Pos() const { return FPos; }
    std::size_t Remaining() const { return FSize - FPos; }
    bool AtEnd() const { return FPos >= FSize; }
    const QString& Format() const { return FFormat; }

    void Seek(std::uint64_t pos);  // raises when pos > Size()
    void Skip(std::uint64_t count);

    // Probes: whether the next count bytes are there; the bytes [offset,
    // offset + length) as a reader of their own, or nothing where the data
    // does not hold them.
    bool Has(std::uint64_t count) const { return count <= Remaining(); }
    std::optional<TByteReader> Probe(std::uint64_t offset, std::uint64_t length) const;

    std::uint8_t U8();
    std::uint16_t U16LE();
    std::uint16_t U16BE();
    std::uint32_t U32LE();
    std::uint32_t U32BE();
    std::uint64_t U64BE();
    std::int16_t I16LE() { return static_cast<std::int16_t>(U16LE()); }
    std::int16_t I16BE() { return static_cast<std::int16_t>(U16BE()); }
    std::int32_t I32LE() { return static_cast<std::int32_t>(U32LE()); }
    float F32LE();
    float F32BE();

    // The next count bytes, checked; the view points into the data.
    QByteArrayView Bytes(std::uint64_t count);
    const std::uint8_t* Data() const { return FData; }

    // A reader over [offset, offset + length) of the same data, checked.
    TByteReader Sub(std::uint64_t offset, std::uint64_t length) const;

    // Raises the format's error: the one way a reader fails.
    [[noreturn]] void Fail() const { RaiseInvalidFormat(FFormat); }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
    QString FFormat;
};
