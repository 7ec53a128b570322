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
// has changed meanwhile. Call at most once, from the main thread.
void PrefetchRecordBook();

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
