/*
 * Carries out requests to the desktop, or records them. Boxes, file dialogs, opening, the
 * clipboard and the beep branch on one shared Script object: while it is enabled a request is
 * noted there and answered from its queues, otherwise Qt does the real work. Web addresses and
 * folders both go through openExternally, whose OpenResult the callers turn into a box by
 * information(), so a failure is recorded in scripted mode too. The functions in `script` fill and
 * read that same object, and enable() has to come before any queueing because it starts from an
 * empty one.
 */
#include "desktop.h"

#include "core/collection/addresses.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QQueue>
#include <QUrl>

namespace desktop {

namespace {
struct Script {
    bool enabled = false;
    QQueue<bool> answers;
    QQueue<int> choices;
    QQueue<QString> files;
    QList<script::Message> messages;
    QList<FileDialog> fileDialogs;
    QStringList opened;
    // Opens still to fail. Each failure takes one off and leaves no entry in `opened`.
    int openFailures = 0;
    QStringList clipboard;
    int beeps = 0;
};
// Built on first use, so it does not depend on the order in which globals of different files are
// initialised.
Script& state() {
    static Script s;
    return s;
}

// Message texts use CR LF for a line break; the toolkit wants LF.
QString shownText(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

int showBox(const QString& text, const QString& title, QMessageBox::StandardButtons buttons,
            const QString& details = QString()) {
    QMessageBox box(QMessageBox::NoIcon, title, shownText(text), buttons,
                    QApplication::activeWindow());
    // Without this Qt guesses the format, and a name or address that contains tags could be shown
    // as rich text instead of as written.
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty())
        box.setDetailedText(shownText(details));
    // For a box with OK alone Qt takes the single button for Esc and the close box by itself.
    if (buttons & QMessageBox::Cancel)
        box.setEscapeButton(QMessageBox::Cancel);
    return box.exec();
}

enum class OpenResult {
    Opened,
    TooLong, // longer than a command takes as an argument: not handed over
    Failed,  // the desktop has no handler, or could not start it
};

// Hands a web address or a folder to the desktop's default handler.
OpenResult openExternally(const QString& target) {
    // fromLocalFile keeps characters such as # and % as part of a folder's name, where parsing the
    // path as a URL would read them as a fragment or an escape.
    const QUrl url = target.startsWith(u'/') ? QUrl::fromLocalFile(target) : QUrl(target);
    // The desktop's handler gets the address as one argument of a command,
    // which the system takes up to 128 KiB long, its end included.
    constexpr qsizetype LongestArgument = 128 * 1024 - 1;
    // Measured in encoded form, which grows: a Chinese character of three UTF-8 bytes becomes nine
    // as %XX, so 14,564 of them (131,076 bytes) already pass the limit of 131,071. It comes before
    // the scripted branch, so that scripted mode gives TooLong as well.
    if (url.toEncoded().size() > LongestArgument)
        return OpenResult::TooLong;
    if (state().enabled) {
        if (state().openFailures > 0) {
            --state().openFailures;
            return OpenResult::Failed;
        }
        state().opened.append(target);
        return OpenResult::Opened;
    }
    return QDesktopServices::openUrl(url) ? OpenResult::Opened : OpenResult::Failed;
}
} // namespace

void information(const QString& text, const QString& title) {
    if (state().enabled) {
        state().messages.append({script::Message::Information, title, text});
        return;
    }
    showBox(text, title, QMessageBox::Ok);
}

void informationWithDetails(const QString& text, const QString& details, const QString& title) {
    if (state().enabled) {
        state().messages.append({script::Message::Information, title, text, details});
        return;
    }
    showBox(text, title, QMessageBox::Ok, details);
}

bool askOkCancel(const QString& text, const QString& title) {
    if (state().enabled) {
        state().messages.append({script::Message::Question, title, text});
        // With no answer queued the question counts as cancelled, so scripted mode confirms
        // nothing unasked.
        return state().answers.isEmpty() ? false : state().answers.dequeue();
    }
    return showBox(text, title, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

int askChoice(const QString& text, const QStringList& choices, const QString& title) {
    if (state().enabled) {
        state().messages.append({script::Message::Question, title, text});
        return state().choices.isEmpty() ? -1 : state().choices.dequeue();
    }
    QMessageBox box(QMessageBox::NoIcon, title, shownText(text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons << box.addButton(choice, QMessageBox::AcceptRole);
    // Esc and the close box choose none.
    QPushButton* none = box.addButton(QMessageBox::Cancel);
    none->hide();
    box.setEscapeButton(none);
    box.exec();
    // The position in `buttons` is the position in `choices`: a click on the second gives 1. The
    // hidden Cancel was not put into the list, so indexOf gives -1 for it.
    return int(buttons.indexOf(box.clickedButton()));
}

QString chooseFile(QWidget* parent, const FileDialog& dialog) {
    if (state().enabled) {
        state().fileDialogs.append(dialog);
        return state().files.isEmpty() ? QString() : state().files.dequeue();
    }
    // The pattern in ASCII brackets tells Qt what to list; only the
    // description, which names it already, is shown.
    QStringList filters;
    // {"压缩文件（*.zip）", "*.zip"} becomes "压缩文件（*.zip） (*.zip)", and HideNameFilterDetails below
    // drops the last part from view.
    for (const auto& [description, pattern] : dialog.filters)
        filters << description + QStringLiteral(" (") + pattern + u')';
    QFileDialog fileDialog(parent, dialog.title, dialog.initialPath);
    fileDialog.setOption(QFileDialog::HideNameFilterDetails);
    fileDialog.setNameFilters(filters);
    if (dialog.kind == FileDialog::Save) {
        fileDialog.setAcceptMode(QFileDialog::AcceptSave);
        fileDialog.setFileMode(QFileDialog::AnyFile);
    } else {
        fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
        fileDialog.setFileMode(QFileDialog::ExistingFile);
    }
    // Presets the file name as well as the folder, so a save dialog offers the last name again.
    if (!dialog.initialPath.isEmpty())
        fileDialog.selectFile(dialog.initialPath);
    if (fileDialog.exec() != QDialog::Accepted || fileDialog.selectedFiles().isEmpty())
        return {};
    return fileDialog.selectedFiles().first();
}

QString RememberedFileDialog::choose(QWidget* parent) {
    const QString chosen = chooseFile(parent, m_dialog);
    if (!chosen.isEmpty())
        m_dialog.initialPath = chosen;
    return chosen;
}

void OpenWithShell(const QString& address) {
    const auto web = webAddressToOpen(address);
    if (!web)
        return;
    switch (openExternally(*web)) {
    case OpenResult::Opened:
        break;
    case OpenResult::TooLong:
        information(QStringLiteral("网址过长，无法打开。"));
        break;
    case OpenResult::Failed:
        information(QStringLiteral("无法打开网址。"));
        break;
    }
}

void openFolderWithShell(const QString& folder) {
    // A folder path is far shorter than a command takes: only a missing
    // folder or a desktop without a file manager leaves it unopened.
    const QFileInfo info(folder);
    // The path is made absolute because openExternally knows a local folder by its leading slash;
    // a relative one would be parsed as a URL. A missing folder stops the test before the open, so
    // it uses up no failure queued by failNextOpen.
    if (folder.isEmpty() || !info.isDir() ||
        openExternally(QDir::cleanPath(info.absoluteFilePath())) != OpenResult::Opened)
        information(QStringLiteral("无法打开文件夹。"));
}

void setClipboardText(const QString& text) {
    if (state().enabled) {
        state().clipboard.append(text);
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

void beep() {
    if (state().enabled) {
        ++state().beeps;
        return;
    }
    QApplication::beep();
}

void processPendingInput() {
    // Time-sliced: the loops stay fast, and the window still answers input.
    static QElapsedTimer sinceLastPump;
    // The first call finds the timer invalid and pumps at once; later ones return immediately
    // until 15 ms have passed, so a loop of 1 ms steps pumps about every fifteenth time. Handlers
    // run inside this call, so what the calling loop works on may have changed when it returns.
    // The timer restarts after them, which keeps their own time out of the 15 ms.
    if (!sinceLastPump.isValid() || sinceLastPump.elapsed() >= 15) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        sinceLastPump.restart();
    }
}

namespace script {
void enable() {
    // Replaces everything, queued answers and planned failures included, so whatever is queued
    // before this call is lost.
    state() = Script();
    state().enabled = true;
}
void disable() {
    // The records go too: read them before this call.
    state() = Script();
}
bool enabled() {
    return state().enabled;
}
void queueAnswer(bool ok) {
    state().answers.enqueue(ok);
}
void queueChoice(int index) {
    state().choices.enqueue(index);
}
void queueFile(const QString& path) {
    state().files.enqueue(path);
}
void failNextOpen() {
    ++state().openFailures;
}
// The live list, not a copy: a caller may clear it between steps, and a reference kept across
// enable() or disable() then sees the emptied list.
QList<Message>& messages() {
    return state().messages;
}
QList<FileDialog>& fileDialogs() {
    return state().fileDialogs;
}
QStringList& opened() {
    return state().opened;
}
QStringList& clipboard() {
    return state().clipboard;
}
int& beeps() {
    return state().beeps;
}
} // namespace script

} // namespace desktop
