/*
 * Turns errno values into short reasons and sets such a reason into the message for a failed save.
 */
#include "fileerrors.h"

#include <QDir>

#include <cerrno>
#include <cstring>

QString fileErrorReason(int error) {
    switch (error) {
    case 0:
        return QStringLiteral("未知错误");
    case ENOSPC:
    case EFBIG:
        return QStringLiteral("磁盘空间不足");
    case EDQUOT:
        return QStringLiteral("超出磁盘配额");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("文件系统为只读");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("文件夹不存在");
    case EISDIR:
        return QStringLiteral("同名的文件夹已存在");
    case EIO:
        return QStringLiteral("读写错误");
    case ELOOP:
        return QStringLiteral("路径是一个链接");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString dataFileNotSavedMessage(const QString& path, int error) {
    // Both values go into one arg call, which fills the markers in a single pass; with chained
    // calls, a path containing "%2" would have that part replaced by the reason.
    return QStringLiteral("无法保存记录文件“%1”：%2。\r\n刚才的修改已撤回。")
        .arg(QDir::toNativeSeparators(path), fileErrorReason(error));
}
