/*
 * Turns a failed change into at most one box: an empty message shows nothing, and only a changed
 * data file gets the question whose OK reloads the collection.
 */
#include "desktop/changenotmade.h"

#include "core/collection/collection.h"
#include "desktop/desktop.h"

bool tellChangeNotMade(Collection& collection, const ChangeError& result) {
    const QString message = result.message();
    if (message.isEmpty())
        return false;
    if (result.status != ChangeError::Status::DataFileChanged) {
        desktop::information(message);
        return false;
    }
    // Read again as it stands, the file ends the history.
    if (!desktop::askOkCancel(message + QStringLiteral("\r\n是否重新读取记录文件？")))
        return false;
    collection.reload();
    return true;
}
