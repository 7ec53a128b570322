#pragma once

// What the commands on the selected record (RecordListPanel) open: record
// addresses, their animation addresses, web pages and folders.

#include <QByteArray>
#include <QString>
#include <optional>

// The animation address derived from a record address: the last five bytes
// give way to ".swf", then the first "/avatar/" becomes "/api/avatar/".
QByteArray AnimationAddress(const QByteArray& address);

// The web address that opening `address` hands to the shell: http and https
// addresses as they are, an address without a scheme as http. Nothing for
// anything else (other schemes, local paths).
std::optional<QString> WebAddressToOpen(const QString& address);

// Asks the desktop to open a web address with its default handler. Anything
// that is not a web address (WebAddressToOpen) is silently not opened, so a
// record address can never start a program or open a local file.
void OpenWithShell(const QString& address);

// Opens an existing local folder in the file manager; anything else is
// silently not opened.
void OpenFolderWithShell(const QString& folder);
