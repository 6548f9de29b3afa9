/*
 * Swaps small marked images in a finished PDF for the JPEG data they stand for. Placeholder gives
 * a data buffer an entry and an image whose pixels spell a mark, the job's number and the entry's
 * index; PutInto reads these back from the PDF's image streams to find the entry. The same object
 * must therefore do both, with the Placeholder calls first, and the pixels must reach the PDF
 * unchanged. qpdf pulls the JPEG bytes through TJpegProvider while it writes, and its output
 * reaches the device through TDevicePipeline.
 */
#include "printing/PdfImages.h"

#include <QIODevice>
#include <QRandomGenerator>
#include <QtEndian>
#include <cstring>
#include <exception>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

// A placeholder: one row of 8 RGB pixels, 24 bytes.
constexpr int PlaceholderWidth = 8;
constexpr qsizetype PlaceholderSize = 3 * PlaceholderWidth;
constexpr char Mark[] = "Cbx"; // never grey, so Qt keeps it RGB

// Hands a JPEG's data to qpdf as it writes the stream, without a copy.
class TJpegProvider final : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit TJpegProvider(QByteArray data) : FData(std::move(data)) {}

    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override
    {
        pipeline->write(reinterpret_cast<const unsigned char*>(FData.constData()), std::size_t(FData.size()));
        pipeline->finish();
    }

private:
    QByteArray FData; // shared with the picture
};

// qpdf's output into a QIODevice; a write that fails stops qpdf.
class TDevicePipeline final : public Pipeline {
public:
    explicit TDevicePipeline(QIODevice& device) : Pipeline("output", nullptr), FDevice(device) {}

    void write(unsigned char const* data, size_t length) override
    {
        // A short write counts as a failure too; the exception passes up through qpdf to the catch
        // in PutInto.
        if (FDevice.write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length))
            throw std::runtime_error(FDevice.errorString().toStdString());
    }
    void finish() override {}

private:
    QIODevice& FDevice;
};

// Checks the dictionary alone, so that PutInto decodes only streams that could be placeholders.
// The pixels still have to match.
bool IsPlaceholderImage(QPDFObjectHandle& object)
{
    if (!object.isStream())
        return false;
    QPDFObjectHandle dict = object.getDict();
    const auto integer = [&dict](const char* key) {
        QPDFObjectHandle value = dict.getKey(key);
        // A missing or non-integer value becomes -1, which equals none of the expected numbers.
        return value.isInteger() ? value.getIntValue() : -1;
    };
    return dict.getKey("/Subtype").isNameAndEquals("/Image") && integer("/Width") == PlaceholderWidth &&
           integer("/Height") == 1 && integer("/BitsPerComponent") == 8 &&
           dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB") && !dict.hasKey("/SMask");
}

} // namespace

TJpegImages::TJpegImages() : FJobMark(QRandomGenerator::system()->generate64()) {}

QByteArray TJpegImages::PlaceholderBytes(quint32 index) const
{
    // Bytes 0 to 2 hold the mark, 3 to 10 the job's number, 11 to 14 the index, and 15 to 23 stay
    // zero. The byte order is fixed because PutInto reads the index back the same way.
    QByteArray bytes(PlaceholderSize, '\0');
    std::memcpy(bytes.data(), Mark, 3);
    qToLittleEndian(FJobMark, bytes.data() + 3);
    qToLittleEndian(index, bytes.data() + 11);
    return bytes;
}

QImage TJpegImages::Placeholder(const QByteArray& data, const TJpegHeader& header)
{
    // Compares address and size, not content: equal bytes in another buffer get their own entry.
    // Each entry shares its data, so the address cannot be reused while the entry lives.
    for (const TEntry& entry : FEntries)
        if (entry.Data.constData() == data.constData() && entry.Data.size() == data.size())
            return entry.Placeholder;
    const QByteArray bytes = PlaceholderBytes(quint32(FEntries.size()));
    QImage placeholder(PlaceholderWidth, 1, QImage::Format_RGB32);
    for (int x = 0; x < PlaceholderWidth; ++x)
        placeholder.setPixel(x, 0, qRgb(uchar(bytes[3 * x]), uchar(bytes[3 * x + 1]), uchar(bytes[3 * x + 2])));
    FEntries.push_back({data, header, placeholder});
    return placeholder;
}

QString TJpegImages::PutInto(const QString& pdf, QIODevice& out) const
{
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processFile(pdf.toLocal8Bit().constData());
        for (QPDFObjectHandle& object : document.getAllObjects()) {
            if (!IsPlaceholderImage(object))
                continue;
            const std::shared_ptr<Buffer> pixels = object.getStreamData(qpdf_dl_generalized);
            const QByteArray found(reinterpret_cast<const char*>(pixels->getBuffer()), qsizetype(pixels->getSize()));
            // The first 11 bytes do not depend on the index, so those of index 0 serve to
            // recognise this job's placeholders.
            if (found.size() != PlaceholderSize || !found.startsWith(PlaceholderBytes(0).first(11)))
                continue;
            const quint32 index = qFromLittleEndian<quint32>(found.constData() + 11);
            // The bound comes first, as the index is used to reach into FEntries; the full
            // comparison then covers the zero tail as well.
            if (index >= FEntries.size() || found != PlaceholderBytes(index))
                continue;
            const TEntry& entry = FEntries[index];
            QPDFObjectHandle dict = object.getDict();
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(entry.Header.Size.width()));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(entry.Header.Size.height()));
            dict.replaceKey("/ColorSpace",
                            QPDFObjectHandle::newName(entry.Header.Components == 1 ? "/DeviceGray" : "/DeviceRGB"));
            dict.removeKey("/Decode");
            // The filter name tells qpdf that the provider's bytes are already DCT encoded, and
            // null means no decode parameters.
            object.replaceStreamData(std::make_shared<TJpegProvider>(entry.Data),
                                     QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
        }
        TDevicePipeline output(out);
        QPDFWriter writer(document);
        writer.setOutputPipeline(&output);
        // Qt's streams go out as Qt wrote them.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        return QString();
    } catch (const std::exception& e) {
        // The device may already hold part of the PDF here, if the failure came during writing.
        return QString::fromLocal8Bit(e.what());
    }
}
