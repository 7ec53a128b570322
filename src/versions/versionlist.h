#pragma once

// The versions of a collection as a list, newest first: each row a version
// with its date and time, its record count as the status bar writes it
// ("记录数:5"), its number of pictures, and on a second line what restoring
// it would change in the collection now, or why it cannot be restored.
//
// The rows show at once from the heads of the manifests. A thread of its
// own then checks each version (every file there, every checksum right) and
// compares it with the collection's files, the rows on show first.

#include <QAbstractListModel>
#include <QString>

#include <memory>
#include <vector>

struct VersionDifference;

class VersionList : public QAbstractListModel {
    Q_OBJECT
public:
    // False for a version that cannot be restored (damaged) and for one that
    // holds what the collection holds now. The detail line whole, which the
    // list may cut, is the row's tooltip and accessible description.
    static constexpr int RestorableRole = Qt::UserRole + 1;

    explicit VersionList(const QString& runFolder, QObject* parent = nullptr);
    ~VersionList() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QString name(int row) const;
    // The date and time the row shows.
    QString timeText(int row) const;
    bool isRestorable(int row) const; // as RestorableRole
    // A restore found the version damaged.
    void markDamaged(int row, const QString& reason);
    // For tests and measures: processes events until every row has been
    // checked. False when that took longer than `timeoutMs`.
    bool waitUntilChecked(int timeoutMs = 30000);

signals:
    void rowChecked(int row);

private:
    struct Row;
    struct Loader;
    void takeResult(int row, bool damaged, bool same, const QString& text);

    std::vector<Row> m_rows;
    std::unique_ptr<Loader> m_loader;
    int m_checked = 0;
};

// How the list tells what restoring a version would change, e.g.
// "恢复后：多 3 条记录（甲、乙、丙），图片不同 3 张（甲、乙、丙）".
QString differenceText(const VersionDifference& difference);
