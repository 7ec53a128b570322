#pragma once

// Why a file operation failed, in words a user reads in a message box.

#include <QString>

// The reason for an errno value, in Chinese: the common causes (no space, no
// permission, a read-only file system, a missing folder) in words of our
// own, anything else as the system describes it. 0 gives "未知错误".
QString fileErrorReason(int error);

// The message for a data file that could not be written: it names the file
// and the reason, and says that the change was taken back.
QString dataFileNotSavedMessage(const QString& path, int error);
