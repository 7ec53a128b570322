#include "core/collection/duplicates.h"

#include "core/collection/history.h"
#include "core/storage/picturecache.h"

#include <QFile>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// A picture file larger than this is not read for its print.
constexpr qint64 MaxPictureBytes = 64 << 20;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// `text` in small letters, stepping over the two bytes of each GBK
// character (whose second byte may look like a capital).
QByteArray lowerAscii(QByteArrayView text) {
    QByteArray result(text.data(), text.size());
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (uchar(result[i]) >= 0x80)
            ++i;
        else
            result[i] = lower(result[i]);
    }
    return result;
}

// The first position of one of `stops` at or after `from`, by characters;
// the end when none.
qsizetype findAny(QByteArrayView text, const char* stops, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (uchar(text[i]) >= 0x80) {
            ++i;
            continue;
        }
        if (std::strchr(stops, text[i]))
            return i;
    }
    return text.size();
}

// The last position of `c` before `end`, by characters; -1 when none.
qsizetype findLast(QByteArrayView text, char c, qsizetype end) {
    qsizetype found = -1;
    for (qsizetype i = 0; i < end; ++i) {
        if (uchar(text[i]) >= 0x80)
            ++i;
        else if (text[i] == c)
            found = i;
    }
    return found;
}

// The length of a scheme followed by "://" at the start, or 0.
qsizetype schemeLength(QByteArrayView text) {
    qsizetype i = 0;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.isEmpty() || !letter(text[0]))
        return 0;
    while (i < text.size() && (letter(text[i]) || (text[i] >= '0' && text[i] <= '9') ||
                               text[i] == '+' || text[i] == '.' || text[i] == '-'))
        ++i;
    return text.sliced(i).startsWith("://") ? i : 0;
}

} // namespace

QByteArray normalizedAddress(const QByteArray& address) {
    qsizetype begin = 0, end = address.size();
    while (begin < end && isSpace(address[begin]))
        ++begin;
    while (end > begin && isSpace(address[end - 1]))
        --end;
    const QByteArrayView text = QByteArrayView(address).sliced(begin, end - begin);
    if (text.isEmpty())
        return {};

    QByteArray scheme = "http";
    QByteArrayView rest = text;
    if (const qsizetype length = schemeLength(text)) {
        scheme = lowerAscii(text.first(length));
        rest = text.sliced(length + 3);
    } else if (const qsizetype colon = findAny(text, ":/?#");
               colon < text.size() && text[colon] == ':') {
        // "name:..." that is no host and port ("example.com:8080") is another
        // kind of address: compared as it stands.
        const QByteArrayView after = text.sliced(colon + 1);
        const qsizetype digits = findAny(after, "/?#");
        const bool port = digits > 0 && std::all_of(after.begin(), after.begin() + digits,
                                                    [](char c) { return c >= '0' && c <= '9'; });
        if (!port)
            return text.toByteArray();
    }

    const qsizetype authorityEnd = findAny(rest, "/?#");
    const QByteArrayView authority = rest.first(authorityEnd);
    QByteArrayView path = rest.sliced(authorityEnd);
    const qsizetype at = findLast(authority, '@', authority.size());
    const QByteArrayView userInfo = at >= 0 ? authority.first(at + 1) : QByteArrayView();
    QByteArrayView hostPort = authority.sliced(at + 1);
    // The port: after the last colon, unless that colon is inside [ ] (IPv6).
    QByteArrayView host = hostPort;
    QByteArrayView port;
    const qsizetype colon = findLast(hostPort, ':', hostPort.size());
    const qsizetype bracket = findLast(hostPort, ']', hostPort.size());
    if (colon > bracket) {
        host = hostPort.first(colon);
        port = hostPort.sliced(colon + 1);
    }
    if (port.isEmpty() || (scheme == "http" && port == "80") ||
        (scheme == "https" && port == "443"))
        port = {};

    const qsizetype pathEnd = findAny(path, "?#");
    QByteArrayView pathOnly = path.first(pathEnd);
    const QByteArrayView tail = path.sliced(pathEnd);
    while (pathOnly.endsWith('/'))
        pathOnly.chop(1);

    QByteArray result = scheme + "://";
    result += userInfo;
    result += lowerAscii(host);
    if (!port.isEmpty())
        result += ':' + port.toByteArray();
    result += pathOnly;
    result += tail;
    return result;
}

