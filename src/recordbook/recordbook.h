#pragma once

// The record book: the ordered records held by the name list 列表框1 and the
// hidden address list 列表框2, with the name list's selection.

#include "recordfile.h"

#include "recordlistbox.h"

#include <QPointer>
#include <optional>

class RecordBook {
public:
    RecordBook(RecordListBox* names, RecordListBox* addresses);

    int count() const;
    QByteArray name(int index) const;    // empty out of range
    QByteArray address(int index) const; // empty out of range
    int selectedIndex() const;           // -1 for none
    void setSelectedIndex(int index);    // highlight only; no selection handler
    QByteArray selectedName() const { return name(selectedIndex()); }
    QByteArray selectedAddress() const { return address(selectedIndex()); }

    void append(const QByteArray& name, const QByteArray& address);
    // Items from `index` on move down; the selected record stays selected.
    void insert(int index, const QByteArray& name, const QByteArray& address);
    void setName(int index, const QByteArray& name);
    void setAddress(int index, const QByteArray& address);
    // When it was the selected record, nothing is selected afterwards.
    void remove(int index);
    QList<Record> records() const;

    RecordListBox* nameList() const { return m_names; }
    RecordListBox* addressList() const { return m_addresses; }

private:
    QPointer<RecordListBox> m_names;
    QPointer<RecordListBox> m_addresses;
};

// Starts reading and indexing the data file on a worker thread, so that
// LoadRecordBook finds the work done. The file is read again there if it
// has changed meanwhile. Claims the run directory (ClaimRunDirectory) on
// another thread, which start-up never waits for. Call at most once, from
// the main thread.
void PrefetchRecordBook();

// Takes a share of the run directory `folder` for the life of this process.
// When no other running copy of the program holds one, what a run that
// ended abruptly left there is removed first, and only that, by the scratch
// names the program gives it (ScratchTag and 6 letters): scratch folders of
// an import ("import.corvanel-" + 6 letters), the scratch files of an atomic
// rewrite of the data file or save.ini and of a header picture change
// ("AvatarDate.vrk.corvanel-", "save.ini.corvanel-", "title.jpg.corvanel-"
// + 6 letters), and in the cache folder the scratch files of pictures
// written there ("<name>.jpg.corvanel-" + 6 letters). Names without the tag
// stay, whatever they look like. Symbolic links are never removed, and only
// the cache folder is entered through one. Blocks; PrefetchRecordBook runs
// it on a thread of its own.
void ClaimRunDirectory(const QString& folder);

// Fills the empty book from the data file. A missing or unreadable file
// leaves it empty, without a message, and creates nothing.
void LoadRecordBook(RecordBook& book);

// Lets pending input run, then writes the whole book as it stands to the
// data file: atomically, or in place when the run directory takes no new
// files. Failures are silent.
void RewriteRecordFile(const RecordBook& book);

// Adds one record line at the end of the data file. Failures are silent.
void AppendRecordLine(const QByteArray& name, const QByteArray& address);

// The cached preview image of a name, or nothing for a name that cannot name
// a file inside the cache folder.
std::optional<QString> CachedImagePath(const QByteArray& name);
