#include "recordbook.h"

#include "recordlistbox.h"
#include "text/gbktext.h"
#include "text/paths.h"
#include "windows/desktop.h"

#include <cstring>
#include <limits>

RecordBook::RecordBook(RecordListBox* names, RecordListBox* addresses)
    : m_names(names), m_addresses(addresses) {}

int RecordBook::count() const {
    return m_names ? m_names->texts()->count() : 0;
}

QByteArray RecordBook::name(int index) const {
    return m_names ? m_names->texts()->text(index) : QByteArray();
}

QByteArray RecordBook::address(int index) const {
    return m_addresses ? m_addresses->texts()->text(index) : QByteArray();
}

int RecordBook::selectedIndex() const {
    return m_names ? m_names->selectedIndex() : -1;
}

void RecordBook::setSelectedIndex(int index) {
    if (m_names)
        m_names->selectIndex(index);
}

void RecordBook::append(const QByteArray& name, const QByteArray& address) {
    insert(count(), name, address);
}

void RecordBook::insert(int index, const QByteArray& name, const QByteArray& address) {
    if (!m_names || !m_addresses)
        return;
    m_names->texts()->insert(index, name);
    m_addresses->texts()->insert(index, address);
}

void RecordBook::setName(int index, const QByteArray& name) {
    if (m_names)
        m_names->texts()->replace(index, name);
}

void RecordBook::setAddress(int index, const QByteArray& address) {
    if (m_addresses)
        m_addresses->texts()->replace(index, address);
}

void RecordBook::remove(int index) {
    if (!m_names || !m_addresses)
        return;
    const bool wasSelected = index == selectedIndex();
    m_names->texts()->remove(index);
    m_addresses->texts()->remove(index);
    if (wasSelected)
        setSelectedIndex(-1);
}

QList<Record> RecordBook::records() const {
    QList<Record> all;
    const int n = count();
    all.reserve(n);
    for (int i = 0; i < n; ++i)
        all.append({name(i), address(i)});
    return all;
}

void LoadRecordBook(RecordBook& book) {
    if (!book.nameList() || !book.addressList())
        return;
    book.nameList()->texts()->clear();
    book.addressList()->texts()->clear();
    QByteArray data;
    if (!ReadRecordFile(paths::dataFile(), &data))
        return;
    if (quint64(data.size()) > std::numeric_limits<quint32>::max())
        return; // beyond what the lists can index; the file is left alone
    // Both lists keep their texts in the file's own bytes.
    using Span = TextListModel::Span;
    std::vector<Span> names;
    std::vector<Span> addresses;
    qsizetype lines = 1;
    for (const char *at = data.constData(), *end = at + data.size();
         (at = static_cast<const char*>(memchr(at, '\n', end - at))); ++at)
        ++lines;
    names.reserve(lines);
    addresses.reserve(lines);
    ForEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        const QByteArray line = QByteArray::fromRawData(data.constData() + offset, length);
        static const QByteArray separator("|");
        const qsizetype bar = gbk::indexOf(line, separator);
        if (bar < 0) {
            names.push_back({quint32(offset), 0});
            addresses.push_back({quint32(offset), quint32(length)});
        } else {
            names.push_back({quint32(offset), quint32(bar)});
            addresses.push_back({quint32(offset + bar + 1), quint32(length - bar - 1)});
        }
        return true;
    });
    book.nameList()->texts()->reset(data, std::move(names));
    book.addressList()->texts()->reset(data, std::move(addresses));
    book.setSelectedIndex(-1);
}

void RewriteRecordFile(const RecordBook& book) {
    // Snapshot first: handlers that run while input is processed below may
    // change the book, and the file must hold one consistent state.
    const QList<Record> records = book.records();
    QByteArray content;
    qsizetype size = 0;
    for (const Record& record : records)
        size += record.name.size() + record.address.size() + 3;
    content.reserve(size);
    for (const Record& record : records) {
        content += RecordLine(record.name, record.address);
        desktop::processPendingInput();
    }
    ReplaceFileAtomically(paths::dataFile(), content);
}

void AppendRecordLine(const QByteArray& name, const QByteArray& address) {
    AppendRecordLineToFile(paths::dataFile(), name, address);
}

std::optional<QString> CachedImagePath(const QByteArray& name) {
    return paths::cachedImagePath(name);
}
