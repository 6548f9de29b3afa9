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

// EMF+ records, gathered into the GDI comments that carry them.
class TPlus {
public:
    // Little-endian fields of a record's or an object's data.
    struct TData {
        QByteArray Bytes;
        TData& U32(quint32 v) { Put32(Bytes, v); return *this; }
        TData& U16(quint16 v) { Put16(Bytes, v); return *this; }
        TData& F(std::initializer_list<float> values)
        {
            for (float v : values)
                PutFloat(Bytes, v);
            return *this;
        }
        TData& Add(const QByteArray& b) { Bytes += b; return *this; }
        TData& Text(const QString& t)
        {
            for (QChar c : t)
                Put16(Bytes, c.unicode());
            return *this;
        }
        operator QByteArray() const { return Bytes; }
    };

    TPlus& Rec(quint16 type, quint16 flags, const QByteArray& data = {})
    {
        QByteArray padded = data;
        while (padded.size() % 4)
            padded.append('\0');
        Put16(FRecords, type);
        Put16(FRecords, flags);
        Put32(FRecords, 12 + padded.size());
        Put32(FRecords, data.size());
        FRecords += padded;
        return *this;
    }
    // The header: version, flags, 96 dpi; dual: the GDI records are a fallback.
    TPlus& Header(bool dual = true, int dpi = 96)
    {
        return Rec(0x4001, dual ? 1 : 0, TData().U32(0xDBC01002).U32(1).U32(dpi).U32(dpi));
    }
    TPlus& EndOfFile() { return Rec(0x4002, 0); }
    TPlus& GetDC() { return Rec(0x4004, 0); }
    TPlus& Object(int slot, int type, const QByteArray& data, bool continued = false, quint32 total = 0)
    {
        QByteArray body;
        if (continued)
            Put32(body, total);
        return Rec(0x4008, quint16(slot | (type << 8) | (continued ? 0x8000 : 0)), body + data);
    }
    // The records so far as one EMR_GDICOMMENT record, and starts afresh.
    QByteArray Comment()
    {
        QByteArray data;
        Put32(data, 0x2B464D45);
        data += FRecords;
        FRecords.clear();
        QByteArray r;
        Put32(r, 70);
        Put32(r, 12 + data.size());
        Put32(r, data.size());
        return r + data;
    }

    // Objects.
    static QByteArray SolidBrush(QRgb argb) { return TData().U32(0xDBC01002).U32(0).U32(argb); }
    static QByteArray HatchBrush(int style, QRgb fore, QRgb back)
    {
        return TData().U32(0xDBC01002).U32(1).U32(style).U32(fore).U32(back);
    }
    static QByteArray LinearBrush(QRectF r, QRgb from, QRgb to)
    {
        return TData().U32(0xDBC01002).U32(4).U32(0).U32(0).F({float(r.x()), float(r.y()), float(r.width()),
                                                                float(r.height())})
            .U32(from).U32(to).U32(0).U32(0);
    }
    // A pen of a width in world units, with optional data (flags) following.
    static QByteArray Pen(float width, QRgb argb, quint32 flags = 0, const QByteArray& optional = {})
    {
        return TData().U32(0xDBC01002).U32(0).U32(flags).U32(0).F({width}).Add(optional).Add(SolidBrush(argb));
    }
    // A path of float points, each with its type byte.
    static QByteArray Path(const QList<QPointF>& points, const QList<quint8>& types)
    {
        TData d;
        d.U32(0xDBC01002).U32(points.size()).U32(0);
        for (QPointF p : points)
            d.F({float(p.x()), float(p.y())});
        for (quint8 t : types)
            d.Bytes.append(char(t));
        return d;
    }
    static QByteArray Font(float em, const QString& family, int unit = 2, int style = 0)
    {
        return TData().U32(0xDBC01002).F({em}).U32(unit).U32(style).U32(0).U32(family.size()).Text(family);
    }
    // A bitmap stored as a file (PNG, JPEG, TIFF or BMP) of the given size.
    static QByteArray CompressedBitmap(int width, int height, const QByteArray& file)
    {
        return TData().U32(0xDBC01002).U32(1).U32(width).U32(height).U32(0).U32(0).U32(1).Add(file);
    }
    // A 32-bit ARGB bitmap, rows top-down.
    static QByteArray Bitmap(int width, int height, const QList<QRgb>& pixels)
    {
        TData d;
        d.U32(0xDBC01002).U32(1).U32(width).U32(height).U32(width * 4).U32(0x0026200A).U32(0);
        for (QRgb p : pixels)
            d.U32(p);
        return d;
    }

private:
    QByteArray FRecords;
};

} // namespace MetafileWriter
