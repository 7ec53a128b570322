#pragma once

// AddWindow ("新增") and EditWindow ("编辑"): a name box and an address box,
// checked in the same order with the same messages before anything changes.

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

class MainWindow;
class QLabel;
class QLineEdit;
class QPushButton;

class AddWindow : public QDialog {
    Q_OBJECT
public:
    explicit AddWindow(MainWindow& window);

    QLabel* 标签1;
    QLineEdit* 编辑框1; // name
    QLabel* 标签2;
    QLineEdit* 编辑框2; // address
    QPushButton* 按钮1; // 确定
    QPushButton* 按钮2; // 取消
    QLineEdit* 编辑框3; // hidden, a double quote

    // 确定 (also Enter in either box).
    void OnOk();

private:
    QPointer<MainWindow> m_window;
};

class EditWindow : public QDialog {
    Q_OBJECT
public:
    // Fills the boxes from the selected record.
    explicit EditWindow(MainWindow& window);

    QLabel* 标签1;
    QLineEdit* 编辑框1;
    QLabel* 标签2;
    QLineEdit* 编辑框2;
    QPushButton* 按钮1;
    QPushButton* 按钮2;
    QLineEdit* 编辑框3;

    // The values the boxes were filled with.
    QByteArray oldName;
    QByteArray oldAddress;

    void OnOk();

private:
    // The box text as GBK bytes; an untouched box gives back the exact bytes
    // it was filled with, even where they do not decode.
    QByteArray newName() const;
    QByteArray newAddress() const;

    QPointer<MainWindow> m_window;
    QString m_shownName;
    QString m_shownAddress;
};

// The first refused check of the values typed for a record, as the message
// to show, or an empty text when they pass. `quote` is the text of 编辑框3.
QString CheckRecordValues(const QByteArray& name, const QByteArray& address,
                          const QByteArray& quote);

// Moves the cached picture of `oldName` to `newName` inside the cache folder.
// Never replaces an existing file; does nothing for names without a cached
// picture path. True when a file was moved.
bool MoveCachedPicture(const QByteArray& oldName, const QByteArray& newName);

// Opens AddWindow modally ("新增记录", 按钮1).
void ShowAddWindow(MainWindow& window);
// Opens EditWindow modally for the selected record ("修改记录", 按钮4, double click).
void ShowEditWindow(MainWindow& window);
