#pragma once

// AddWindow ("新增") and EditWindow ("编辑"): a name box and an address box,
// checked in the same order with the same messages before anything changes.

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

class Collection;
class QLineEdit;
class QPushButton;

// What both windows share: their layout (the two boxes, 确定 and 取消) and
// the collection they change.
class RecordWindow : public QDialog {
    Q_OBJECT
protected:
    RecordWindow(Collection& collection, const QString& objectName, const QString& caption);

    // 确定 (also Enter in either box).
    virtual void confirm() = 0;

    QLineEdit* m_nameEdit;
    QLineEdit* m_addressEdit;
    QPointer<Collection> m_collection;
};

class AddWindow : public RecordWindow {
    Q_OBJECT
public:
    explicit AddWindow(Collection& collection);

signals:
    // A record was added.
    void recordsChanged();

private:
    void confirm() override;
};

class EditWindow : public RecordWindow {
    Q_OBJECT
public:
    // Fills the boxes from the selected record.
    explicit EditWindow(Collection& collection);

signals:
    // The address changed, the change was saved and the old picture was
    // asked to go.
    void addressEdited();
    // The selected record was changed.
    void recordsChanged();

private:
    void confirm() override;
    // The box text as GBK bytes; an untouched box gives back the exact bytes
    // it was filled with, even where they do not decode.
    QByteArray newName() const;
    QByteArray newAddress() const;

    // The values the boxes were filled with, and the texts they showed.
    QByteArray m_oldName;
    QByteArray m_oldAddress;
    QString m_shownName;
    QString m_shownAddress;
};

// The first refused check of the values typed for a record, as the message
// to show, or an empty text when they pass. `quote` is the double quote
// character that names may not hold (RecordQuote).
inline const QByteArray RecordQuote = "\"";
QString checkRecordValues(const QByteArray& name, const QByteArray& address,
                          const QByteArray& quote);