QList<DuplicateGroup> sameAddressGroups(const QList<Record>& records) {
    QHash<QByteArray, QList<int>> byAddress;
    QList<QByteArray> order;
    for (int row = 0; row < records.size(); ++row) {
        const QByteArray key = normalizedAddress(records[row].address);
        if (key.isEmpty())
            continue;
        QList<int>& rows = byAddress[key];
        if (rows.size() == 1)
            order.append(key);
        rows.append(row);
    }
    QList<DuplicateGroup> groups;
    for (const QByteArray& key : std::as_const(order))
        groups.append({DuplicateGroup::Kind::SameAddress, byAddress.value(key)});
    return groups;
}

// -- Pictures -----------------------------------------------------------------

struct PicturePrints::Entries {
    struct Entry {
        FileIdentity identity;
        std::optional<PicturePrint> print;
    };
    QHash<QString, Entry> byPath;
};

PicturePrints::PicturePrints() : m_entries(std::make_unique<Entries>()) {}
PicturePrints::~PicturePrints() = default;

int PicturePrints::count() const {
    return int(m_entries->byPath.size());
}

namespace {

struct Picture {
    QByteArray name;
    QString path;
    FileIdentity identity;
    std::optional<PicturePrint> print;
    bool known = false; // taken from the prints of an earlier search
};

// The bytes of the picture at `path` in `buffer`, which keeps its room from
// one picture to the next (so that reading thousands of them does not ask
// the system for memory each time). False when it cannot be read whole.
bool readPicture(const QString& path, qint64 size, QByteArray& buffer) {
    if (size < 0 || size > MaxPictureBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    buffer.resize(size);
    return file.read(buffer.data(), size) == size && file.atEnd();
}

// Makes the prints that `pictures` lack, on several threads.
void makePrints(std::vector<Picture>& pictures, SearchProgress& progress) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        QByteArray buffer;
        for (;;) {
            if (progress.stop.load(std::memory_order_relaxed))
                return;
            const size_t i = next.fetch_add(1);
            if (i >= pictures.size())
                return;
            Picture& picture = pictures[i];
            if (!picture.known && picture.identity.exists &&
                readPicture(picture.path, qint64(picture.identity.size), buffer))
                picture.print = printPicture(buffer);
            progress.done.fetch_add(1, std::memory_order_relaxed);
        }
    };
    const int helpers = std::clamp(QThread::idealThreadCount(), 1, 8) - 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < helpers && size_t(i + 1) < pictures.size(); ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

// Groups of alike prints, as indexes of `pictures`. The prints are sorted by
// their mean brightness, and each is compared with those whose mean is near
// enough, on several threads; the pairs alike are joined (union by find).
std::vector<std::vector<size_t>> alikeSets(const std::vector<Picture>& pictures) {
    std::vector<size_t> order;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].print)
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return pictures[a].print->meanBrightness < pictures[b].print->meanBrightness;
    });
    constexpr size_t Chunk = 64;
    std::atomic<size_t> next{0};
    const auto work = [&](std::vector<std::pair<size_t, size_t>>& pairs) {
        for (size_t start; (start = next.fetch_add(Chunk)) < order.size();) {
            for (size_t a = start; a < std::min(start + Chunk, order.size()); ++a) {
                const PicturePrint& first = *pictures[order[a]].print;
                for (size_t b = a + 1; b < order.size(); ++b) {
                    const PicturePrint& second = *pictures[order[b]].print;
                    if (second.meanBrightness - first.meanBrightness >
                        PicturePrint::BrightnessTolerance + 1)
                        break;
                    if (picturesLookAlike(first, second))
                        pairs.emplace_back(order[a], order[b]);
                }
            }
        }
    };
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    std::vector<std::vector<std::pair<size_t, size_t>>> pairs{size_t(threads)};
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work, std::ref(pairs[size_t(t)]));
    work(pairs[0]);
    for (std::thread& helper : helpers)
        helper.join();

    std::vector<size_t> parent(pictures.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (const auto& found : pairs)
        for (const auto& [a, b] : found)
            parent[root(b)] = root(a);
    QHash<size_t, std::vector<size_t>> sets;
    for (size_t i : order)
        sets[root(i)].push_back(i);
    std::vector<std::vector<size_t>> result;
    for (auto& set : sets)
        if (set.size() > 1) {
            std::sort(set.begin(), set.end());
            result.push_back(std::move(set));
        }
    return result;
}

