#pragma once

// The preview panel: 图片框1, 图片框2 and 外形框1 on one rectangle, the image
// action button 按钮3 and the adjust buttons 按钮11 to 按钮15. The panel has
// no state of its own; each transition writes the controls in its order.

#include <QByteArray>
#include <QString>

class MainWindow;

// The two captions of the image action button 按钮3.
extern const QString SaveCaption;
extern const QString DeleteCaption;

// T1: start state, Idle.
void EnterIdleState(MainWindow& window);
// T2: the selected record has no cached image (Placeholder).
void ShowPlaceholderState(MainWindow& window);
// T3: the selected record's cached image is shown (CachedImage).
void ShowCachedImageState(MainWindow& window, const QByteArray& pictureData);
// T4: the live page is shown, a capture is pending (LivePage before capture).
void ShowLivePageState(MainWindow& window);
// T5: any click of 按钮3 hides the adjust buttons first.
void HideAdjustButtons(MainWindow& window);
// T6: after the capture's success message.
void ApplyCaptureSaved(MainWindow& window);
// T8: the cached image was deleted (Placeholder).
void ApplyCachedImageDeleted(MainWindow& window);
// T9: a local picture was imported (CachedImage).
void ApplyPictureImported(MainWindow& window, const QByteArray& pictureData);
// T10: a record was deleted; `nameWasUnique` when no other record bears its name.
void ApplyRecordDeleted(MainWindow& window, bool nameWasUnique);
// T11: an edited address, old picture deleted (Placeholder, adjust buttons kept).
void ApplyAddressEdited(MainWindow& window);

// The built-in default preview picture (预览图) and placeholder (暂无预览图).
QByteArray DefaultPreviewPicture();
QByteArray PlaceholderPicture();

// The selection handler of the name list 列表框1.
void OnNameListSelection(MainWindow& window);
