/*
 * Reads JPEG headers and compresses rows of pixels to JPEG in memory through libjpeg. Both jobs
 * keep libjpeg's state in a struct owned by the outer function, while an inner function sets the
 * jump point and makes the calls. An error inside libjpeg jumps back there and becomes a false
 * return, after which the struct's destructor releases what libjpeg holds. Compressed data goes
 * straight into the result array, which doubles when full and is cut to length at the end.
 */
#include "pictures/JpegWriter.h"

#include "pictures/Reduce.h"

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

// jpeglib.h needs the definitions of stdio.h first.
extern "C" {
#include <jpeglib.h>
}

namespace {

struct TJpegError {
    jpeg_error_mgr Manager; // first: libjpeg sees a jpeg_error_mgr*
    std::jmp_buf Jump;
};

extern "C" {

[[noreturn]] static void OnWriterError(j_common_ptr info)
{
    // libjpeg does not expect error_exit to return, so control leaves by the jump. The cast holds
    // only while Manager is the first member.
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

static void OnWriterMessage(j_common_ptr, int) {}

} // extern "C"

void SetUpErrors(TJpegError& error)
{
    jpeg_std_error(&error.Manager);
    error.Manager.error_exit = OnWriterError;
    error.Manager.emit_message = OnWriterMessage;
}

// ---------------------------------------------------------------------------
// The header

struct TDecompressor {
    jpeg_decompress_struct Info{};
    TJpegError Error{};
    // Set once jpeg_create_decompress has returned, so the destructor never destroys a struct that
    // was not set up.
    bool Created = false;
    ~TDecompressor()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
};

bool ReadHeader(TDecompressor& d, QByteArrayView data)
{
    // The jump point must be set before any libjpeg call that can fail, and is valid only until
    // this function returns.
    if (setjmp(d.Error.Jump))
        return false;
    SetUpErrors(d.Error);
    d.Info.err = &d.Error.Manager;
    jpeg_create_decompress(&d.Info);
    d.Created = true;
    // libjpeg reads from the caller's bytes directly, so they must outlive its use of d.
    jpeg_mem_src(&d.Info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    return jpeg_read_header(&d.Info, TRUE) == JPEG_HEADER_OK;
}

// ---------------------------------------------------------------------------
// Compression

// libjpeg's output, straight into a growing QByteArray.
struct TDestination {
    jpeg_destination_mgr Manager; // first: libjpeg sees a jpeg_destination_mgr*
    QByteArray* Data;
    TJpegError* Error;
};

constexpr qsizetype FirstChunk = 1 << 16;

extern "C" {

static void OnInitDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<TDestination*>(info->dest);
    d->Manager.next_output_byte = reinterpret_cast<JOCTET*>(d->Data->data());
    d->Manager.free_in_buffer = std::size_t(d->Data->size());
}

static boolean OnEmptyBuffer(j_compress_ptr info)
{
    // libjpeg calls this when the buffer is full, so the whole array counts as used: 65536 bytes
    // grow to 131072, and the second half is offered next.
    auto* d = reinterpret_cast<TDestination*>(info->dest);
    const qsizetype used = d->Data->size();
    try {
        d->Data->resize(used * 2);
    } catch (const std::bad_alloc&) {
        // A C++ exception must not pass through libjpeg's C frames, so running out of memory takes
        // the same way out as a libjpeg error.
        std::longjmp(d->Error->Jump, 1);
    }
    // Taken anew after the resize, which may have moved the data.
    d->Manager.next_output_byte = reinterpret_cast<JOCTET*>(d->Data->data() + used);
    d->Manager.free_in_buffer = std::size_t(d->Data->size() - used);
    return TRUE;
}

static void OnTermDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<TDestination*>(info->dest);
    // Drops the unused tail: 131072 bytes with 31072 free leave 100000.
    d->Data->truncate(d->Data->size() - qsizetype(d->Manager.free_in_buffer));
}

} // extern "C"

struct TCompressor {
    jpeg_compress_struct Info{};
    TJpegError Error{};
    TDestination Destination{};
    bool Created = false;
    ~TCompressor()
    {
        if (Created)
            jpeg_destroy_compress(&Info);
    }
};

// Rows to libjpeg as it takes them: 32-bit pixels as they lie in memory, or
// grey levels.
bool Compress(TCompressor& c, QByteArray& out, QSize size, bool grey, int quality, const TRowSource& nextRow)
{
    // Built before setjmp, so a jump back lands where the vector is still alive and is destroyed
    // normally on return.
    std::vector<JSAMPLE> greyRow(grey ? std::size_t(size.width()) : 0);
    if (setjmp(c.Error.Jump))
        return false;
    SetUpErrors(c.Error);
    c.Info.err = &c.Error.Manager;
    jpeg_create_compress(&c.Info);
    c.Created = true;
    c.Destination = {{}, &out, &c.Error};
    c.Destination.Manager.init_destination = OnInitDestination;
    c.Destination.Manager.empty_output_buffer = OnEmptyBuffer;
    c.Destination.Manager.term_destination = OnTermDestination;
    c.Info.dest = &c.Destination.Manager;
    c.Info.image_width = JDIMENSION(size.width());
    c.Info.image_height = JDIMENSION(size.height());
    c.Info.input_components = grey ? 1 : 4;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    c.Info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX; // QRgb in memory
#else
    c.Info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_XRGB;
#endif
    // The defaults depend on in_color_space, so that must be set first, and the quality follows
    // because the defaults would overwrite it.
    jpeg_set_defaults(&c.Info);
    jpeg_set_quality(&c.Info, quality, TRUE);
    jpeg_start_compress(&c.Info, TRUE);
    // jpeg_write_scanlines advances next_scanline, so nextRow is asked for one row at a time,
    // image_height times in all.
    while (c.Info.next_scanline < c.Info.image_height) {
        const QRgb* row = nextRow();
        JSAMPROW line = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(row));
        if (grey) {
            for (int x = 0; x < size.width(); ++x)
                greyRow[std::size_t(x)] = JSAMPLE(GreyLevel(row[x]));
            line = greyRow.data();
        }
        jpeg_write_scanlines(&c.Info, &line, 1);
    }
    // Flushes the remaining data and calls OnTermDestination, without which the array would keep
    // its unused tail.
    jpeg_finish_compress(&c.Info);
    return true;
}

} // namespace

std::optional<TJpegHeader> ReadJpegHeader(QByteArrayView data)
{
    if (data.isEmpty())
        return std::nullopt;
    TDecompressor d;
    if (!ReadHeader(d, data))
        return std::nullopt;
    const jpeg_decompress_struct& info = d.Info;
    const bool greyData = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
    const bool colourData = info.jpeg_color_space == JCS_YCbCr && info.num_components == 3;
    // Arithmetic coding, samples of other than 8 bits and other colour spaces, such as
    // four-component CMYK, give no header.
    if (info.arith_code || info.data_precision != 8 || !(greyData || colourData))
        return std::nullopt;
    return TJpegHeader{QSize(int(info.image_width), int(info.image_height)), info.num_components};
}

QByteArray EncodeJpeg(QSize size, bool grey, int quality, const TRowSource& nextRow)
{
    if (size.isEmpty())
        return {};
    QByteArray out;
    try {
        // The array must not start empty, since OnEmptyBuffer grows it by doubling its size.
        out.resize(FirstChunk);
    } catch (const std::bad_alloc&) {
        return {};
    }
    TCompressor c;
    if (!Compress(c, out, size, grey, quality, nextRow))
        return {};
    return out;
}
