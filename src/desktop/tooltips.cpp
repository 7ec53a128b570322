/*
 * Keeps a control's tooltip, and the description a screen reader gets, in step with text that may
 * change. The function form of installTooltip hangs an event filter on the control, which writes
 * both anew on mouse events; the fixed-text form wraps its string in a function and takes the same
 * path. SetControlTooltip writes both once, with no filter. updateTooltipDescription finds the
 * filter again among the control's children.
 */
#include "tooltips.h"

#include <QEvent>
#include <QTextDocument>
#include <QWidget>

namespace {

// Sets a control's tooltip whenever the mouse moves over it, and once more
// just before the tip shows.
class TooltipSetter : public QObject {
public:
    // The control is the parent, so the setter is deleted with it and can be found among its
    // children.
    TooltipSetter(QWidget* control, std::function<QString()> text,
                  std::function<QString()> description)
        : QObject(control), m_text(std::move(text)), m_description(std::move(description)) {}

    QString text() const { return m_text(); }
    QString description() const { return m_description ? m_description() : m_text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter:
        case QEvent::ToolTip:
            setTipText(static_cast<QWidget*>(watched), m_text());
            setTooltipDescription(static_cast<QWidget*>(watched), description());
            break;
        default:
            break;
        }
        // The event is passed on, so the control still handles it and a ToolTip event shows the
        // text just set.
        return false;
    }

private:
    std::function<QString()> m_text;
    std::function<QString()> m_description;
};

} // namespace

void installTooltip(QWidget* control, std::function<QString()> text,
                    std::function<QString()> description) {
    // Without tracking, Qt sends mouse moves only while a button is held down.
    control->setMouseTracking(true);
    auto* setter = new TooltipSetter(control, std::move(text), std::move(description));
    control->installEventFilter(setter);
    setTooltipDescription(control, setter->description());
}

void updateTooltipDescription(QWidget* control) {
    for (QObject* child : control->children()) {
        if (const auto* setter = dynamic_cast<const TooltipSetter*>(child)) {
            setTooltipDescription(control, setter->description());
            return;
        }
    }
}

void setTooltipDescription(QWidget* control, const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (control->accessibleDescription() != plain)
        control->setAccessibleDescription(plain);
}

void installTooltip(QWidget* control, const QString& text) {
    installTooltip(control, [text] { return text; });
}

void SetControlTooltip(QWidget* control, const QString& text) {
    setTipText(control, text);
    setTooltipDescription(control, text);
}

void setTipText(QWidget* control, const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A tip that looks like markup would be rendered as such; escape it so
    // that record names and addresses show as typed.
    if (Qt::mightBeRichText(shown))
        shown = Qt::convertFromPlainText(shown, Qt::WhiteSpacePre);
    // Compared after the escaping, so that an unchanged text sets nothing on each mouse move.
    if (control->toolTip() != shown)
        control->setToolTip(shown);
}
