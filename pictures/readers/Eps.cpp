// Encapsulated PostScript (eps): the TIFF preview of a file with the binary
// DOS header (C5 D0 D3 C6), decoded by the TIFF reader. The PostScript itself
// is not interpreted, so a file without a TIFF preview cannot be shown.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"
#include "pictures/readers/Decoders.h"

namespace {

const QString FormatName = QStringLiteral("EPS");

} // namespace

std::unique_ptr<TGraphic> Readers::ReadEps(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    // Header: magic, PostScript offset and length, metafile offset and
    // length, TIFF offset and length, checksum.
    if (r.U32LE() != 0xC6D3D0C5u)
        r.Fail();
    r.Skip(16);
    const std::uint32_t offset = r.U32LE();
    const std::uint32_t length = r.U32LE();
    if (offset == 0 || length == 0)
        r.Fail(); // no preview
    TByteReader preview = r.Sub(offset, length);
    const QByteArrayView bytes = preview.Bytes(length);
    if (!bytes.startsWith("II*") && !bytes.startsWith("MM"))
        r.Fail(); // a preview, but no TIFF
    return std::make_unique<TRasterGraphic>(Decoders::DecodeTiff(bytes, FormatName, ctx.Progress));
}
