#include "headerpicture.h"

#include "core/paths.h"
#include "core/recordfile.h"
#include "desktop/desktop.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool copyInto(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 && ::fsync(to) == 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// A second copy of `source` under a fresh scratch name beside `target`
// (ScratchNameBeside), `source` staying where it is: a hard link on the same
// file system, a copy otherwise. Empty when none could be made. Start-up
// removes files of such names that a run ending abruptly left behind, so a
// scratch file never holds the only copy of anything.
QString copyBeside(const QString& source, const QString& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString scratch = ScratchNameBeside(target);
        if (::link(native(source).constData(), native(scratch).constData()) == 0)
            return scratch;
        if (errno == EEXIST)
            continue;
        const int from = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
        if (from < 0)
            return {};
        const int to =
            ::open(native(scratch).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (to < 0) {
            const bool taken = errno == EEXIST;
            ::close(from);
            if (taken)
                continue;
            return {};
        }
        const bool copied = copyInto(from, to);
        ::close(from);
        if (::close(to) == 0 && copied)
            return scratch;
        ::unlink(native(scratch).constData());
        return {};
    }
    return {};
}

bool exchange(const QString& a, const QString& b) {
    return ::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(),
                       RENAME_EXCHANGE) == 0;
}

} // namespace

QByteArray BuiltInHeaderPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/banner.jpg"));
}

bool MoveFileIntoPlace(const QString& source, const QString& target) {
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (!from.isFile())
        return false;
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath())
        return true; // already in place: keep it
    struct stat status {};
    const bool targetThere = ::lstat(native(target).constData(), &status) == 0;
    if (targetThere && S_ISDIR(status.st_mode))
        return false; // a folder is never replaced

    // Step one: a second copy of the chosen file beside the target, the
    // chosen file staying where it is.
    const QString scratch = copyBeside(source, target);
    if (scratch.isEmpty())
        return false;
    const auto dropScratch = [&] { ::unlink(native(scratch).constData()); };

    // Step two: the new picture takes the target's place in one step; the old
    // one, if any, goes to the scratch name.
    bool exchanged = false;
    if (targetThere) {
        exchanged = exchange(scratch, target);
        if (!exchanged && errno != EINVAL && errno != ENOSYS) {
            dropScratch();
            return false;
        }
    }
    if (!exchanged) {
        if (targetThere) {
            // A file system that cannot exchange two names: the chosen file
            // leaves first, so that the old picture is replaced only when
            // the move can complete.
            if (!QFile::remove(source)) {
                dropScratch();
                return false;
            }
            if (::rename(native(scratch).constData(), native(target).constData()) == 0)
                return true;
            QFile::rename(scratch, source);
            return false;
        }
        if (::rename(native(scratch).constData(), native(target).constData()) != 0) {
            dropScratch();
            return false;
        }
    }

    // Step three: the chosen file leaves its place. When it cannot, all goes
    // back as it was.
    if (!QFile::remove(source)) {
        if (exchanged) {
            exchange(scratch, target);
            dropScratch();
        } else {
            ::unlink(native(target).constData());
        }
        return false;
    }
    if (exchanged)
        dropScratch(); // the old picture
    return true;
}

HeaderPicture::HeaderPicture(QWidget* parent) : PictureBox(parent) {
    setObjectName(QStringLiteral("headerPicture"));
    setPlacement(PictureBox::Placement::TopLeft);
    setBackground(QColor(192, 192, 192));
    connect(this, &PictureBox::rightButtonPressed, this, &HeaderPicture::menuRequested);
}

bool HeaderPicture::hasOwnPicture() const {
    return paths::isFile(paths::headerPicture());
}

void HeaderPicture::LoadHeaderPicture() {
    const QString title = paths::headerPicture();
    setPictureData(paths::isFile(title) ? paths::readWholeFile(title) : BuiltInHeaderPicture());
}

void HeaderPicture::ChangeHeaderPicture() {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Open;
    dialog.title = QStringLiteral("请选择一张573*80的JPG图片");
    dialog.filters = {{QStringLiteral("JPG图片（*.jpg）"), QStringLiteral("*.jpg")}};
    dialog.initialPath = m_lastPath;
    const QString chosen = desktop::chooseFile(window(), dialog);
    if (chosen.isEmpty())
        return;
    m_lastPath = chosen;

    const QString title = paths::headerPicture();
    if (MoveFileIntoPlace(chosen, title)) {
        setPictureData(paths::readWholeFile(title));
        desktop::information(QStringLiteral("更换成功！"));
    } else {
        desktop::information(QStringLiteral("更换失败！"));
    }
}

void HeaderPicture::RestoreHeaderPicture() {
    QFile::remove(paths::headerPicture());
    setPictureData(BuiltInHeaderPicture());
    desktop::information(QStringLiteral("完成！"));
}
