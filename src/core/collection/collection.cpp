#include "core/collection/collection.h"

#include "core/collection/history.h"
#include "core/files/paths.h"
#include "core/formats/imageconverter.h"
#include "core/formats/inifile.h"
#include "core/formats/recordfile.h"
#include "text/fileerrors.h"
#include "text/nameorder.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray WebSection = "Web";
const QByteArray TopKey = "top";
const QByteArray LeftKey = "left";

ChangeResult outOfRange() {
    ChangeResult result;
    result.status = ChangeResult::Status::OutOfRange;
    return result;
}

ChangeResult pictureResult(const PictureResult& picture) {
    ChangeResult result;
    result.picture = picture;
    if (picture.status == PictureResult::Status::BadName)
        result.status = ChangeResult::Status::BadName;
    else if (!picture.ok())
        result.status = ChangeResult::Status::PictureFailed;
    result.error = picture.error;
    return result;
}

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
// (scratchNameBeside), `source` staying where it is: a hard link on the same
// file system, a copy otherwise. Empty when none could be made. Start-up
// removes files of such names that a run ending abruptly left behind, so a
// scratch file never holds the only copy of anything.
QString copyBeside(const QString& source, const QString& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString scratch = scratchNameBeside(target);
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

Collection::Collection(QObject* parent) : Collection(paths::runDirectory(), parent) {}

QString Collection::dataFile() const {
    return m_folder + QStringLiteral("/AvatarDate.vrk");
}

QString Collection::settingsFile() const {
    return m_folder + QStringLiteral("/save.ini");
}

QString Collection::headerPicturePath() const {
    return m_folder + QStringLiteral("/title.jpg");
}

void Collection::reload() {
    load();
    emit recordsChanged();
}

void Collection::load() {
    // The history ends with the book it was made on.
    forgetHistory();
    if (m_folder == paths::runDirectory()) {
        // The program's own folder: what prefetchRecordBook read is used.
        LoadRecordBook(m_book);
        return;
    }
    m_book.clear();
    std::optional<IndexedRecordFile> file = readIndexedRecordFile(dataFile());
    if (!file)
        return;
    m_book.resetToFile(std::make_shared<const IndexedRecordFile>(std::move(*file)));
    m_book.setSelectedIndex(-1);
}

ChangeResult Collection::notSaved(int error) const {
    ChangeResult result;
    result.status = ChangeResult::Status::DataFileNotSaved;
    result.error = error ? error : EIO;
    result.dataFile = dataFile();
    return result;
}

ChangeResult Collection::rewrite(const RecordBook::Saved& before,
                                 const std::function<int(int now)>& selectedAfter) {
    if (m_beforeRewrite)
        m_beforeRewrite();
    errno = 0;
    if (RewriteRecordFile(m_book, dataFile()))
        return {};
    const int error = errno;
    m_book.putBack(before, selectedAfter(m_book.selectedIndex()));
    return notSaved(error);
}

ChangeResult Collection::add(const QByteArray& name, const QByteArray& address) {
    Recorder step(*this, QStringLiteral("新增记录"));
    const FileState fileBefore = fileStateNow();
    const RecordBook::Saved before = m_book.save();
    m_book.append(name, address);
    const int row = m_book.count() - 1;
    errno = 0;
    if (!appendRecordLineToFile(dataFile(), name, address)) {
        const int error = errno;
        const int now = m_book.selectedIndex();
        m_book.putBack(before, now < row ? now : -1);
        return notSaved(error);
    }
    auto change = std::make_unique<RecordsChange>();
    change->kind = RecordsChange::Kind::Add;
    change->row = row;
    change->after = {name, address};
    change->fileBefore = fileBefore;
    change->fileAfter = stateAfterAppend(fileBefore, true);
    fileWritten(change->fileAfter);
    step.add(std::move(change));
    ChangeResult result;
    result.row = row;
    emit recordsChanged();
    return result;
}

ChangeResult Collection::edit(int row, const QByteArray& name, const QByteArray& address,
                              bool deleteOldPicture) {
    if (row < 0 || row >= m_book.count())
        return outOfRange();
    Recorder step(*this, QStringLiteral("修改记录"));
    const FileState fileBefore = fileStateNow();
    const RecordBook::Saved before = m_book.save();
    const Record old{m_book.name(row), m_book.address(row)};
    // A picture that follows the new name gets it before the data file
    // changes and loses the old one after: whenever the run ends, the record
    // has its picture.
    const auto oldPath = m_pictures.path(old.name);
    const auto newPath = m_pictures.path(name);
    PictureResult followed;
    const bool follows = !deleteOldPicture && name != old.name && oldPath && newPath &&
                         *oldPath != *newPath && m_pictures.exists(old.name);
    if (follows)
        followed = m_pictures.addName(old.name, name);
    const bool secondName = follows && followed.ok();
    // Two names of one file name: the picture is the new name's already.
    const bool samePicture = !deleteOldPicture && name != old.name && oldPath && newPath &&
                             *oldPath == *newPath && m_pictures.exists(name);
    m_book.setName(row, name);
    m_book.setAddress(row, address);
    ChangeResult result = rewrite(before, [](int now) { return now; });
    result.row = row;
    result.before = old;
    if (!result.ok()) {
        if (secondName)
            ::unlink(native(*newPath).constData());
        return result; // the pictures change only once the file holds the change
    }
    recordRewrite(step, int(RecordsChange::Kind::Edit), row, -1, old, {name, address}, fileBefore);
    emit recordsChanged();
    // The picture belongs to the name the book held.
    if (deleteOldPicture) {
        result.picture = oldPath ? keepPicture(*oldPath, old.name, step)
                                 : PictureResult{PictureResult::Status::BadName, 0, std::nullopt};
        if (result.picture.status == PictureResult::Status::Missing ||
            result.picture.status == PictureResult::Status::BadName)
            result.picture = {};
        else if (result.picture.ok())
            emit pictureChanged(old.name);
    }
    if (secondName) {
        if (::unlink(native(*oldPath).constData()) == 0) {
            auto change = std::make_unique<PictureRename>();
            change->from = *oldPath;
            change->to = *newPath;
            change->fromName = old.name;
            change->toName = name;
            change->identity = identityOf(change->to);
            step.add(std::move(change));
            result.pictureRenamed = true;
            emit pictureChanged(old.name);
            emit pictureChanged(name);
        } else {
            // The old name cannot go: the new one goes again, as if the
            // picture had not followed.
            followed = {PictureResult::Status::Failed, errno, std::nullopt};
            ::unlink(native(*newPath).constData());
        }
    }
    result.pictureRenamed = result.pictureRenamed || samePicture;
    if (followed.status == PictureResult::Status::Failed && result.picture.ok())
        result.picture = followed;
    if (result.picture.status == PictureResult::Status::Failed) {
        result.status = ChangeResult::Status::PictureFailed;
        result.error = result.picture.error;
    }
    return result;
}

ChangeResult Collection::remove(int row) {
    if (row < 0 || row >= m_book.count())
        return outOfRange();
    const Record old{m_book.name(row), m_book.address(row)};
    int sharing = 0;
    for (int i = 0, n = m_book.count(); i < n; ++i)
        sharing += m_book.nameView(i) == old.name;
    Recorder step(*this, QStringLiteral("删除记录"));
    const FileState fileBefore = fileStateNow();
    const RecordBook::Saved before = m_book.save();
    m_book.remove(row);
    // Put back, the record is selected again unless another one is.
    ChangeResult result = rewrite(before, [row](int now) {
        return now < 0 ? row : now >= row ? now + 1 : now;
    });
    result.row = row;
    result.before = old;
    if (!result.ok())
        return result;
    recordRewrite(step, int(RecordsChange::Kind::Remove), row, -1, old, {}, fileBefore);
    emit recordsChanged();
    // Only a removal that was saved takes the picture along, and only when
    // no other record shows it.
    if (sharing == 1) {
        const auto path = m_pictures.path(old.name);
        result.picture = path ? keepPicture(*path, old.name, step)
                              : PictureResult{PictureResult::Status::BadName, 0, std::nullopt};
        if (result.picture.status == PictureResult::Status::Missing ||
            result.picture.status == PictureResult::Status::BadName) {
            result.picture = {};
        } else if (result.picture.ok()) {
            emit pictureChanged(old.name);
        } else {
            result.status = ChangeResult::Status::PictureFailed;
            result.error = result.picture.error;
        }
    }
    return result;
}

ChangeResult Collection::move(int from, int to, const QString& stepText) {
    if (from < 0 || from >= m_book.count() || to < 0 || to >= m_book.count() || from == to)
        return outOfRange();
    Recorder step(*this, stepText.isEmpty() ? QStringLiteral("移动记录") : stepText);
    const FileState fileBefore = fileStateNow();
    const RecordBook::Saved before = m_book.save();
    const int selected = m_book.selectedIndex();
    if (!m_book.moveRecord(from, to))
        return outOfRange();
    // The model's move keeps the selection on its record; said again so
    // that views that do not follow moves agree.
    int selectedAfter = selected;
    if (selected == from)
        selectedAfter = to;
    else if (from < selected && selected <= to)
        selectedAfter = selected - 1;
    else if (to <= selected && selected < from)
        selectedAfter = selected + 1;
    if (m_book.selectedIndex() != selectedAfter)
        m_book.setSelectedIndex(selectedAfter);
    ChangeResult result = rewrite(before, [from, to](int now) {
        // The record selected now, wherever the move had put it.
        if (now == to)
            return from;
        if (from < to && from <= now && now < to)
            return now + 1;
        if (to < from && to < now && now <= from)
            return now - 1;
        return now;
    });
    result.row = from;
    result.to = to;
    if (result.ok()) {
        recordRewrite(step, int(RecordsChange::Kind::Move), from, to, {}, {}, fileBefore);
        emit recordsChanged();
    }
    return result;
}

ChangeResult Collection::sortByName() {
    std::vector<QByteArrayView> names(size_t(m_book.count()));
    for (int row = 0; row < int(names.size()); ++row)
        names[size_t(row)] = m_book.nameView(row);
    std::vector<int> order = sortedNameOrder(names);
    names.clear();
    if (order.empty())
        return {}; // in order already
    Recorder step(*this, QStringLiteral("按名称排序"));
    const FileState fileBefore = fileStateNow();
    const RecordBook::Saved before = m_book.save();
    m_book.reorder(order);
    // Put back, the record selected now is found where it stood.
    ChangeResult result =
        rewrite(before, [&order](int now) { return now < 0 ? -1 : order[size_t(now)]; });
    if (result.ok()) {
        recordRewrite(step, int(RecordsChange::Kind::Reorder), -1, -1, {}, {}, fileBefore,
                      std::move(order));
        emit recordsChanged();
    }
    return result;
}

ChangeResult Collection::saveCapture(const QByteArray& name, const QByteArray& bmp) {
    if (bmp.isEmpty()) {
        ChangeResult result;
        result.status = ChangeResult::Status::PictureFailed;
        result.error = EINVAL;
        return result;
    }
    const auto path = m_pictures.path(name);
    if (!path)
        return pictureResult({PictureResult::Status::BadName, 0, std::nullopt});
    Recorder step(*this, QStringLiteral("保存图片"));
    ChangeResult result = pictureResult(replacePicture(
        *path, name,
        [&] {
            const PictureResult stored = m_pictures.store(name, bmp);
            errno = stored.error;
            return stored.ok();
        },
        step));
    if (result.ok())
        emit pictureChanged(name);
    return result;
}

ChangeResult Collection::importPicture(const QByteArray& name, const QString& source) {
    const auto target = m_pictures.path(name);
    if (!target)
        return pictureResult({PictureResult::Status::BadName, 0, std::nullopt});
    if (m_pictures.exists(name) && !m_pictures.read(name))
        return pictureResult({PictureResult::Status::Failed, errno ? errno : EIO, {}});
    // A cache folder removed while the program runs comes back.
    QDir().mkdir(m_pictures.folder());
    Recorder step(*this, QStringLiteral("本地图片"));
    Conversion conversion = Conversion::Written;
    PictureResult written = replacePicture(
        *target, name,
        [&] {
            conversion = convertImageToJpeg(source, *target);
            return conversion == Conversion::Written;
        },
        step);
    if (!written.ok()) {
        ChangeResult result;
        result.status = ChangeResult::Status::PictureFailed;
        result.error =
            conversion != Conversion::Written ? conversionCode(conversion) : written.error;
        result.picture = {PictureResult::Status::Failed, 0, std::nullopt};
        return result;
    }
    ChangeResult result;
    result.picture.previous = std::move(written.previous);
    emit pictureChanged(name);
    return result;
}

ChangeResult Collection::deletePicture(const QByteArray& name) {
    const auto path = m_pictures.path(name);
    if (!path)
        return pictureResult({PictureResult::Status::BadName, 0, std::nullopt});
    Recorder step(*this, QStringLiteral("删除图片"));
    PictureResult removed = keepPicture(*path, name, step);
    if (removed.status == PictureResult::Status::Missing)
        removed = {}; // nothing there is what was asked for
    ChangeResult result = pictureResult(removed);
    if (result.ok() && result.picture.previous)
        emit pictureChanged(name);
    return result;
}

ChangeResult Collection::changeHeaderPicture(const QByteArray& jpeg) {
    const QString path = headerPicturePath();
    if (paths::isFile(path)) {
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly))
            return pictureResult({PictureResult::Status::Failed, errno ? errno : EIO, {}});
    }
    Recorder step(*this, QStringLiteral("更换图片"));
    ChangeResult result;
    const PictureResult written = replacePicture(
        path, {}, [&] { return replaceFileAtomically(path, jpeg); }, step);
    result.picture.previous = written.previous;
    if (!written.ok()) {
        result.status = ChangeResult::Status::PictureFailed;
        result.error = written.error;
        result.picture = {PictureResult::Status::Failed, result.error, std::nullopt};
    }
    return result;
}

