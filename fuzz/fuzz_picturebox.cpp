// What the picture boxes show: content sniffing, and the PCX reader on any
// bytes.

#include "core/formats/pcx.h"
#include "fuzzcheck.h"
#include "preview/picturebox.h"

#include <QCoreApplication>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Image format plugins are found through the application.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const QImage shown = decodeBoxPicture(data);
    if (!shown.isNull())
        FUZZ_CHECK(shown.width() > 0 && shown.height() > 0);

    const QImage pcx = decodePcx(data);
    if (!pcx.isNull()) {
        FUZZ_CHECK(looksLikePcx(data));
        FUZZ_CHECK(pcx.width() > 0 && pcx.height() > 0);
        // Every row can be read to its end.
        unsigned sum = 0;
        for (int y = 0; y < pcx.height(); ++y)
            for (int x = 0; x < pcx.width(); ++x)
                sum += pcx.pixel(x, y);
        (void)sum;
    }
    return 0;
}
