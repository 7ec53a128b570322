#pragma once

// Reading files that anyone may have put in place (a package's pictures, the
// thumbnails of other programs): only a regular file is read, as a pipe or a
// device could block the reader or never end; the open never waits; and only
// what the file holds is read, up to a limit, never a buffer of the limit's
// size.

#include "core/files/safefile.h"

#include <QByteArray>
#include <QString>

struct FileBytes {
    enum class Status {
        Read,
        Missing,    // nothing there
        NotRegular, // a pipe, a device, a folder, or a link where none is followed
        TooLarge,   // more than the limit
        Failed,     // the system refused; `error` tells why
    };
    Status status = Status::Missing;
    QByteArray bytes; // what was read when Read
    int error = 0;

    bool ok() const { return status == Status::Read; }
};

// The bytes of the file at `path` when it is a regular file of at most
// `maxBytes` bytes, also when it grows while it is read.
FileBytes readRegularFile(const QString& path, qint64 maxBytes, Links links = Links::Follow);
