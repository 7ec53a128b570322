#pragma once

#include <QByteArray>
#include <QString>

class MainWindow;

void DeleteRecord(MainWindow& window);
void MoveRecordUp(MainWindow& window);
void MoveRecordDown(MainWindow& window);
void CopyAddress(MainWindow& window);
void OpenAddress(MainWindow& window);
void OpenAnimationAddress(MainWindow& window);

// The animation address derived from a record address.
QByteArray AnimationAddress(const QByteArray& address);

// Asks the desktop to open a web address or a folder with its default handler.
void OpenWithShell(const QString& target);
