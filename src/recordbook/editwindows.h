#pragma once

// AddWindow ("新增") and EditWindow ("编辑"): a name box and an address box,
// checked in the same order with the same messages before anything changes.

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class RecordBook;
class QLineEdit;
class QPushButton;

class AddWindow : public QDialog {
    Q_OBJECT
public:
    explicit AddWindow(RecordBook& book);

    QLabel* nameLabel;
    QLineEdit* nameEdit;
    QLabel* addressLabel;
    QLineEdit* addressEdit;
    QPushButton* okButton;     // 确定
    QPushButton* cancelButton; // 取消

    // 确定 (also Enter in either box).
    void OnOk();

signals:
    // A record was added.
    void recordsChanged();

private:
    QPointer<RecordBook> m_book;
};

class EditWindow : public QDialog {
    Q_OBJECT
public:
    // Fills the boxes from the selected record.
    explicit EditWindow(RecordBook& book);

    QLabel* nameLabel;
    QLineEdit* nameEdit;
    QLabel* addressLabel;
    QLineEdit* addressEdit;
    QPushButton* okButton;
    QPushButton* cancelButton;

    // The values the boxes were filled with.
    QByteArray oldName;
    QByteArray oldAddress;

    void OnOk();

signals:
    // The address changed and its old picture is about to be deleted.
    void addressEdited();
    // The selected record was changed.
    void recordsChanged();

private:
    // The box text as GBK bytes; an untouched box gives back the exact bytes
    // it was filled with, even where they do not decode.
    QByteArray newName() const;
    QByteArray newAddress() const;

    QPointer<RecordBook> m_book;
    QString m_shownName;
    QString m_shownAddress;
};

// The first refused check of the values typed for a record, as the message
// to show, or an empty text when they pass. `quote` is the double quote
// character that names may not hold (RecordQuote).
inline const QByteArray RecordQuote = "\"";
QString CheckRecordValues(const QByteArray& name, const QByteArray& address,
                          const QByteArray& quote);

// Moves the cached picture of `oldName` to `newName` inside the cache folder.
// Never replaces an existing file; does nothing for names without a cached
// picture path. True when a file was moved.
bool MoveCachedPicture(const QByteArray& oldName, const QByteArray& newName);
