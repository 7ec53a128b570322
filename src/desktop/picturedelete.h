#pragma once

// 删除图片, as the preview panel and the gallery both ask it.

#include <QString>

#include <functional>

namespace desktop {

// Asks whether to delete the picture of the record shown as `name`; on OK
// `remove` deletes it and a box says whether that worked. `removed` runs
// after a deletion, before its box, so that the windows show it first.
// True when the picture was deleted.
bool deletePictureAsked(const QString& name, const std::function<bool()>& remove,
                        const std::function<void()>& removed);

} // namespace desktop
