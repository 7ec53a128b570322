#pragma once

// The cache folder of one run directory: one preview picture a record name,
// "<name>.jpg". Every write goes through the same safe steps (a scratch file
// beside the picture, synced, then renamed into place), and every change
// tells what failed and gives back what it replaced, so that it can be taken
// back.

#include "core/files/regularfile.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct PictureResult {
    enum class Status {
        Done,
        BadName, // the name cannot name a file inside the cache folder
        Missing, // there is no picture of that name
        Taken,   // a rename found a picture under the new name
        Failed,  // the system refused; `error` tells why
    };
    Status status = Status::Done;
    int error = 0; // errno when Failed
    // What the picture held before a replace or remove: nothing when there
    // was no picture, or when it could not be read or is larger than
    // MaxShownPictureBytes (the change is made all the same). Enough to put
    // it back.
    std::optional<QByteArray> previous;

    bool ok() const { return status == Status::Done; }
};

class PictureCache {
public:
    // `folder`: the cache folder, "<run directory>/images".
    explicit PictureCache(QString folder);

    QString folder() const { return m_folder; }

    // Folder + "/" + name + ".jpg"; nothing for a name that cannot name a
    // file there (it holds "/", "\" or NUL, or is not valid GBK).
    std::optional<QString> path(const QByteArray& name) const;
    // True when the picture exists as a regular file.
    bool exists(const QByteArray& name) const;
    // The picture's bytes; nothing when it is missing or cannot be read.
    std::optional<QByteArray> read(const QByteArray& name) const;
    // The picture's bytes to be shown: a regular file of at most
    // MaxShownPictureBytes, read without waiting on a pipe. TooLarge
    // (FileBytes) when it is larger, and nothing of it is read.
    FileBytes load(const QByteArray& name) const;

    // Writes the picture atomically, making the cache folder (one level) when
    // missing. Done only when the file is there afterwards.
    PictureResult store(const QByteArray& name, const QByteArray& bytes);
    // As store, and gives back the bytes it replaced in `previous`.
    PictureResult replace(const QByteArray& name, const QByteArray& bytes);
    // Removes the picture, giving back its bytes. Missing when there was none.
    PictureResult remove(const QByteArray& name);
    // Gives the picture of `from` the name `to`. Never replaces a picture:
    // Taken when `to` has one. Missing when `from` has none. The same file
    // under both names is Done with nothing changed.
    PictureResult rename(const QByteArray& from, const QByteArray& to);

    // Gives the picture of `from` the name `to` as well, `from` staying: a
    // second name for the file, or a copy where the file system makes none.
    // Taken when `to` has a picture, Missing when `from` has none; Done with
    // nothing changed when both names are one file.
    PictureResult addName(const QByteArray& from, const QByteArray& to);

private:
    // The paths of two names, or why they take no part in a rename: BadName,
    // Done (one file), Missing.
    std::optional<PictureResult> pathsOf(const QByteArray& from, const QByteArray& to,
                                         QString* source, QString* target) const;

    // The bytes a replace or a removal gives back: those load() reads.
    std::optional<QByteArray> kept(const QByteArray& name) const;

    QString m_folder;
};
