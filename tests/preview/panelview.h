/*
 * Turns the visible state of a preview panel into one comparable value, so that a test can check
 * everything at once. panelOf() looks up each control through child(), which ends the program if
 * the name is unknown, and packs the results into a Panel. The toString() specialisation prints
 * both sides when a QCOMPARE of two such values fails.
 */
#pragma once

// The preview panel as the user sees it, read from its controls by their
// object names, for the panel's tests.

#include "preview/picturebox.h"
#include "preview/previewpanel.h"

#include <QFrame>
#include <QPushButton>
#include <QTest>

namespace panelview {

inline const QString Save = QStringLiteral("保存图片");
inline const QString Delete = QStringLiteral("删除图片");

struct Panel {
    bool image;       // the image box
    bool placeholder; // the placeholder box
    bool page;        // the live page frame
    bool actionEnabled;
    QString caption;
    bool adjust;
    bool operator==(const Panel&) const = default;
};

// The result is not null: qFatal() ends the process when no child has this type and name, so
// callers use it unchecked.
template <typename T> T* child(const PreviewPanel& panel, const char* name) {
    T* found = panel.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("the preview panel has no %s", name);
    return found;
}

inline PictureBox* imageBox(const PreviewPanel& panel) {
    return child<PictureBox>(panel, "imageBox");
}
inline PictureBox* placeholderBox(const PreviewPanel& panel) {
    return child<PictureBox>(panel, "placeholderBox");
}
inline QPushButton* button(const PreviewPanel& panel, const char* name) {
    return child<QPushButton>(panel, name);
}

// The up button stands for the five adjust buttons. If another one differs from it, the result is
// a Panel with a caption that no real state has, so the comparison fails and its output names the
// cause.
inline Panel panelOf(const PreviewPanel& panel) {
    const char* const adjustButtons[] = {"upButton", "rightButton", "leftButton", "downButton",
                                         "stepButton"};
    const bool adjust = !button(panel, "upButton")->isHidden();
    for (const char* name : adjustButtons)
        if (button(panel, name)->isHidden() == adjust) // always switched together
            return {false, false, false, false, QStringLiteral("adjust buttons split"), false};
    QPushButton* action = button(panel, "imageActionButton");
    // isHidden() tells whether the control itself was hidden, so the answer also holds while the
    // panel's window is not shown.
    return {!imageBox(panel)->isHidden(),
            !placeholderBox(panel)->isHidden(),
            !child<QFrame>(panel, "livePageFrame")->isHidden(),
            action->isEnabled(),
            action->text(),
            adjust};
}

} // namespace panelview

Q_DECLARE_METATYPE(panelview::Panel)

namespace QTest {
template <> inline char* toString(const panelview::Panel& p) {
    return qstrdup(QStringLiteral("image %1 placeholder %2 page %3 action %4 \"%5\" adjust %6")
                       .arg(p.image)
                       .arg(p.placeholder)
                       .arg(p.page)
                       .arg(p.actionEnabled)
                       .arg(p.caption)
                       .arg(p.adjust)
                       .toUtf8()
                       .constData());
}
} // namespace QTest
