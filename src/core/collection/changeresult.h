#pragma once

// What a change of the collection came to: one type that says what stopped
// it (ChangeError), the same for every operation, undo and redo included,
// and beside it what each operation did (its own small payload).
//
// When the data file cannot be written the book is put back as it was, so
// the book never differs from the file without the result saying so;
// message() gives the words to show. A change whose records were saved but
// whose picture could not follow says so too (PictureFailed), with what it
// did in its payload.

#include "core/formats/imageconverter.h"
#include "core/formats/recordfile.h"
#include "core/formats/ziparchive.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct ChangeError {
    enum class Status {
        Done,
        OutOfRange,       // no record at the row given
        BadName,          // the name cannot name a picture file
        DataFileNotSaved, // the data file could not be written; the book is as before
        PictureFailed,    // a picture (or the header picture) could not be written or removed
        SettingNotSaved,  // save.ini could not be written
        Cancelled,        // the caller stopped it; everything is as before
        // Undo and redo: a picture the step left is no longer as it left it.
        PictureChanged,
        // Undo and redo: the file kept aside (in the trash) is gone.
        KeptFileGone,
        // A package's picture could not be put into the cache folder.
        PicturesNotStored,
        // The package could not be written (PackageWritten says how).
        PackageNotWritten,
        // A restore: the version is damaged (VersionRestored says how), or
        // the files as they were could not be kept in a version first.
        VersionDamaged,
        VersionNotKept,
        // The data file is no longer as the program left it (another
        // program changed it): an undo or redo, or a change of the records
        // (taken back on the book), that would have written over it.
        DataFileChanged,
        // An import: the package could not be unpacked (RecordsImported says
        // how), or it holds no record file.
        PackageNotRead,
        NotAPackage,
    };
    Status status = Status::Done;
    int error = 0; // errno of the failed write
    QString file;  // the file concerned: the data file, a picture
    // An undo or redo that could not be done: the step's text, and which of
    // the two. With `takenBack`, the text names a new change that was not
    // saved and is no longer on the book.
    QString stepText;
    bool redo = false;
    bool takenBack = false;

    bool ok() const { return status == Status::Done; }
    // What to tell the user when the change was not done; empty when it was
    // or when nothing is to be said (Cancelled).
    QString message() const;
};

// The failures that the collection's parts make alike.
ChangeError changeFailed(ChangeError::Status status, const QString& file = {}, int error = 0);
// The data file `file` could not be written (errno `error`; EIO for none).
ChangeError dataFileNotSaved(const QString& file, int error);

// No payload: the change says only whether it was done.
struct NothingMore {};

// An operation's outcome: ChangeError, and what it did.
template <typename Payload = NothingMore> struct ChangeResult : ChangeError {
    Payload done;

    ChangeResult() = default;
    ChangeResult(const ChangeError& failure) : ChangeError(failure) {}
};

// -- What each operation did -------------------------------------------------

struct RecordAdded {
    int row = -1;
};

struct RecordEdited {
    int row = -1;
    Record before;
    // The old name's picture, when the edit removed it and it could be read.
    std::optional<QByteArray> previousPicture;
    // The picture followed the record's new name.
    bool pictureRenamed = false;
};

struct RecordRemoved {
    int row = -1;
    Record before;
    // No record left bears its name.
    bool lastOfItsName = false;
    // The record's picture, when it went too and could be read.
    std::optional<QByteArray> previousPicture;
};

struct RecordMoved {
    int from = -1;
    int to = -1;
};

struct RecordsImported {
    int imported = 0; // at rows 0 .. imported - 1
    // PackageNotRead: how unpacking the package failed.
    ArchiveResult archive = ArchiveResult::Done;
};

struct PackageWritten {
    // How writing the package ended (PackageNotWritten: Failed or
    // BadArguments).
    ArchiveResult archive = ArchiveResult::Done;
    // The files of the cache folder that no package can carry, when they
    // stopped it.
    QStringList unfitNames;
};

struct PictureReplaced {
    // What the picture held before, when there was one and it could be
    // read.
    std::optional<QByteArray> previous;
};

struct VersionRestored {
    // VersionDamaged: what is wrong with the version, in words.
    QString damage;
};

struct PictureImported {
    // How the conversion ended; Written when the picture could not be put
    // in place for another reason.
    Conversion conversion = Conversion::Written;
    std::optional<QByteArray> previous;
};
