// A tiny writer of Windows metafiles (WMF) and enhanced metafiles (EMF) for
// the metafile tests: records are given as their parameter words, so a test
// states exactly the bytes it feeds the reader.
#pragma once

#include "FixtureWriters.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QRect>
#include <QtEndian>
#include <cstring>

namespace MetafileWriter {

// The shared byte writers (FixtureWriters.h), under the names the metafile
// tests use.
inline constexpr auto& Put16 = Fixture::Le16;
inline constexpr auto& Put32 = Fixture::Le32;
inline constexpr auto& PutFloat = Fixture::LeFloat;

// COLORREF 0x00BBGGRR
inline quint32 Ref(QRgb c)
{
    return quint32(qRed(c)) | (quint32(qGreen(c)) << 8) | (quint32(qBlue(c)) << 16);
}

// A DIB: BITMAPINFOHEADER (or the 12-byte core header), colour table or
// masks, and the bits as given.
struct TDib {
    int Width = 2;
    int Height = 2; // negative: top-down
    int BitCount = 24;
    quint32 Compression = 0;
    QList<QRgb> Palette;
    QList<quint32> Masks;
    QByteArray Bits;
    bool Core = false;

    QByteArray Info() const
    {
        QByteArray out;
        if (Core) {
            Put32(out, 12);
            Put16(out, Width);
            Put16(out, Height);
            Put16(out, 1);
            Put16(out, BitCount);
            for (QRgb c : Palette)
                out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
            return out;
        }
        Put32(out, 40);
        Put32(out, Width);
        Put32(out, Height);
        Put16(out, 1);
        Put16(out, BitCount);
        Put32(out, Compression);
        Put32(out, Bits.size());
        Put32(out, 2835);
        Put32(out, 2835);
        Put32(out, Palette.size());
        Put32(out, 0);
        for (quint32 m : Masks)
            Put32(out, m);
        for (QRgb c : Palette)
            out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
        return out;
    }
    QByteArray Packed() const { return Info() + Bits; }
};

// WMF: optional placeable header, the metafile header and the records.
class TWmf {
public:
    explicit TWmf(QRect box = QRect(0, 0, 1000, 1000), int inch = 1000, bool placeable = true, int objects = 16)
        : FBox(box), FInch(inch), FPlaceable(placeable), FObjects(objects)
    {
    }

    // A record from its parameter words (as stored: reverse argument order)
    // and optional further bytes (padded to a word).
    TWmf& Rec(int function, const QList<int>& words, QByteArray tail = {})
    {
        QByteArray body;
        for (int w : words)
            Put16(body, w);
        body += tail;
        if (body.size() % 2)
            body.append('\0');
        QByteArray r;
        Put32(r, 3 + body.size() / 2);
        Put16(r, function);
        FRecords += r + body;
        return *this;
    }
    TWmf& Raw(const QByteArray& bytes)
    {
        FRecords += bytes;
        return *this;
    }

    TWmf& MapMode(int m) { return Rec(0x0103, {m}); }
    TWmf& WindowOrg(int x, int y) { return Rec(0x020B, {y, x}); }
    TWmf& WindowExt(int x, int y) { return Rec(0x020C, {y, x}); }
    TWmf& ViewportOrg(int x, int y) { return Rec(0x020D, {y, x}); }
    TWmf& ViewportExt(int x, int y) { return Rec(0x020E, {y, x}); }
    TWmf& Pen(int style, int width, QRgb c) { return Rec(0x02FA, {style, width, 0, int(Ref(c) & 0xFFFF), int(Ref(c) >> 16)}); }
    TWmf& Brush(int style, QRgb c, int hatch = 0)
    {
        return Rec(0x02FC, {style, int(Ref(c) & 0xFFFF), int(Ref(c) >> 16), hatch});
    }
    TWmf& Select(int slot) { return Rec(0x012D, {slot}); }
    TWmf& Delete(int slot) { return Rec(0x01F0, {slot}); }
    TWmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
    TWmf& SaveDC() { return Rec(0x001E, {}); }
    TWmf& RestoreDC(int n) { return Rec(0x0127, {n}); }
    // A null pen and a solid brush of one colour, selected (slots 0 and 1
    // when nothing was created before).
    TWmf& Fill(QRgb c) { return Pen(5, 0, 0).Select(0).Brush(0, c).Select(1); }

