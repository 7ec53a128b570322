#pragma once

// The rules for record addresses that several parts share: what opening an
// address hands to the shell or to the live page, and the animation address.

#include <QByteArray>
#include <QString>
#include <optional>

// The animation address derived from a record address: the last five bytes
// give way to ".swf", then the first "/avatar/" becomes "/api/avatar/".
QByteArray animationAddress(const QByteArray& address);

// The web address that opening `address` hands to the shell: http and https
// addresses as they are, an address without a scheme as http, a backslash
// before the query read as a slash (as browsers read typed addresses).
// Nothing for anything else (other schemes, local paths).
std::optional<QString> webAddressToOpen(const QString& address);
