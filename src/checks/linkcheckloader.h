#pragma once

// Opens the link check module beside the program at the first check, so
// that start-up never loads the network library.

#include "core/collection/linkcheck.h"

#include <QString>

// The module file: the program's folder + "/libcorvanel_linkcheck.so".
QString linkCheckModuleFile();
// Points the loader at another module file (tests; empty: the one beside
// the program); takes effect only before the first successful load.
void setLinkCheckModuleFile(const QString& path);

// The module's entry point; nullptr when the module cannot be loaded,
// `error` then says why. Once loaded it stays for the rest of the run.
CheckLinksFunction linkRequests(QString* error = nullptr);