    QByteArray Bytes(bool withEof = true) const
    {
        QByteArray records = FRecords;
        if (withEof) {
            Put32(records, 3);
            Put16(records, 0);
        }
        QByteArray out;
        if (FPlaceable) {
            QByteArray p;
            Put32(p, 0x9AC6CDD7);
            Put16(p, 0);
            Put16(p, FBox.left());
            Put16(p, FBox.top());
            Put16(p, FBox.left() + FBox.width());
            Put16(p, FBox.top() + FBox.height());
            Put16(p, FInch);
            Put32(p, 0);
            quint16 sum = 0;
            for (int i = 0; i < 20; i += 2)
                sum ^= quint16(quint8(p[i]) | (quint8(p[i + 1]) << 8));
            Put16(p, sum);
            out += p;
        }
        Put16(out, 1);
        Put16(out, 9);
        Put16(out, 0x300);
        Put32(out, 9 + records.size() / 2);
        Put16(out, FObjects);
        Put32(out, 0);
        Put16(out, 0);
        return out + records;
    }

private:
    QRect FBox;
    int FInch;
    bool FPlaceable;
    int FObjects;
    QByteArray FRecords;
};

// EMF: the header and the records. By default the reference device has 96
// pixels per inch and the frame is one inch: one device unit is one pixel
// of the picture at its own size (96 x 96).
class TEmf {
public:
    explicit TEmf(QRect frame = QRect(0, 0, 2540, 2540), QSize devicePixels = QSize(960, 960),
                  QSize deviceMm = QSize(254, 254), int handles = 16)
        : FFrame(frame), FDevice(devicePixels), FMm(deviceMm), FHandles(handles)
    {
        FBounds = QRect(0, 0, 96, 96);
    }

    TEmf& Bounds(QRect r)
    {
        FBounds = r;
        return *this;
    }
    TEmf& Handles(int n)
    {
        FHandles = n;
        return *this;
    }

    // A record from 32-bit values and optional further bytes (padded).
    TEmf& Rec(quint32 type, const QList<qint64>& values, QByteArray tail = {})
    {
        QByteArray body;
        for (qint64 v : values)
            Put32(body, v);
        body += tail;
        while (body.size() % 4)
            body.append('\0');
        QByteArray r;
        Put32(r, type);
        Put32(r, 8 + body.size());
        FRecords += r + body;
        ++FCount;
        return *this;
    }
    TEmf& Raw(const QByteArray& bytes)
    {
        FRecords += bytes;
        ++FCount;
        return *this;
    }

