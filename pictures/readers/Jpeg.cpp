// JPEG (jpg, jpeg, jfif, jpe): baseline, extended, progressive and
// arithmetic-coded files; greyscale, YCbCr/RGB and CMYK/YCCK. The pixels are
// shown as stored: EXIF orientation is not applied. An ICC profile (APP2
// markers, possibly several) converts the picture to sRGB; CMYK without one
// is converted by the plain product of ink and black.
//
// The pixels are always lossy. A JPEG file's own data goes with them, for a
// PDF to carry as it stands, only where that shows what the pixels show:
// 8-bit samples, Huffman-coded (baseline, extended or progressive), grey or
// YCbCr (not RGB-coded, CMYK or YCCK, which PDF readers take otherwise),
// without a colour profile or with one that is sRGB (ColourProfile::IsSrgb;
// a damaged profile, ignored for the pixels, counts as another), and
// decoded without a single warning from libjpeg (a harmless one about
// metadata still lets the picture load, but its data is not kept).
//
// Decoded with libjpeg-turbo directly rather than through Qt's JPEG plugin:
// the plugin turns damaged or cut-off data into a picture with grey rows
// (libjpeg only warns about it), puts no bound on libjpeg's working memory for
// progressive files, and decodes each row into a scratch buffer before
// converting it. Here the rows are decoded straight into the final picture
// (libjpeg writes 32-bit pixels in Qt's byte order), every warning about
// damaged data is an error, working memory is capped and a progressive file
// may hold only a sane number of scans.
#include "pictures/ByteReader.h"
#include "pictures/ColourProfile.h"
#include "pictures/Readers.h"
#include "pictures/readers/Decoders.h"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <optional>

// jpeglib.h first: the message codes in jerror.h depend on its configuration
// (with jerror.h first, the codes after the arithmetic-coding messages are
// numbered two lower than libjpeg's own).
extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace {

const QString FormatName = QStringLiteral("JPEG");

// More scans than any encoder writes; a file with thousands of tiny scans
// would otherwise keep the decoder busy for minutes.
constexpr int MaxProgressiveScans = 500;

struct TJpegError {
    jpeg_error_mgr Manager; // first: libjpeg sees a jpeg_error_mgr*
    std::jmp_buf Jump;
};

struct TJpegProgress {
    jpeg_progress_mgr Manager;
};

extern "C" {

[[noreturn]] static void OnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

static void OnJpegMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    ++info->err->num_warnings; // as libjpeg's own handler counts them
    // Warnings about the file's metadata are harmless; any other warning
    // means damaged or missing picture data.
    switch (info->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
        return;
    default:
        std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
    }
}

static void OnJpegProgress(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->is_decompressor && info->progressive_mode && info->input_scan_number > MaxProgressiveScans)
        std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

} // extern "C"

// libjpeg's state. The steps below each set their own jump point and hold no
// C++ objects, so an error jumping out of libjpeg unwinds nothing.
struct TJpegSession {
    jpeg_decompress_struct Info{};
    TJpegError Error{};
    TJpegProgress Progress{};
    bool Created = false;
    JOCTET* Icc = nullptr; // the embedded profile (libjpeg's malloc)
    unsigned int IccLength = 0;

    ~TJpegSession()
    {
        std::free(Icc);
        if (Created)
            jpeg_destroy_decompress(&Info);
    }

    QByteArrayView Profile() const { return {reinterpret_cast<const char*>(Icc), qsizetype(IccLength)}; }
};

enum class TOutput { Grey, Rgb, Cmyk };

bool ReadHeader(TJpegSession& s, const unsigned char* data, unsigned long size, TOutput& output)
{
    if (setjmp(s.Error.Jump))
        return false;
    s.Info.err = jpeg_std_error(&s.Error.Manager);
    s.Error.Manager.error_exit = OnJpegError;
    s.Error.Manager.emit_message = OnJpegMessage;
    jpeg_create_decompress(&s.Info);
    s.Created = true;
    s.Info.mem->max_memory_to_use = static_cast<long>(MaxPictureBytes);
    s.Progress.Manager.progress_monitor = OnJpegProgress;
    s.Info.progress = &s.Progress.Manager;
    jpeg_mem_src(&s.Info, data, size);
    jpeg_save_markers(&s.Info, JPEG_APP0 + 2, 0xFFFF); // ICC profile chunks
    if (jpeg_read_header(&s.Info, TRUE) != JPEG_HEADER_OK)
        return false;
    // A damaged or incomplete profile is only a warning: no profile.
    if (!jpeg_read_icc_profile(&s.Info, &s.Icc, &s.IccLength)) {
        s.Icc = nullptr;
        s.IccLength = 0;
    }
    switch (s.Info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        s.Info.out_color_space = JCS_GRAYSCALE;
        output = TOutput::Grey;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        s.Info.out_color_space = JCS_EXT_BGRA; // QRgb in memory; alpha set to 0xFF
#else
        s.Info.out_color_space = JCS_EXT_ARGB;
#endif
        output = TOutput::Rgb;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        s.Info.out_color_space = JCS_CMYK;
        output = TOutput::Cmyk;
        break;
    default:
        return false;
    }
    jpeg_calc_output_dimensions(&s.Info);
    return true;
}

