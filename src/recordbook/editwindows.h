#pragma once

// AddWindow ("新增") and EditWindow ("编辑"): a name box and an address box,
// checked in the same order with the same messages before anything changes.

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

class Collection;
class QLabel;
class QLineEdit;
class QPushButton;

class AddWindow : public QDialog {
    Q_OBJECT
public:
    explicit AddWindow(Collection& collection);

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
    QPointer<Collection> m_collection;
};

class EditWindow : public QDialog {
    Q_OBJECT
public:
    // Fills the boxes from the selected record.
    explicit EditWindow(Collection& collection);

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
    // The address changed, the change was saved and the old picture was
    // asked to go.
    void addressEdited();
    // The selected record was changed.
    void recordsChanged();

private:
    // The box text as GBK bytes; an untouched box gives back the exact bytes
    // it was filled with, even where they do not decode.
    QByteArray newName() const;
    QByteArray newAddress() const;

    QPointer<Collection> m_collection;
    QString m_shownName;
    QString m_shownAddress;
};

// The first refused check of the values typed for a record, as the message
// to show, or an empty text when they pass. `quote` is the double quote
// character that names may not hold (RecordQuote).
inline const QByteArray RecordQuote = "\"";
QString CheckRecordValues(const QByteArray& name, const QByteArray& address,
                          const QByteArray& quote);
