#include "nameorder.h"

#include "gbktext.h"

#include <QCollator>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <numeric>

std::vector<int> sortedNameOrder(const std::vector<QByteArrayView>& names) {
    const int count = int(names.size());
    if (count < 2)
        return {};
    const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    // One decoder for all; a name it finds bad bytes in is decoded as the
    // list shows it.
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    const bool decodes = decoder.isValid();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(count));
    for (const QByteArrayView name : names) {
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
        return {};
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), before);
    return order;
}
