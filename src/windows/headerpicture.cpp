#include "headerpicture.h"

#include "core/collection/collection.h"
#include "core/files/paths.h"
#include "core/formats/recordfile.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>

QByteArray builtInHeaderPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/banner.jpg"));
}

HeaderPicture::HeaderPicture(Collection& collection, QWidget* parent)
    : PictureBox(parent), m_collection(collection) {
    setObjectName(QStringLiteral("headerPicture"));
    setPlacement(PictureBox::Placement::TopLeft);
    setBackground(QColor(192, 192, 192));
    connect(this, &PictureBox::rightButtonPressed, this, &HeaderPicture::menuRequested);
    setAccessibleNames();
}

void HeaderPicture::setAccessibleNames() {
    // Reached with Tab only, so that a click takes no focus and nothing of
    // the window changes for the mouse; from the keyboard its menu comes
    // up with the menu key or Shift+F10.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("顶部图"));
    setAccessibleDescription(QStringLiteral("右键或菜单键打开菜单：更换图片、恢复默认"));
}

void HeaderPicture::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        event->accept();
        emit menuRequested(mapToGlobal(QPoint(0, height())));
        return;
    }
    PictureBox::keyPressEvent(event);
}

void HeaderPicture::contextMenuEvent(QContextMenuEvent* event) {
    if (takeKeyboardMenuRequest(event))
        emit menuRequested(mapToGlobal(QPoint(0, height())));
}

void HeaderPicture::paintEvent(QPaintEvent* event) {
    PictureBox::paintEvent(event);
    if (!hasFocus())
        return;
    // Reached by Tab: a frame says where the keyboard is, as the buttons'
    // does. Without the focus the picture is drawn as it always was.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Highlight));
    painter.setBrush(Qt::NoBrush);
    for (int inset = 0; inset < 2; ++inset)
        painter.drawRect(rect().adjusted(inset, inset, -1 - inset, -1 - inset));
}

bool HeaderPicture::hasOwnPicture() const {
    return paths::isFile(m_collection.headerPicturePath());
}

void HeaderPicture::LoadHeaderPicture() {
    const QString title = m_collection.headerPicturePath();
    setPictureData(paths::isFile(title) ? paths::readWholeFile(title) : builtInHeaderPicture());
}

void HeaderPicture::ChangeHeaderPicture() {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Open;
    dialog.title = QStringLiteral("请选择一张573*80的JPG图片");
    dialog.filters = {{QStringLiteral("JPG图片（*.jpg）"), QStringLiteral("*.jpg")}};
    dialog.initialPath = m_lastPath;
    const QString chosen = desktop::chooseFile(window(), dialog);
    if (chosen.isEmpty())
        return;
    m_lastPath = chosen;

    if (m_collection.moveHeaderPicture(chosen).ok()) {
        setPictureData(paths::readWholeFile(m_collection.headerPicturePath()));
        desktop::information(QStringLiteral("更换成功！"));
    } else {
        desktop::information(QStringLiteral("更换失败！"));
    }
}

void HeaderPicture::RestoreHeaderPicture() {
    // A picture that stays where it was keeps showing, and the user is told.
    if (!m_collection.restoreHeaderPicture().ok()) {
        desktop::information(QStringLiteral("恢复失败！"));
        return;
    }
    setPictureData(builtInHeaderPicture());
    desktop::information(QStringLiteral("完成！"));
}
