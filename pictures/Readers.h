// The picture readers. Each decodes one published format from the file's
// bytes into a picture at full resolution, or raises EError: the format's
// "Cannot load image. Invalid or unexpected %s image format." for content it
// cannot read, the too-large error for a picture over the 1 GiB limit.
//
// Every reader follows one recipe, in this order (readers/Targa.cpp shows
// each step):
//
//  1. What the file covers, and its policy. The file opens with a comment
//     naming the format and its extensions, the variants it reads, each
//     choice where files in the wild disagree (alpha, colour, odd or damaged
//     data), and why the format is decoded here rather than by Qt or a
//     Debian library. Includes name their path from the project root
//     ("pictures/ByteReader.h"). Then the one name its errors give the
//     format: `const QString FormatName = QStringLiteral("TGA");`. Decoders
//     shared between formats (readers/Decoders.h) take the name of the file
//     the user opened instead, as `format`.
//  2. Header. Every byte is read through one TByteReader over ctx.Data, made
//     with FormatName, so a read past the end fails by itself. (Where a
//     library decodes, it is handed the bytes, and the reader is still how
//     the decoder fails.)
//  3. Validation. Every field is checked before it is used; whatever the
//     reader does not read fails with r.Fail(), the one way a reader fails
//     (code that holds no byte reader returns false or nothing, and its
//     caller fails). Optional data (metadata, colour profiles) is walked
//     with the byte reader's probes, never by catching its error: a damaged
//     part is left out and the picture still loads.
//  4. Can the data fill it? CheckPictureSize first (a huge header is "too
//     large", not "invalid"); then the data left must be able to fill the
//     picture at the coding's best ratio, before anything is allocated, so
//     that a small hostile file cannot claim a huge picture.
//  5. Allocation. AllocatePicture (never QImage's own constructor), in the
//     picture's final pixel format.
//  6. Rows. Decoded straight into the picture's scan lines in the order the
//     file stores them; the readers of large pictures tell a TProgress how
//     far they are. A colour profile is applied last (ColourProfile).
#pragma once

#include "pictures/Graphic.h"

#include <QByteArrayView>
#include <QString>
#include <climits>
#include <functional>
#include <memory>

// Progress of a reader: the picture being decoded, and the rows [top,
// bottom) of it that hold decoded pixels so far (the others hold nothing
// yet). The picture is lent for the call only: a listener draws it then and
// keeps no reference, which would make the reader's next row copy the whole
// picture.
using TProgressFn = std::function<void(const QImage& picture, int top, int bottom)>;

struct TReadContext {
    QByteArrayView Data;  // the whole file
    QString FileName;     // its full path (some formats look beside it)
    TProgressFn Progress; // may be empty
};

// Tells a listener (a context's Progress) how far a picture is decoded: at
// most Reports times per picture, never when no one listens (then a step
// costs one comparison).
class TProgress {
public:
    static constexpr int Reports = 16;

    // How the steps fill the picture: rows from the top down, rows from the
    // bottom up, or passes over the whole picture (channels or layers), each
    // leaving every row drawn.
    enum class TOrder { TopDown, BottomUp, Passes };

    // steps: how many the picture takes; for rows, 0 means its height.
    TProgress(const TProgressFn& listener, const QImage& picture, TOrder order = TOrder::TopDown, int steps = 0);

    // done: how many steps are decoded so far.
    void Done(int done)
    {
        if (done >= FNext)
            Report(done);
    }

private:
    int Step() const;
    void Report(int done);

    const TProgressFn& FListener;
    const QImage& FPicture;
    const TOrder FOrder;
    const int FSteps;
    int FNext = INT_MAX;
};

using TReaderFn = std::unique_ptr<TGraphic> (*)(const TReadContext&);

namespace Readers {

std::unique_ptr<TGraphic> ReadMetafile(const TReadContext&);      // wmf, emf
std::unique_ptr<TGraphic> ReadIcon(const TReadContext&);          // ico
std::unique_ptr<TGraphic> ReadBitmap(const TReadContext&);        // bmp, dib, rle
std::unique_ptr<TGraphic> ReadJpeg(const TReadContext&);          // jpg, jpeg, jfif, jpe
std::unique_ptr<TGraphic> ReadTarga(const TReadContext&);         // tga, win, vst, vda, icb
std::unique_ptr<TGraphic> ReadTiff(const TReadContext&);          // tif, tiff, fax
std::unique_ptr<TGraphic> ReadEps(const TReadContext&);           // eps (its TIFF preview)
std::unique_ptr<TGraphic> ReadPcx(const TReadContext&);           // pcx, pcc, scr
std::unique_ptr<TGraphic> ReadRla(const TReadContext&);           // rla, rpf
std::unique_ptr<TGraphic> ReadSgi(const TReadContext&);           // sgi, rgb, rgba, bw
std::unique_ptr<TGraphic> ReadPhotoshop(const TReadContext&);     // psd, pdd
std::unique_ptr<TGraphic> ReadPortableMap(const TReadContext&);   // ppm, pgm, pbm
std::unique_ptr<TGraphic> ReadAutodesk(const TReadContext&);      // cel, pic
std::unique_ptr<TGraphic> ReadPhotoCd(const TReadContext&);       // pcd
std::unique_ptr<TGraphic> ReadGif(const TReadContext&);           // gif
std::unique_ptr<TGraphic> ReadDrHalo(const TReadContext&);        // cut
std::unique_ptr<TGraphic> ReadPaintShopPro(const TReadContext&);  // psp
std::unique_ptr<TGraphic> ReadPng(const TReadContext&);           // png

} // namespace Readers
