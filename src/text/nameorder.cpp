#include "nameorder.h"

#include "gbktext.h"

#include <QCollator>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <numeric>

namespace {

// Thrown out of the sort when it is to stop.
struct Stopped {};

// How often the work asks whether to go on: names keyed, comparisons made.
constexpr int AskEvery = 4096;

} // namespace

std::vector<int> sortedNameOrder(const std::vector<QByteArrayView>& names) {
    return *sortedNameOrder(names, {});
}

std::optional<std::vector<int>>
sortedNameOrder(const std::vector<QByteArrayView>& names,
                const std::function<bool(qint64 done, qint64 total)>& carryOn) {
    const int count = int(names.size());
    if (count < 2)
        return std::vector<int>();
    // The keys are most of the work, the sort the rest: counted as one name
    // each.
    const qint64 total = 2 * qint64(count);
    const auto goOn = [&carryOn, total](qint64 done) { return !carryOn || carryOn(done, total); };
    const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    // One decoder for all; a name it finds bad bytes in is decoded as the
    // list shows it.
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    const bool decodes = decoder.isValid();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(count));
    for (const QByteArrayView name : names) {
        if (keys.size() % AskEvery == 0 && !goOn(qint64(keys.size())))
            return std::nullopt;
        QString text = decodes ? decoder.decode(name) : QString();
        if (!decodes || decoder.hasError()) {
            text = gbk::toUnicode(name.toByteArray());
            decoder.resetState();
        }
        keys.push_back(collator.sortKey(text));
    }
    const auto before = [&keys](int a, int b) {
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    };
    bool inOrder = true;
    for (int i = 1; i < count && inOrder; ++i)
        inOrder = !before(i, i - 1);
    if (inOrder)
        return std::vector<int>();
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // About count * log2(count) comparisons, shown as the second half.
    qint64 comparisons = 0;
    const qint64 expected = std::max<qint64>(1, qint64(count) * std::bit_width(unsigned(count)));
    const auto beforeAsking = [&](int a, int b) {
        if (carryOn && ++comparisons % AskEvery == 0 &&
            !goOn(count + std::min<qint64>(count, count * comparisons / expected)))
            throw Stopped();
        return before(a, b);
    };
    try {
        std::stable_sort(order.begin(), order.end(), beforeAsking);
    } catch (const Stopped&) {
        return std::nullopt;
    }
    return order;
}
