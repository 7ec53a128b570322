#pragma once

// The status bar of the main window: the record count and the selected
// record's name and address, in three parts with right edges at 100 and
// 250 pixels; a text wider than its part ends in "…". Its tooltip shows the
// selected record.

#include <QStatusBar>

class QLabel;
class RecordBook;

class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int Height = 20;

    explicit StatusBar(const RecordBook& book, QWidget* parent = nullptr);

    // Part 0 the record count, part 1 the name, part 2 the address.
    QLabel* part(int index) const { return m_parts[index]; }

public slots:
    // Writes the three parts from the book and its selection.
    void RefreshStatusBar();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeParts();
    void setAccessibleNames();
    // Shows each part's text on one line within the part.
    void elideParts();

    const RecordBook& m_book;
    QLabel* m_parts[3];
    QString m_texts[3];
};