    TEmf& MapMode(int m) { return Rec(17, {m}); }
    TEmf& WindowExt(int x, int y) { return Rec(9, {x, y}); }
    TEmf& WindowOrg(int x, int y) { return Rec(10, {x, y}); }
    TEmf& ViewportExt(int x, int y) { return Rec(11, {x, y}); }
    TEmf& ViewportOrg(int x, int y) { return Rec(12, {x, y}); }
    TEmf& Xform(quint32 type, float m11, float m12, float m21, float m22, float dx, float dy, int mode = -1)
    {
        QByteArray x;
        for (float f : {m11, m12, m21, m22, dx, dy})
            PutFloat(x, f);
        if (mode >= 0)
            Put32(x, mode);
        return Rec(type, {}, x);
    }
    TEmf& World(float m11, float m12, float m21, float m22, float dx, float dy)
    {
        return Xform(35, m11, m12, m21, m22, dx, dy);
    }
    TEmf& Pen(int index, int style, int width, QRgb c) { return Rec(38, {index, style, width, 0, Ref(c)}); }
    TEmf& Brush(int index, int style, QRgb c, int hatch = 0) { return Rec(39, {index, style, Ref(c), hatch}); }
    TEmf& Select(qint64 index) { return Rec(37, {index}); }
    TEmf& Rectangle(int l, int t, int r, int b) { return Rec(43, {l, t, r, b}); }
    TEmf& Ellipse(int l, int t, int r, int b) { return Rec(42, {l, t, r, b}); }
    TEmf& MoveTo(int x, int y) { return Rec(27, {x, y}); }
    TEmf& LineTo(int x, int y) { return Rec(54, {x, y}); }
    TEmf& SaveDC() { return Rec(33, {}); }
    TEmf& RestoreDC(int n) { return Rec(34, {n}); }
    TEmf& IntersectClip(int l, int t, int r, int b) { return Rec(30, {l, t, r, b}); }
    TEmf& ExcludeClip(int l, int t, int r, int b) { return Rec(29, {l, t, r, b}); }
    TEmf& BkMode(int m) { return Rec(18, {m}); }
    TEmf& TextAlign(int a) { return Rec(22, {a}); }
    // A region of rectangles (device units) as EXTSELECTCLIPRGN wants it.
    TEmf& SelectClipRects(int mode, const QList<QRect>& rects)
    {
        QByteArray data;
        Put32(data, 32);
        Put32(data, 1);
        Put32(data, rects.size());
        Put32(data, rects.size() * 16);
        for (int i = 0; i < 4; ++i)
            Put32(data, 0);
        for (const QRect& r : rects) {
            Put32(data, r.left());
            Put32(data, r.top());
            Put32(data, r.left() + r.width());
            Put32(data, r.top() + r.height());
        }
        return Rec(75, {data.size(), mode}, data);
    }
    // A font: EXTCREATEFONTINDIRECTW with a LOGFONTW.
    TEmf& Font(int index, int height, const QString& face, int escapement = 0, int weight = 400, int charset = 1,
               int width = 0)
    {
        QByteArray f;
        Put32(f, index);
        Put32(f, height);
        Put32(f, width);
        Put32(f, escapement);
        Put32(f, escapement);
        Put32(f, weight);
        f.append('\0').append('\0').append('\0').append(char(charset));
        f.append('\0').append('\0').append('\0').append('\0');
        for (int i = 0; i < 32; ++i)
            Put16(f, i < face.size() ? face[i].unicode() : 0);
        return Rec(82, {}, f);
    }
    // EXTTEXTOUTW (or A with 8-bit text) at a reference point, no rectangle.
    TEmf& Text(int x, int y, const QString& text, quint32 options = 0, const QList<int>& dx = {})
    {
        // Type, size, bounds (16), mode, scales (12), EmrText (reference 8,
        // chars, offString, options, rectangle 16, offDx) = 76 bytes.
        QByteArray b;
        for (int i = 0; i < 4; ++i)
            Put32(b, 0);
        Put32(b, 1);
        PutFloat(b, 1);
        PutFloat(b, 1);
        Put32(b, x);
        Put32(b, y);
        Put32(b, text.size());
        Put32(b, 76);
        Put32(b, options);
        for (int i = 0; i < 4; ++i)
            Put32(b, 0);
        QByteArray chars;
        for (QChar c : text)
            Put16(chars, c.unicode());
        while (chars.size() % 4)
            chars.append('\0');
        Put32(b, dx.isEmpty() ? 0 : 76 + chars.size());
        b += chars;
        for (int d : dx)
            Put32(b, d);
        return Rec(84, {}, b);
    }
    TEmf& TextA(int x, int y, const QByteArray& text)
    {
        QByteArray b;
        for (int i = 0; i < 4; ++i)
            Put32(b, 0);
        Put32(b, 1);
        PutFloat(b, 1);
        PutFloat(b, 1);
        Put32(b, x);
        Put32(b, y);
        Put32(b, text.size());
        Put32(b, 76);
        Put32(b, 0);
        for (int i = 0; i < 4; ++i)
            Put32(b, 0);
        Put32(b, 0);
        b += text;
        return Rec(83, {}, b);
    }
    // STRETCHDIBITS of a DIB into a destination rectangle (whole source).
    TEmf& StretchDib(QRect dest, const TDib& dib, quint32 rop = 0x00CC0020)
    {
        const QByteArray info = dib.Info();
        const int offBmi = 80;
        const int offBits = offBmi + info.size();
        QByteArray data = info + dib.Bits;
        return Rec(81, {0, 0, 0, 0, dest.x(), dest.y(), 0, 0, dib.Width, std::abs(dib.Height), offBmi, info.size(),
                        offBits, dib.Bits.size(), 0, rop, dest.width(), dest.height()},
                   data);
    }
    // A null pen and a solid brush of one colour, selected (handles 1, 2).
    TEmf& Fill(QRgb c) { return Select(0x80000008).Brush(2, 0, c).Select(2); }

    QByteArray Bytes(bool withEof = true) const
    {
        QByteArray records = FRecords;
        int count = FCount + 1;
        if (withEof) {
            Put32(records, 14);
            Put32(records, 20);
            Put32(records, 0);
            Put32(records, 16);
            Put32(records, 20);
            ++count;
        }
        QByteArray h;
        Put32(h, 1);
        Put32(h, 88);
        Put32(h, FBounds.left());
        Put32(h, FBounds.top());
        Put32(h, FBounds.left() + FBounds.width() - 1);
        Put32(h, FBounds.top() + FBounds.height() - 1);
        Put32(h, FFrame.left());
        Put32(h, FFrame.top());
        Put32(h, FFrame.left() + FFrame.width());
        Put32(h, FFrame.top() + FFrame.height());
        Put32(h, 0x464D4520);
        Put32(h, 0x10000);
        Put32(h, 88 + records.size());
        Put32(h, count);
        Put16(h, FHandles);
        Put16(h, 0);
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, FDevice.width());
        Put32(h, FDevice.height());
        Put32(h, FMm.width());
        Put32(h, FMm.height());
        return h + records;
    }

private:
    QRect FFrame, FBounds;
    QSize FDevice, FMm;
    int FHandles;
    int FCount = 0;
    QByteArray FRecords;
};

} // namespace MetafileWriter
