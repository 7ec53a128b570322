#pragma once

// The link check module (libcorvanel_linkcheck.so): the requests of the link
// check. The program opens it at the first check, so that start-up never
// loads the network library; the rest of the check is the core's (LinkCheck).
//
// Each page is asked for its status: HEAD first, GET where the server
// refuses HEAD (400, 403, 405, 406, 500, 501, or a connection dropped
// without an answer), redirects followed by hand (at most `redirects`), and
// one deadline for all the requests of one address. At most `requests` run
// at once, at most `perServer` to one server (host and port).
//
// The requests are made here, each over a connection of its own (TLS for
// https, through the desktop's proxy where it has one): a request line and
// the fields Host, User-Agent, Accept, Accept-Encoding and Connection,
// nothing else. No cookie goes out and none is kept, nothing is cached, no
// password is offered (not the one of an address, which is left out of the
// request, not one that a server or a proxy asks for). Of each answer only
// the head is read, at most 64 KiB of it; then the connection closes, so no
// body is ever taken in and a server that never ends its head is cut short.

#include "core/collection/linkcheck.h"

#define CORVANEL_CHECK_LINKS "corvanel_check_links"

// The module's entry point (CheckLinksFunction), for those that link the
// requests themselves (tests, benchmarks).
QObject* checkLinks(const QList<QUrl>& urls, const LinkLimits& limits,
                    const std::function<void(int, const LinkAnswer&)>& checked,
                    const std::function<void()>& finished);
