#pragma once

// The order of a list of names as Chinese readers expect it: the order of
// ICU's collation for Chinese (China). Han characters go by their reading in
// pinyin (绿叶 before 小红 before 张发), ahead of Latin letters; digits and
// signs come first; Latin names in their usual order, small letters before
// capitals of the same word.

#include <QByteArrayView>

#include <functional>
#include <optional>
#include <vector>

// For GBK `names`, the index of the name that goes first, then the one that
// goes second, and so on. Names that the collation holds equal keep their
// order. Empty when the names stand in that order already (and for fewer
// than two). Each name is decoded and given its sort key once.
std::vector<int> sortedNameOrder(const std::vector<QByteArrayView>& names);
// The same, asking `carryOn(done, total)` as it goes (every few thousand
// names); nothing once it has answered false.
std::optional<std::vector<int>>
sortedNameOrder(const std::vector<QByteArrayView>& names,
                const std::function<bool(qint64 done, qint64 total)>& carryOn);
