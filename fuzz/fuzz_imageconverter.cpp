// The image converter on any source file: every reader (JPEG, BMP, TIFF, PNG,
// PCX, Photo CD) decides by content. An input that starts with "PCD_IPI" is
// laid out as a Photo CD image pack of 1 MiB: the signature at 0x800 and the
// rest of the input repeated over the image data.

#include "core/formats/imageconverter.h"
#include "fuzzcheck.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdint>

static QTemporaryDir* scratch = nullptr;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    scratch = new QTemporaryDir();
    FUZZ_CHECK(scratch->isValid());
    return 0;
}

static QByteArray photoCd(const QByteArray& input) {
    QByteArray file(1024 * 1024, '\0');
    file.replace(0x800, 7, "PCD_IPI");
    const QByteArray pixels = input.mid(7);
    if (!pixels.isEmpty())
        for (qsizetype at = 0x30000; at < file.size(); at += pixels.size())
            file.replace(at, std::min(pixels.size(), file.size() - at), pixels);
    return file;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const bool pack = data.startsWith("PCD_IPI");
    if (pack)
        data = photoCd(data);
    const QString source = scratch->filePath(QStringLiteral("source.bin"));
    const QString target = scratch->filePath(QStringLiteral("target.jpg"));
    {
        QFile file(source);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(data) == data.size());
    }
    QFile::remove(target);

    const Conversion result = convertImageToJpeg(source, target);
    FUZZ_CHECK(result == Conversion::Written || result == Conversion::NotDecoded);
    if (pack)
        FUZZ_CHECK(result == Conversion::Written);
    if (result == Conversion::Written) {
        QFile file(target);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        const QByteArray jpeg = file.readAll();
        FUZZ_CHECK(jpeg.startsWith("\xFF\xD8"));
        if (pack) {
            const QImage image = QImage::fromData(jpeg, "JPEG");
            FUZZ_CHECK(image.width() == 768 && image.height() == 512);
        }
    } else {
        FUZZ_CHECK(!QFile::exists(target));
    }
    // Nothing but the source and the target in the folder.
    const QStringList names =
        QDir(scratch->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names)
        FUZZ_CHECK(name == "source.bin" || name == "target.jpg");
    return 0;
}
