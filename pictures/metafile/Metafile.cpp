// The metafile reader: Windows metafiles (WMF) and enhanced metafiles (EMF)
// become a vector picture that parses its file once and replays its drawing
// onto any painter, so printers and PDFs receive vectors.
//
// The kind is decided by content, not by extension: an .emf that is really
// a WMF (or the reverse) still loads.
#include "pictures/ByteReader.h"
#include "pictures/PictureRegistry.h"
#include "pictures/Readers.h"
#include "pictures/metafile/MetafileParser.h"
#include "pictures/metafile/MetafilePlayer.h"

#include <QPainter>
#include <cmath>
#include <optional>

namespace {

class TMetafileGraphic final : public TGraphic {
public:
    TMetafileGraphic(Metafile::TScript script, int width, int height)
        : FScript(std::move(script)), FWidth(width), FHeight(height)
    {
    }

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }

    void Draw(QPainter& canvas, const QRect& rect) const override
    {
        if (rect.width() <= 0 || rect.height() <= 0)
            return;
        // One pixel of the picture at its own size, in the rectangle's units:
        // hairlines and hatches keep that size however the picture is scaled.
        const double pixel = std::sqrt((double(rect.width()) / FWidth) * (double(rect.height()) / FHeight));
        Metafile::PlayScript(FScript, canvas, QRectF(rect), pixel);
    }

private:
    Metafile::TScript FScript;
    int FWidth;
    int FHeight;
};

// A script framed: by the frame its file states, else by what its commands
// draw, in device units and on paper at the device's resolution (unless the
// file gave a size on paper); nothing when they draw nothing.
std::optional<Metafile::TScript> Framed(Metafile::TScript script)
{
    Metafile::TFrame& frame = script.Frame;
    if (!frame.Device.isEmpty())
        return script;
    const QRectF drawn = Metafile::MeasureScript(script);
    if (!drawn.isValid() || drawn.isEmpty())
        return std::nullopt;
    frame.Device = drawn;
    if (frame.WidthMm == 0 && frame.HeightMm == 0) {
        frame.WidthMm = drawn.width() / script.DeviceDpiX * 25.4;
        frame.HeightMm = drawn.height() / script.DeviceDpiY * 25.4;
    }
    return script;
}

// A WMF's picture: its EMF copy where there is one that can be framed, else
// its own records.
std::optional<Metafile::TScript> WmfPicture(QByteArrayView data)
{
    Metafile::TWmfScripts scripts = Metafile::ParseWmf(data);
    if (scripts.Copy) {
        if (std::optional<Metafile::TScript> copy = Framed(std::move(*scripts.Copy)))
            return copy;
    }
    return Framed(std::move(scripts.Records));
}

std::unique_ptr<TGraphic> MakeGraphic(std::optional<Metafile::TScript> framed, const QString& format)
{
    if (!framed)
        RaiseInvalidFormat(format);
    Metafile::TScript& script = *framed;
    const double widthMm = script.Frame.WidthMm;
    const double heightMm = script.Frame.HeightMm;
    if (!std::isfinite(widthMm) || !std::isfinite(heightMm) || widthMm <= 0 || heightMm <= 0 ||
        script.Frame.Device.isEmpty())
        RaiseInvalidFormat(format);
    const int width = Metafile::PixelsAt96Dpi(widthMm);
    const int height = Metafile::PixelsAt96Dpi(heightMm);
    if (width <= 0 || height <= 0 || width > Metafile::MaxPictureSide || height > Metafile::MaxPictureSide)
        RaiseInvalidFormat(format);
    return std::make_unique<TMetafileGraphic>(std::move(script), width, height);
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadMetafile(const TReadContext& ctx)
{
    if (Metafile::LooksLikeEmf(ctx.Data))
        return MakeGraphic(Framed(Metafile::ParseEmf(ctx.Data)), QStringLiteral("EMF"));
    if (Metafile::LooksLikeWmf(ctx.Data))
        return MakeGraphic(WmfPicture(ctx.Data), QStringLiteral("WMF"));
    const QString extension = PictureRegistry::ExtractExtension(ctx.FileName);
    RaiseInvalidFormat(extension.compare(QLatin1String("emf"), Qt::CaseInsensitive) == 0 ? QStringLiteral("EMF")
                                                                                         : QStringLiteral("WMF"));
}
