#pragma once

// ZIP archives of a folder. Entry names are GBK bytes with "/" as separator
// (the UTF-8 name flag is never set); file entries are deflated, folder
// entries stored. Results: 1 success, 0 failure, -1 an argument is empty or
// the source is missing.

#include <QString>

// Packs the files of `sourceFolder` into `targetFile` (replaced when it
// exists): within each folder its files, then for each sub-folder its folder
// entry followed by its content. Gives 0 when a name cannot be held in GBK,
// when a file cannot be read or written, and when the listing reaches the
// target itself; the entries written so far then stay in a closed archive.
int CompressFolder(const QString& sourceFolder, const QString& targetFile);

// Unpacks `archive` into `targetFolder` (created with its parents when
// missing). Gives -1, creating nothing, for an empty argument or when no file
// `archive` exists. Gives 0 for a file that is not a ZIP archive, a malformed or
// truncated one, and for the first entry that is refused: absolute names,
// drive letters, ".." components, names that are not GBK, encrypted or
// symbolic-link entries, data failing its CRC, a file entry whose folder is
// missing, and any symbolic link met on the way under `targetFolder` (never
// followed). What was unpacked before stays.
int ExtractArchive(const QString& archive, const QString& targetFolder);
