#pragma once

// Tooltips as the program shows them: the text is asked for whenever the
// mouse moves over the control and once more just before the tip shows, so
// a tip built from changing data is always current.
//
// The tip is also the control's accessible description, which a screen
// reader reads out. It is set when the tip is installed or set; a tip built
// from changing data is written there again by updateTooltipDescription,
// which the control's owner calls when that data changes.

#include <QString>

#include <functional>

class QWidget;

// Gives `control` the tooltip that `text` returns, as SetControlTooltip
// shows it. The text is asked for anew each time. The accessible
// description is the tip, or what `description` returns when it is given.
void installTooltip(QWidget* control, std::function<QString()> text,
                    std::function<QString()> description = {});
// A fixed tooltip, as the system writes it ("\r\n" for a line break).
void installTooltip(QWidget* control, const QString& text);

// Gives `control` the tooltip `text`, replacing any earlier one. The text is
// shown literally, "\r\n" starting a new line.
void SetControlTooltip(QWidget* control, const QString& text);

// Only the tip of SetControlTooltip, not the description.
void setTipText(QWidget* control, const QString& text);

// Writes the description that installTooltip's functions give now into the
// control's accessible description. Nothing when no tip is installed.
void updateTooltipDescription(QWidget* control);
// Sets the accessible description of `control` to the plain text of a tip.
void setTooltipDescription(QWidget* control, const QString& text);
