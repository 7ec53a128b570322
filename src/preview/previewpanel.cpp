#include "previewpanel.h"

#include "preview/picturebox.h"
#include "text/paths.h"
#include "windows/desktop.h"
#include "windows/mainwindow.h"

#include <QFrame>
#include <QPushButton>

const QString SaveCaption = QStringLiteral("保存图片");
const QString DeleteCaption = QStringLiteral("删除图片");

QByteArray DefaultPreviewPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/preview.gif"));
}
QByteArray PlaceholderPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/placeholder.gif"));
}

void EnterIdleState(MainWindow& window) {
    window.外形框1->hide();
    window.图片框2->hide();
    window.按钮3->setEnabled(false);
}

void ShowPlaceholderState(MainWindow& window) {
    window.图片框1->hide();
    window.图片框2->show();
    window.外形框1->hide();
    window.按钮3->setEnabled(false);
}

void ShowCachedImageState(MainWindow& window, const QByteArray& pictureData) {
    window.外形框1->hide();
    window.图片框1->show();
    window.图片框2->hide();
    window.按钮3->setEnabled(true);
    window.按钮3->setText(DeleteCaption);
    window.图片框1->setPictureData(pictureData);
}

void ShowLivePageState(MainWindow& window) {
    window.外形框1->show();
    window.图片框1->hide();
    window.图片框2->hide();
    for (QPushButton* button : window.adjustButtons())
        button->show();
    window.按钮3->setText(SaveCaption);
    window.按钮3->setEnabled(true);
}

void HideAdjustButtons(MainWindow& window) {
    for (QPushButton* button : window.adjustButtons())
        button->hide();
}

void ApplyCaptureSaved(MainWindow& window) {
    window.按钮3->setEnabled(true);
    window.按钮3->setText(DeleteCaption);
}

void ApplyCachedImageDeleted(MainWindow& window) {
    window.按钮3->setText(SaveCaption);
    window.外形框1->hide();
    window.图片框1->hide();
    window.图片框2->show();
    window.按钮3->setEnabled(false);
}

void ApplyPictureImported(MainWindow& window, const QByteArray& pictureData) {
    window.图片框1->show();
    window.图片框2->hide();
    window.外形框1->hide();
    window.按钮3->setEnabled(true);
    window.按钮3->setText(DeleteCaption);
    window.图片框1->setPictureData(pictureData);
}

void ApplyRecordDeleted(MainWindow& window, bool nameWasUnique) {
    if (nameWasUnique)
        window.图片框1->setPictureData(DefaultPreviewPicture());
    window.外形框1->hide();
    window.图片框1->show();
    window.图片框2->hide();
    window.按钮3->setEnabled(false);
}

void ApplyAddressEdited(MainWindow& window) {
    window.按钮3->setText(SaveCaption);
    window.外形框1->hide();
    window.图片框1->hide();
    window.图片框2->show();
    window.按钮3->setEnabled(false);
}

void OnNameListSelection(MainWindow& window) {
    // A live page waits for its capture exactly while the adjust buttons show.
    if (!window.按钮11->isHidden()) {
        if (!desktop::askOkCancel(QStringLiteral("图片尚未保存，是否放弃？")))
            return;
        HideAdjustButtons(window);
    }
    const QByteArray name = window.book.selectedName();
    EnableRecordCommandButtons(window, true);
    const std::optional<QString> cached = CachedImagePath(name);
    if (cached && paths::isFile(*cached)) {
        // An unreadable file still shows, as an empty box.
        ShowCachedImageState(window, paths::readWholeFile(*cached));
    } else {
        ShowPlaceholderState(window);
    }
    RefreshStatusBar(window);
    EnableRecordCommandItems(window, true);
}
