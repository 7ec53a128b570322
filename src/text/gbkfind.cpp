#include "gbkfind.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gbk {

namespace {

std::atomic<quint64> searchSteps{0};

} // namespace

FoldedNeedle::FoldedNeedle(QByteArrayView needle) : byteSize(needle.size()) {
    const auto* bytes = reinterpret_cast<const uchar*>(needle.data());
    std::array<int, 256> counts{};
    for (qsizetype pos = 0; pos < byteSize; ++pos)
        ++counts[foldAscii(bytes[pos])];
    int rarest = INT_MAX;
    for (qsizetype pos = 0; pos < byteSize;) {
        qsizetype length;
        chars.push_back(foldedCharAt(bytes, byteSize, pos, length));
        for (qsizetype at = pos; at < pos + length; ++at) {
            // The last of the rarest bytes: the skips start further on.
            const int count = counts[foldAscii(bytes[at])];
            if (count > rarest)
                continue;
            rarest = count;
            skipOffset = at;
            // Only a one-byte character matches in either case.
            skipByte = length == 1 ? foldAscii(bytes[at]) : bytes[at];
            skipOther = (length == 1 && skipByte >= 'a' && skipByte <= 'z')
                            ? uchar(skipByte - ('a' - 'A'))
                            : skipByte;
        }
        pos += length;
    }
    if (!chars.empty()) {
        const FoldedChar first = chars.front();
        firstByte = first >= 0x100 ? uchar(first >> 8) : uchar(first);
        firstOther =
            (firstByte >= 'a' && firstByte <= 'z') ? uchar(firstByte - ('a' - 'A')) : firstByte;
    }
    fallback.assign(chars.size() + 1, 0);
    int border = 0;
    for (size_t q = 1; q < chars.size(); ++q) {
        while (border > 0 && chars[q] != chars[size_t(border)])
            border = fallback[size_t(border)];
        if (chars[q] == chars[size_t(border)])
            ++border;
        fallback[q + 1] = border;
    }
}

namespace {

#if defined(__x86_64__)
// The first byte in [p, end) that is the ASCII letter `lower` in either case
// (only `lower` and its capital give `lower` with bit 0x20 set), 64 bytes at
// a time.
__attribute__((target("avx2"))) const uchar* findLetterAvx2(const uchar* p, const uchar* end,
                                                            uchar lower) {
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i wanted = _mm256_set1_epi8(char(lower));
    for (; end - p >= 64; p += 64) {
        const __m256i low = _mm256_cmpeq_epi8(
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), caseBit),
            wanted);
        const __m256i high = _mm256_cmpeq_epi8(
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), caseBit),
            wanted);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any))
            continue;
        if (const auto mask = unsigned(_mm256_movemask_epi8(low)))
            return p + __builtin_ctz(mask);
        return p + 32 + __builtin_ctz(unsigned(_mm256_movemask_epi8(high)));
    }
    for (; p < end; ++p) {
        if ((*p | 0x20) == lower)
            return p;
    }
    return nullptr;
}

const bool haveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The first byte from `from` on that is `byte` or `other`; nullptr if none.
const uchar* findByte(const uchar* text, qsizetype size, qsizetype from, uchar byte, uchar other,
                      quint64& steps) {
#if defined(__x86_64__)
    if (other != byte && haveAvx2 && size - from >= 64) {
        // A letter in a long text: both cases in one pass.
        const uchar* hit = findLetterAvx2(text + from, text + size, byte);
        steps += quint64((hit ? hit - text : size) - from) + 1;
        return hit;
    }
#endif
    auto* hit = static_cast<const uchar*>(std::memchr(text + from, byte, size_t(size - from)));
    const qsizetype end = hit ? hit - text : size;
    steps += quint64(end - from) + 1;
    if (other != byte && end > from) {
        if (auto* first =
                static_cast<const uchar*>(std::memchr(text + from, other, size_t(end - from))))
            hit = first;
        steps += quint64(end - from);
    }
    return hit;
}

} // namespace

// Whether `text` holds the needle, in time linear in the text: the text is
// read by characters once, and whenever no partial match is under way the
// search skips to the next place where the needle's rare byte would fit.
bool containsFolded(QByteArrayView text, const FoldedNeedle& needle, quint64& steps) {
    const qsizetype needleSize = needle.byteSize;
    if (needleSize == 0)
        return true;
    const qsizetype size = text.size();
    if (size < needleSize)
        return false;
    const auto* t = reinterpret_cast<const uchar*>(text.data());
    const FoldedChar* chars = needle.chars.data();
    const int* fallback = needle.fallback.data();
    const int count = int(needle.chars.size());
    qsizetype pos = 0; // a character boundary of the text
    int matched = 0;   // the needle's first characters that end at `pos`
    // A text without the needle's first byte is refused at once.
    if (!findByte(t, size, 0, needle.firstByte, needle.firstOther, steps))
        return false;
    // Skips that hardly move cost more than they save; then the search goes
    // on character by character.
    bool skipping = true;
    int skips = 0;
    qsizetype skipped = 0;
    while (pos < size) {
        if (matched == 0) {
            if (size - pos < needleSize)
                return false;
            if (skipping) {
                const uchar* hit = findByte(t, size, pos + needle.skipOffset, needle.skipByte,
                                            needle.skipOther, steps);
                if (!hit)
                    return false;
                qsizetype start = (hit - t) - needle.skipOffset;
                if (start > size - needleSize)
                    return false;
                // `start` is a character boundary when an even number of
                // bytes of 0x80 or above lead up to it from one: from `pos`,
                // or from just after a byte below 0x80, which always ends a
                // character.
                qsizetype run = start;
                while (run > pos && t[run - 1] >= 0x80)
                    --run;
                steps += quint64(start - run);
                if ((start - run) % 2 != 0 && ++start > size - needleSize)
                    return false; // a trail byte: the next character may start one
                skipped += start - pos;
                if (++skips >= 16 && skipped < 16 * qsizetype(skips))
                    skipping = false;
                pos = start;
            }
        }
        qsizetype length;
        const FoldedChar c = foldedCharAt(t, size, pos, length);
        while (matched > 0 && chars[matched] != c) {
            matched = fallback[matched];
            ++steps;
        }
        ++steps;
        if (chars[matched] == c && ++matched == count)
            return true;
        pos += length;
    }
    return false;
}

void countSearchSteps(quint64 steps) {
    searchSteps.fetch_add(steps, std::memory_order_relaxed);
}

} // namespace gbk

bool gbkContainsIgnoringCase(QByteArrayView text, QByteArrayView needle) {
    quint64 steps = 0;
    const bool found = gbk::containsFolded(text, gbk::FoldedNeedle(needle), steps);
    gbk::countSearchSteps(steps);
    return found;
}

quint64 findSearchSteps() {
    return gbk::searchSteps.load(std::memory_order_relaxed);
}
