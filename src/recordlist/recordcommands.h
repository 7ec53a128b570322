#pragma once

// What the commands on the selected record (RecordListPanel) open: record
// addresses, their animation addresses, web pages and folders.

#include "core/collection/addresses.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Asks the desktop to open a web address with its default handler. Anything
// that is not a web address (webAddressToOpen) is silently not opened, so a
// record address can never start a program or open a local file. An address
// that cannot be handed over is said.
void OpenWithShell(const QString& address);

// Opens an existing local folder in the file manager; anything else is
// silently not opened.
void openFolderWithShell(const QString& folder);
