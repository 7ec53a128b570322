#pragma once

// Commands on the selected record: delete, move up and down, copy the
// address, open the address or the animation address.

#include <QByteArray>
#include <QString>
#include <optional>

class MainWindow;

void DeleteRecord(MainWindow& window);
void MoveRecordUp(MainWindow& window);
void MoveRecordDown(MainWindow& window);
void CopyAddress(MainWindow& window);
void OpenAddress(MainWindow& window);
void OpenAnimationAddress(MainWindow& window);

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