// The pictures of `set` that are one file's bytes, each set of copies in
// the order of `set`; a picture with no copy is left out. Only pictures of
// one size and print are read: each once, and the first of a set of
// copies once more for each other copy.
std::vector<std::vector<size_t>> exactCopies(const std::vector<Picture>& pictures,
                                             const std::vector<size_t>& set) {
    const auto keyOf = [](const Picture& picture) {
        const PicturePrint& print = *picture.print;
        QByteArray key;
        key.reserve(sizeof(quint64) + qsizetype(print.brightness.size() + print.colour.size()));
        const quint64 size = picture.identity.size;
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key.append(reinterpret_cast<const char*>(print.brightness.data()),
                   qsizetype(print.brightness.size()));
        key.append(reinterpret_cast<const char*>(print.colour.data()),
                   qsizetype(print.colour.size()));
        return key;
    };
    // The pictures that may be copies of each other, in the order of `set`.
    QHash<QByteArray, size_t> keys;
    std::vector<std::vector<size_t>> candidates;
    for (size_t i : set) {
        const QByteArray key = keyOf(pictures[i]);
        const auto known = keys.constFind(key);
        if (known != keys.cend()) {
            candidates[*known].push_back(i);
        } else {
            keys.insert(key, candidates.size());
            candidates.push_back({i});
        }
    }
    std::vector<std::vector<size_t>> copies;
    QByteArray bytes, firstBytes;
    for (const std::vector<size_t>& alike : candidates) {
        if (alike.size() < 2)
            continue;
        // Each picture's bytes hashed; a picture whose hash is known is
        // compared with the first of that hash, read again.
        std::vector<std::pair<size_t, std::vector<size_t>>> found; // by hash
        for (size_t i : alike) {
            const Picture& picture = pictures[i];
            if (!readPicture(picture.path, qint64(picture.identity.size), bytes))
                continue;
            const size_t hash = qHash(bytes);
            const auto same = [&](const std::pair<size_t, std::vector<size_t>>& known) {
                const Picture& first = pictures[known.second.front()];
                return known.first == hash &&
                       readPicture(first.path, qint64(first.identity.size), firstBytes) &&
                       firstBytes == bytes;
            };
            const auto known = std::find_if(found.begin(), found.end(), same);
            if (known != found.end())
                known->second.push_back(i);
            else
                found.push_back({hash, {i}});
        }
        for (auto& [hash, members] : found)
            if (members.size() > 1)
                copies.push_back(std::move(members));
    }
    return copies;
}

} // namespace

DuplicateReport findDuplicates(const QList<Record>& records, const PictureCache& cache,
                               PicturePrints& prints, SearchProgress& progress) {
    DuplicateReport report;
    report.groups = sameAddressGroups(records);

    // One picture a name, in the order of the names' first records.
    std::vector<Picture> pictures;
    QHash<QByteArray, QList<int>> rowsOfName;
    for (int row = 0; row < records.size(); ++row) {
        const Record& record = records[row];
        QList<int>& rows = rowsOfName[record.name];
        rows.append(row);
        if (rows.size() > 1)
            continue;
        const std::optional<QString> path = cache.path(record.name);
        if (!path)
            continue;
        Picture picture;
        picture.name = record.name;
        picture.path = *path;
        picture.identity = identityOf(*path, Links::NotFollowed);
        const auto known = prints.entries().byPath.constFind(*path);
        if (known != prints.entries().byPath.cend() && known->identity == picture.identity &&
            picture.identity.exists) {
            picture.print = known->print;
            picture.known = true;
        }
        pictures.push_back(std::move(picture));
    }
    progress.total.store(int(pictures.size()));
    makePrints(pictures, progress);
    if (progress.stop.load()) {
        report.stopped = true;
        return report;
    }
    for (const Picture& picture : pictures)
        if (picture.identity.exists)
            prints.entries().byPath.insert(picture.path, {picture.identity, picture.print});

    // Each set of exact copies is a group of its own; the pictures that look
    // alike are one group, copies and all, when they are not all copies of
    // one file.
    const auto groupOf = [&](DuplicateGroup::Kind kind, const std::vector<size_t>& members) {
        DuplicateGroup group{kind, {}};
        for (size_t i : members)
            group.rows += rowsOfName.value(pictures[i].name);
        std::sort(group.rows.begin(), group.rows.end());
        return group;
    };
    QList<DuplicateGroup> same, alike;
    for (const std::vector<size_t>& set : alikeSets(pictures)) {
        const std::vector<std::vector<size_t>> copies = exactCopies(pictures, set);
        for (const std::vector<size_t>& copy : copies)
            same.append(groupOf(DuplicateGroup::Kind::SamePicture, copy));
        if (copies.size() != 1 || copies.front().size() != set.size())
            alike.append(groupOf(DuplicateGroup::Kind::AlikePicture, set));
    }
    const auto byFirstRow = [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.rows.front() < b.rows.front();
    };
    std::sort(same.begin(), same.end(), byFirstRow);
    std::sort(alike.begin(), alike.end(), byFirstRow);
    report.groups += same;
    report.groups += alike;
    return report;
}
