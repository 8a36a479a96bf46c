#pragma once
// The grid of the lists on a QTableWidget. Rows are counted as the lists count them: row 0 is
// the heading row, the data rows follow from 1. Cells can be buttons (drawn by a delegate), carry
// an image of the grid's image list, a background colour and a tool tip; a column of width 0 is
// hidden and keeps its data. cellClicked/cellDoubleClicked report data rows from 1.

#include <QColor>
#include <QIcon>
#include <QTableWidget>

#include <vector>

class CGridToolTipCellBase;
class QPrinter;

class CGridCtrl : public QTableWidget {
    Q_OBJECT
public:
    // Alignment codes: 0 left, 1 centred, 2 right.
    explicit CGridCtrl(QWidget* parent = nullptr);

    // Number of columns; the heading row counts as row 0.
    void SetColumnCount(int n);
    [[nodiscard]] int GetRowCount() const { return rowCount() + 1; }
    // Width in pixels; 0 hides the column.
    void SetColumnWidth(int col, int width);
    [[nodiscard]] int GetColumnWidth(int col) const;
    // The options of the lists: white, read-only, whole rows, one row at a time, no dragging, no
    // focus frame, headings that neither select nor sort, fixed columns; no data rows.
    void SetListMode();
    // Appends a data row; returns its row number (from 1).
    int InsertRow(const QString& label);

    void SetItemText(int row, int col, const QString& text, int ausrichtung);
    [[nodiscard]] QString GetItemText(int row, int col) const;
    // Image index of the image list; -1 removes the image.
    void SetItemImage(int row, int col, int image);
    [[nodiscard]] int GetItemImage(int row, int col) const;
    void SetItemBkColour(int row, int col, const QColor& colour);
    // Makes a data cell a button with the given text.
    void SetButtonCell(int row, int col, const QString& text);
    [[nodiscard]] bool IsButtonCell(int row, int col) const;
    // Turns a data cell into a tool-tip cell that keeps text, image and format, with this tip.
    CGridToolTipCellBase* SetCellTip(int row, int col, const QString& tip);
    [[nodiscard]] QString GetTipText(int row, int col) const;

    void SetImageList(std::vector<QIcon> images) { m_images = std::move(images); }

    // Shows the print dialog and prints the grid with this page title and footer text.
    void PrintGrid(const QString& title, const QString& footer);
    // Prints to a prepared printer without a dialog; false when a page could not be ended.
    bool PrintGridTo(QPrinter& printer, const QString& title, const QString& footer);

    // The left text of a page footer: page, page count and the footer text.
    [[nodiscard]] static QString FussText(int seite, int seiten, const QString& footer);

signals:
    void gridClicked(int row, int col);
    void gridDoubleClicked(int row, int col);

private:
    QTableWidgetItem* Zelle(int row, int col);
    const QTableWidgetItem* Zelle(int row, int col) const;
    QString TitelDerFenster() const;

    std::vector<QIcon> m_images;
};