bool StartDecompress(TJpegSession& s)
{
    if (setjmp(s.Error.Jump))
        return false;
    // A progressive file is read in full here, before the picture exists.
    return jpeg_start_decompress(&s.Info) != 0;
}

// Decodes the rows into the picture's lines, in batches; rowsRead(first,
// count) is told of each batch as it is written.
bool ReadRows(TJpegSession& s, uchar* bits, qsizetype stride, const std::function<void(int, int)>& rowsRead)
{
    if (setjmp(s.Error.Jump))
        return false;
    constexpr int Batch = 16;
    JSAMPROW rows[Batch];
    while (s.Info.output_scanline < s.Info.output_height) {
        const JDIMENSION first = s.Info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(Batch, s.Info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = bits + qsizetype(first + i) * stride;
        const JDIMENSION read = jpeg_read_scanlines(&s.Info, rows, count);
        if (read == 0)
            return false;
        rowsRead(int(first), int(read));
    }
    jpeg_finish_decompress(&s.Info);
    return true;
}

// Rows [first, first + count) of CMYK as Adobe writes it (inverted) or plain
// to opaque RGB, in place: through the embedded profile where it is usable
// (managed), else by the plain product.
void CmykToRgb(QImage& image, int first, int count, bool inverted, const ColourProfile::TCmykToSrgb& managed)
{
    for (int y = first; y < first + count; ++y) {
        if (managed) {
            managed.ConvertInPlace(image.scanLine(y), image.width());
            continue;
        }
        uchar* p = image.scanLine(y);
        auto* out = reinterpret_cast<QRgb*>(p);
        for (int x = 0; x < image.width(); ++x) {
            int c = p[4 * x], m = p[4 * x + 1], ye = p[4 * x + 2], k = p[4 * x + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                ye = 255 - ye;
                k = 255 - k;
            }
            out[x] = qRgb(k * c / 255, k * m / 255, k * ye / 255);
        }
    }
}

// Whether a PDF can carry the file's data as it stands and show what the
// picture shows (the file's opening comment says when).
bool Portable(const TJpegSession& s)
{
    const jpeg_decompress_struct& i = s.Info;
    const bool grey = i.jpeg_color_space == JCS_GRAYSCALE && i.num_components == 1;
    const bool ycc = i.jpeg_color_space == JCS_YCbCr && i.num_components == 3;
    return (grey || ycc) && !i.arith_code && i.data_precision == 8 && s.Error.Manager.num_warnings == 0 &&
           (s.IccLength == 0 || ColourProfile::IsSrgb(s.Profile()));
}

} // namespace

TDecodedImage Decoders::DecodeJpeg(QByteArrayView data, const QString& format, const TProgressFn& progress,
                                   TJpegData jpegData)
{
    const TByteReader file(data, format);
    if (data.isEmpty())
        file.Fail();
    TJpegSession s;
    TOutput output = TOutput::Rgb;
    if (!ReadHeader(s, file.Data(), static_cast<unsigned long>(file.Size()), output))
        file.Fail();
    const std::int64_t w = s.Info.output_width, h = s.Info.output_height;
    CheckPictureSize(format, w, h, output == TOutput::Grey ? 1 : 4);

    // A sequential Huffman-coded file spends at least two bits on every 8x8
    // block (its DC and end-of-block codes): the data left must cover the
    // smallest component before a picture is allocated for it.
    if (!s.Info.progressive_mode && !s.Info.arith_code) {
        std::int64_t blocks = INT64_MAX;
        for (int i = 0; i < s.Info.num_components; ++i)
            blocks = std::min<std::int64_t>(blocks, std::int64_t(s.Info.comp_info[i].width_in_blocks) *
                                                        s.Info.comp_info[i].height_in_blocks);
        if (blocks / 4 > std::int64_t(s.Info.src->bytes_in_buffer))
            file.Fail();
    }

    if (!StartDecompress(s))
        file.Fail();
    const int components = s.Info.output_components;
    if ((output == TOutput::Grey && components != 1) || (output != TOutput::Grey && components != 4))
        file.Fail();
    QImage image = AllocatePicture(format, w, h, output == TOutput::Grey ? QImage::Format_Grayscale8
                                                                           : QImage::Format_RGB32);
    // CMYK becomes RGB batch by batch, so the rows shown while loading are
    // final.
    const bool inverted = s.Info.saw_Adobe_marker;
    std::optional<ColourProfile::TCmykToSrgb> cmyk;
    if (output == TOutput::Cmyk)
        cmyk.emplace(s.Profile(), inverted);
    TProgress shown(progress, image);
    const auto rowsRead = [&](int first, int count) {
        if (cmyk)
            CmykToRgb(image, first, count, inverted, *cmyk);
        shown.Done(first + count);
    };
    if (!ReadRows(s, image.bits(), image.bytesPerLine(), rowsRead))
        file.Fail();
    if (!cmyk)
        ColourProfile::ConvertToSrgb(image, s.Profile());
    TPixelOrigin origin{true, {}};
    if (jpegData == TJpegData::Keep && Portable(s))
        origin.Jpeg = data.toByteArray();
    return {std::move(image), std::move(origin)};
}

std::unique_ptr<TGraphic> Readers::ReadJpeg(const TReadContext& ctx)
{
    return std::make_unique<TRasterGraphic>(
        Decoders::DecodeJpeg(ctx.Data, FormatName, ctx.Progress, Decoders::TJpegData::Keep));
}
