// The INI layer: reading any file, and writing one key into any file.
// Input: three length bytes, then section, key and value, then the file.

#include "core/formats/inifile.h"
#include "fuzzcheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

static QTemporaryDir* scratch = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = new QTemporaryDir();
    FUZZ_CHECK(scratch->isValid());
    return 0;
}

static QByteArray trimmed(const QByteArray& text) {
    qsizetype from = 0, to = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// Names as the layer compares them: trimmed, without regard to ASCII case.
static bool sameName(const QByteArray& a, const QByteArray& b) {
    return trimmed(a).toLower() == b.toLower();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    if (data.size() < 3)
        return 0;
    qsizetype pos = 3;
    auto take = [&](int length) {
        const QByteArray piece = data.mid(pos, length);
        pos += piece.size();
        return piece;
    };
    const QByteArray section = take(uint8_t(data[0]) % 16);
    const QByteArray key = take(uint8_t(data[1]) % 16);
    QByteArray value = take(uint8_t(data[2]) % 64);
    if (uint8_t(data[2]) >= 0xF0)
        value = value.repeated(200); // longer than a read gives
    const QByteArray content = data.mid(pos);

    FUZZ_CHECK(iniValue(content, section, key).size() <= MaxIniValueLength);
    const QByteArray otherTop = iniValue(content, "Web", "top");
    const QByteArray otherLeft = iniValue(content, "web", "LEFT");

    QByteArray changed = content;
    const bool set = setIniValue(changed, section, key, value);
    if (!set) {
        FUZZ_CHECK(changed == content);
    } else {
        FUZZ_CHECK(iniValue(changed, section, key) == trimmed(value).left(MaxIniValueLength));
        // Other keys keep their values.
        if (!(sameName(section, "Web") && sameName(key, "top")))
            FUZZ_CHECK(iniValue(changed, "Web", "top") == otherTop);
        if (!(sameName(section, "Web") && sameName(key, "left")))
            FUZZ_CHECK(iniValue(changed, "web", "LEFT") == otherLeft);
        // Writing the same value again changes nothing.
        QByteArray again = changed;
        FUZZ_CHECK(setIniValue(again, section, key, value) && again == changed);
    }

    // The file functions agree with the byte functions.
    const QString path = scratch->filePath(QStringLiteral("save.ini"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
    }
    FUZZ_CHECK(readIniValue(path, section, key) == iniValue(content, section, key));
    FUZZ_CHECK(writeIniValue(path, section, key, value) == set);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    FUZZ_CHECK(file.readAll() == (set ? changed : content));
    return 0;
}
