/*
 * Runs the question, `remove` and `removed` strictly in that order. A cancel ends it silently, a
 * false from `remove` with the failure box, and neither reaches `removed`.
 */
#include "picturedelete.h"

#include "desktop.h"

namespace desktop {

bool deletePictureAsked(const QString& name, const std::function<bool()>& remove,
                        const std::function<void()>& removed) {
    if (!askOkCancel(QStringLiteral("确定删除") + name + QStringLiteral("图片么？")))
        return false;
    if (!remove()) {
        information(QStringLiteral("图片") + name + QStringLiteral("删除失败。"));
        return false;
    }
    removed();
    information(QStringLiteral("图片") + name + QStringLiteral("删除成功。"));
    return true;
}

} // namespace desktop
