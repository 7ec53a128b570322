/*
 * Builds the failure values that the collection's operations return and puts a failure into the
 * Chinese words shown to the user. message() looks first at takenBack, then at whether a step text
 * is set, and only then at the status. Paths built into the text here are shown with native
 * separators, and the errno goes through fileErrorReason().
 */
#include "core/collection/changeresult.h"

#include "text/fileerrors.h"

#include <QDir>

#include <cerrno>

ChangeError changeFailed(ChangeError::Status status, const QString& file, int error) {
    ChangeError failure;
    failure.status = status;
    failure.file = file;
    failure.error = error;
    return failure;
}

ChangeError dataFileNotSaved(const QString& file, int error) {
    // Zero becomes EIO, so a failed write is never reported with "no error".
    return changeFailed(ChangeError::Status::DataFileNotSaved, file, error ? error : EIO);
}

QString ChangeError::message() const {
    // Tested first, because the wording below can only speak of an undo or a redo.
    if (takenBack && status == Status::DataFileChanged)
        return QStringLiteral("无法保存“%1”：记录文件“%2”已被其他程序改动。\r\n刚才的修改已撤回。")
            .arg(stepText, QDir::toNativeSeparators(file));
    if (stepText.isEmpty()) {
        if (status == Status::DataFileNotSaved)
            return dataFileNotSavedMessage(file, error);
        // Without a step text only DataFileNotSaved has words; PictureFailed, for one, comes back
        // empty.
        return {};
    }
    const QString head =
        (redo ? QStringLiteral("无法重做“%1”：") : QStringLiteral("无法撤销“%1”：")).arg(stepText);
    const QString tail = QStringLiteral("\r\n一切保持原样。");
    const QString where = QDir::toNativeSeparators(file);
    switch (status) {
    case Status::DataFileNotSaved:
        return head +
               QStringLiteral("记录文件“%1”不能写入：%2。").arg(where, fileErrorReason(error)) +
               tail;
    case Status::DataFileChanged:
        return head + QStringLiteral("记录文件“%1”已被其他程序改动。").arg(where) + tail;
    case Status::SettingNotSaved:
        return head + QStringLiteral("文件“%1”不能写入：%2。").arg(where, fileErrorReason(error)) +
               tail;
    case Status::PictureChanged:
        return head + QStringLiteral("图片文件“%1”已被改动。").arg(where) + tail;
    case Status::KeptFileGone:
        return head + QStringLiteral("回收站中的图片文件“%1”已不存在。").arg(where) + tail;
    case Status::PictureFailed:
        return head +
               QStringLiteral("图片文件“%1”不能恢复：%2。").arg(where, fileErrorReason(error)) +
               tail;
    default:
        // The head is dropped too: OutOfRange or Cancelled gives an empty string.
        return {};
    }
}
