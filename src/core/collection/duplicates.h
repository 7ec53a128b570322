#pragma once

// Finding the records that are there twice: records of the same address, and
// records whose pictures look alike (pictureprint.h), exact copies of one
// picture file first.

#include "core/formats/pictureprint.h"
#include "core/formats/recordfile.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <memory>

class PictureCache;

// The address as it is compared with others: the scheme and host in small
// letters, an address without a scheme as http, no default port (80 for
// http, 443 for https), no slash at the end of the path, no white space
// around it. The rest (path, query, fragment) stays as it is.
QByteArray normalizedAddress(const QByteArray& address);

struct DuplicateGroup {
    enum class Kind {
        SameAddress,  // the same address after normalizedAddress
        SamePicture,  // exact copies of one picture file
        AlikePicture, // pictures that look alike, exact copies among them included
    };
    Kind kind = Kind::SameAddress;
    QList<int> rows; // rows of the records given, ascending
    bool operator==(const DuplicateGroup&) const = default;
};

// The prints of the cache's pictures made so far, each kept while its file
// stays as it was, so that a second search reads only what changed.
class PicturePrints {
public:
    PicturePrints();
    ~PicturePrints();
    PicturePrints(const PicturePrints&) = delete;
    PicturePrints& operator=(const PicturePrints&) = delete;
    int count() const;

    struct Entries;
    Entries& entries() { return *m_entries; }

private:
    std::unique_ptr<Entries> m_entries;
};

// How far a search is, and a stop request; shared with the caller's thread.
struct SearchProgress {
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> stop{false};
};

struct DuplicateReport {
    // Groups of the same address first, in the order of their first record;
    // then each set of exact copies of a picture file, then the pictures
    // that look alike (when they are not all copies of one file), each in
    // the order of its first record. A record may be in more than one group.
    QList<DuplicateGroup> groups;
    bool stopped = false; // `progress.stop` ended it; the groups are not all there
};

// Searches `records`, whose pictures are in `cache`, for duplicates. The
// pictures are read on several threads; `prints` keeps their prints for the
// next search. Blocks: run it off the event loop.
DuplicateReport findDuplicates(const QList<Record>& records, const PictureCache& cache,
                               PicturePrints& prints, SearchProgress& progress);

// The same-address groups alone (quick: no picture is read).
QList<DuplicateGroup> sameAddressGroups(const QList<Record>& records);
