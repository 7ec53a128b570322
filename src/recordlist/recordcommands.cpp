#include "recordlist/recordlistpanel.h"

#include "core/collection/addresses.h"
#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "desktop/changenotmade.h"
#include "desktop/desktop.h"
#include "desktop/stepprogress.h"
#include "recordlist/recordlistpanel.h"
#include "recordlist/recordmove.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
#include <QPushButton>
#include <QTimer>

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

void openSelected(const RecordBook& book, QByteArray (*derive)(const QByteArray&)) {
    if (book.selectedIndex() < 0) {
        desktop::information(text("请选择需要打开的项目。"));
        return;
    }
    desktop::OpenWithShell(gbk::toUnicode(derive(book.selectedAddress())));
}

QByteArray sameAddress(const QByteArray& address) {
    return address;
}

// The copy countdown on the copy button: "复制成功(3)", (2), (1) a second apart, then
// "复制地址" again. The timer lives on the button, so closing the window
// ends it; copying again starts it over.
void startCopyCountdown(QPushButton* button) {
    static const char* const Remaining = "countdownRemaining";
    auto* timer = button->findChild<QTimer*>(QStringLiteral("copyCountdown"));
    if (!timer) {
        timer = new QTimer(button);
        timer->setObjectName(QStringLiteral("copyCountdown"));
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, button, [button, timer] {
            const int left = timer->property(Remaining).toInt() - 1;
            timer->setProperty(Remaining, left);
            if (left > 0) {
                button->setText(text("复制成功(%1)").arg(left));
                return;
            }
            timer->stop();
            button->setEnabled(true);
            button->setText(text("复制地址"));
        });
    }
    button->setEnabled(false);
    timer->setProperty(Remaining, 3);
    button->setText(text("复制成功(3)"));
    timer->start();
}

} // namespace

void RecordListPanel::DeleteRecord() {
    const RecordBook& book = m_collection.book();
    if (book.selectedIndex() < 0) {
        desktop::information(text("请选择需要删除的项目。"));
        return;
    }
    const QByteArray question =
        gbk::fromUtf8("确定删除") + book.selectedName() + gbk::fromUtf8("项么？");
    if (!desktop::askOkCancel(gbk::toUnicode(question)))
        return;
    const int index = book.selectedIndex();
    if (index < 0)
        return;
    const QByteArray name = book.name(index);
    // Only a removal that was saved takes the picture along, and only the
    // last record of its name.
    const ChangeResult result = m_collection.remove(index);
    if (result.status == ChangeError::Status::DataFileNotSaved ||
        result.status == ChangeError::Status::DataFileChanged) {
        // The record is back with its picture untouched, and selected again
        // unless the user chose another one while the file was written.
        tellChangeNotMade(m_collection, result);
        emit recordsChanged();
        return;
    }
    // The preview puts the default picture back when the name was unique.
    emit recordDeleted(result.done.lastOfItsName);
    emit recordsChanged();
    emit selectionCleared();
    if (result.status == ChangeError::Status::PictureFailed) {
        // The record is gone; its picture could not go with it.
        const auto picture = m_collection.pictures().path(name);
        desktop::information(text("记录已删除，但无法删除图片文件“%1”：%2。")
                                 .arg(QDir::toNativeSeparators(picture.value_or(QString())),
                                      fileErrorReason(result.error)));
    }
}

void RecordListPanel::MoveRecordUp() {
    const int selected = m_collection.book().selectedIndex();
    if (selected <= 0) {
        desktop::beep();
        return;
    }
    moveRecordTo(m_collection, selected, selected - 1, QStringLiteral("选中项上移"));
}

void RecordListPanel::MoveRecordDown() {
    const int selected = m_collection.book().selectedIndex();
    if (selected < 0 || selected >= m_collection.book().count() - 1) {
        desktop::beep();
        return;
    }
    moveRecordTo(m_collection, selected, selected + 1, QStringLiteral("选中项下移"));
}

void RecordListPanel::sortByName() {
    // The names are put in order off the event loop, with progress and 取消
    // after half a second.
    ChangeResult<> result;
    {
        StepProgress progress(window(), QStringLiteral("sortProgress"),
                              QStringLiteral("按名称排序"), QStringLiteral("正在按名称排序…"));
        result = m_collection.sortByName(
            [&progress](qint64 done, qint64 total) { return progress.update(done, total); });
    }
    // Not written: the book is as it was, and the user is told why.
    tellChangeNotMade(m_collection, result);
}

void RecordListPanel::CopyAddress() {
    const RecordBook& book = m_collection.book();
    if (book.selectedIndex() < 0) {
        desktop::information(text("请选择需要复制地址的项目。"));
        return;
    }
    desktop::setClipboardText(gbk::toUnicode(book.selectedAddress()));
    desktop::beep();
    startCopyCountdown(m_copyButton);
}

void RecordListPanel::OpenAddress() {
    openSelected(m_collection.book(), sameAddress);
}

void RecordListPanel::OpenAnimationAddress() {
    openSelected(m_collection.book(), animationAddress);
}
