#pragma once

// The program's one door to the desktop: message boxes, file dialogs, the
// shell's open action, the clipboard and the beep. Tests switch it to
// scripted mode: nothing is shown, answers come from queues and everything
// asked for is recorded.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace desktop {

inline const QString DefaultTitle = QStringLiteral("信息：");

// An information box: one OK button, no icon.
void information(const QString& text, const QString& title = DefaultTitle);
// The same with a details text that the box shows on request (a list too
// long for the message itself).
void informationWithDetails(const QString& text, const QString& details,
                            const QString& title = DefaultTitle);
// An OK/Cancel box, no icon. True only for OK; Cancel, Esc and the close box
// count as Cancel.
bool askOkCancel(const QString& text, const QString& title = DefaultTitle);
// A box with one button for each of `choices`, left to right, no icon. The
// index of the one chosen; -1 for Esc and the close box.
int askChoice(const QString& text, const QStringList& choices, const QString& title = DefaultTitle);

struct FileDialog {
    enum Kind { Open, Save };
    Kind kind = Open;
    QString title;
    // Pairs of description and pattern, e.g. {"压缩文件（*.zip）", "*.zip"}.
    QList<std::pair<QString, QString>> filters;
    QString initialPath;
};
// The chosen path, or an empty text when the user cancelled.
QString chooseFile(QWidget* parent, const FileDialog& dialog);

// A file dialog that remembers: each time it opens at the path chosen in it
// last (nothing the first time), the folder and the file name. Keep one for
// each command.
class RememberedFileDialog {
public:
    explicit RememberedFileDialog(FileDialog dialog) : m_dialog(std::move(dialog)) {}
    // chooseFile() starting at the path chosen last; a chosen path is
    // remembered, a cancel keeps the one before.
    QString choose(QWidget* parent);
    QString lastPath() const { return m_dialog.initialPath; }

private:
    FileDialog m_dialog;
};

// Asks the desktop to open a web address with its default handler. Anything
// that is not a web address (webAddressToOpen) is silently not opened, so a
// record address can never start a program or open a local file. An address
// that cannot be handed over (longer than a command takes as its argument),
// or that the desktop could not open, is said. Does not wait.
void OpenWithShell(const QString& address);

// Opens an existing local folder in the file manager. A folder that is not
// there, or that the desktop could not open, is said. Does not wait.
void openFolderWithShell(const QString& folder);

void setClipboardText(const QString& text);
void beep();

// Lets pending window messages run when input has been waiting. Loops over
// records call this between records.
void processPendingInput();

namespace script {
struct Message {
    enum Kind { Information, Question };
    Kind kind;
    QString title;
    QString text;
    QString details = {}; // informationWithDetails only
};

void enable();  // scripted mode on, all records cleared
void disable(); // real dialogs again
bool enabled();

void queueAnswer(bool ok);        // for the next askOkCancel
void queueChoice(int index);      // for the next askChoice; -1 when none is queued
void queueFile(const QString& p); // for the next chooseFile; "" cancels
void failNextOpen();              // the next open fails, as without a handler

QList<Message>& messages();
QList<FileDialog>& fileDialogs();
QStringList& opened();
QStringList& clipboard();
int& beeps();
} // namespace script

} // namespace desktop
