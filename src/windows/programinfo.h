#pragma once

// The program's name and version, shown in the main window's caption and
// in AboutWindow.

#include <QString>

inline const QString ProgramName = QStringLiteral("Corvanel");
inline const QString ProgramVersion = QStringLiteral("Beta 1.1");

// The main window's caption: name + " " + version, joined as GBK bytes (what
// GBK cannot hold reads as "?").
QString programCaption();