ChangeResult Collection::moveHeaderPicture(const QString& chosen) {
    const QString path = headerPicturePath();
    ChangeResult result;
    if (!QFileInfo(chosen).isFile()) {
        result.status = ChangeResult::Status::PictureFailed;
        result.error = ENOENT;
        result.picture = {PictureResult::Status::Failed, result.error, std::nullopt};
        return result;
    }
    if (QFileInfo::exists(path) &&
        QFileInfo(chosen).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
        return result; // already in place
    Recorder step(*this, QStringLiteral("更换图片"));
    const PictureResult written = replacePicture(
        path, {}, [&] { return moveFileIntoPlace(chosen, path); }, step);
    result.picture.previous = written.previous;
    if (!written.ok()) {
        result.status = ChangeResult::Status::PictureFailed;
        result.error = written.error;
        result.picture = {PictureResult::Status::Failed, result.error, std::nullopt};
    }
    return result;
}

ChangeResult Collection::restoreHeaderPicture() {
    const QString path = headerPicturePath();
    ChangeResult result;
    if (!paths::isFile(path))
        return result;
    Recorder step(*this, QStringLiteral("恢复默认"));
    const PictureResult removed = keepPicture(path, {}, step);
    result.picture.previous = removed.previous;
    if (!removed.ok()) {
        result.status = ChangeResult::Status::PictureFailed;
        result.error = removed.error;
        result.picture = {PictureResult::Status::Failed, removed.error, std::nullopt};
    }
    return result;
}

QByteArray Collection::pageOffset(bool vertical) const {
    return readIniValue(settingsFile(), WebSection, vertical ? TopKey : LeftKey);
}

ChangeResult Collection::setPageOffset(bool vertical, const QByteArray& text) {
    ChangeResult result;
    ++m_changesBegun;
    errno = 0;
    if (!writeIniValue(settingsFile(), WebSection, vertical ? TopKey : LeftKey, text)) {
        result.status = ChangeResult::Status::SettingNotSaved;
        result.error = errno ? errno : EIO;
    } else {
        emit settingsChanged();
    }
    return result;
}

bool moveFileIntoPlace(const QString& source, const QString& target) {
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
