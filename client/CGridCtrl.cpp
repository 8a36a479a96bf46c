/*
 * Turns a Qt table widget into a grid whose rows count from 1, with row 0 standing for the column
 * headings, and prints that grid. The cell setters and getters go through Zelle, which maps these
 * numbers to Qt's zero-based items, and clicks are shifted the other way before they are emitted.
 * The image index and the button mark are kept in data roles of the items, where the getters and
 * the drawing delegate find them. Printing works on Qt's zero-based rows directly and converts
 * column widths from screen pixels to printer units.
 */
#include "client/CGridCtrl.h"

#include "client/CGridToolTipCellBase.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <memory>

namespace {

// Own data roles above Qt::UserRole, so they do not collide with the roles Qt itself uses for
// text, icon or tooltip.
constexpr int kButtonRolle = Qt::UserRole + 1;
constexpr int kBildRolle = Qt::UserRole + 2;

// 1 centres, 2 aligns right and every other value aligns left; vertically the text is centred in
// each case.
Qt::Alignment ausrichtung(int a) {
    const Qt::Alignment h = a == 1 ? Qt::AlignHCenter : a == 2 ? Qt::AlignRight : Qt::AlignLeft;
    return h | Qt::AlignVCenter;
}

// Draws button cells as push buttons; every other cell as usual.
class ButtonDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(kButtonRolle).toBool()) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        // A button cell is drawn from its text alone. The base class is not called, so the cell's
        // icon, background and selection do not show.
        QStyleOptionButton b;
        b.rect = option.rect.adjusted(1, 1, -1, -1);
        b.text = index.data(Qt::DisplayRole).toString();
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        const QWidget* w = option.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_PushButton, &b, p, w);
    }
};

} // namespace

CGridCtrl::CGridCtrl(QWidget* parent) : QTableWidget(parent) {
    // The view does not take ownership of a delegate; the parent passed here deletes it together
    // with the grid.
    setItemDelegate(new ButtonDelegate(this));
    verticalHeader()->setVisible(false);
    // Qt reports the first data row as 0, the grid as 1, because 0 is the heading row.
    connect(this, &QTableWidget::cellClicked, this, [this](int r, int c) { emit gridClicked(r + 1, c); });
    connect(this, &QTableWidget::cellDoubleClicked, this,
            [this](int r, int c) { emit gridDoubleClicked(r + 1, c); });
}

void CGridCtrl::SetColumnCount(int n) {
    setColumnCount(n);
    // Qt creates no heading items by itself. Without them Zelle would return null for row 0 and
    // heading texts would be dropped. Headings that exist already keep their content.
    for (int c = 0; c < n; ++c)
        if (!horizontalHeaderItem(c))
            setHorizontalHeaderItem(c, new QTableWidgetItem);
}

// Width 0 means hidden, and another width shows the column again. GetColumnWidth reports 0 for a
// hidden column, and printing leaves it out.
void CGridCtrl::SetColumnWidth(int col, int width) {
    setColumnWidth(col, width);
    setColumnHidden(col, width == 0);
}

int CGridCtrl::GetColumnWidth(int col) const {
    return isColumnHidden(col) ? 0 : columnWidth(col);
}

// Appends at the end and returns the grid's number for the new row: with three rows present, r is
// 3 and the result is 4. The label goes to the vertical header, which the constructor hides.
int CGridCtrl::InsertRow(const QString& label) {
    const int r = rowCount();
    insertRow(r);
    setVerticalHeaderItem(r, new QTableWidgetItem(label));
    for (int c = 0; c < columnCount(); ++c)
        setItem(r, c, new QTableWidgetItem);
    return r + 1;
}

// Row numbers run from 0 to rowCount() inclusive, since 0 is the heading; outside that range the
// result is null. A data cell without an item gets one here, so setters can write to it. The table
// owns the item.
QTableWidgetItem* CGridCtrl::Zelle(int row, int col) {
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return nullptr;
    if (row == 0)
        return horizontalHeaderItem(col);
    QTableWidgetItem* it = item(row - 1, col);
    if (!it) {
        it = new QTableWidgetItem;
        setItem(row - 1, col, it);
    }
    return it;
}

// The const variant creates nothing, so it also returns null for a cell in range that has no item
// yet. Callers have to expect that.
const QTableWidgetItem* CGridCtrl::Zelle(int row, int col) const {
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return nullptr;
    return row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
}

void CGridCtrl::SetItemText(int row, int col, const QString& text, int a) {
    if (QTableWidgetItem* it = Zelle(row, col)) {
        it->setText(text);
        it->setTextAlignment(ausrichtung(a));
        // The flags are replaced as a whole, and leaving out ItemIsEditable is what blocks editing
        // in the cell.
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable); // read-only
    }
}

QString CGridCtrl::GetItemText(int row, int col) const {
    const QTableWidgetItem* it = Zelle(row, col);
    return it ? it->text() : QString();
}

void CGridCtrl::SetItemImage(int row, int col, int image) {
    QTableWidgetItem* it = Zelle(row, col);
    if (!it)
        return;
    // An index outside m_images clears both roles, so the stored number and the icon on screen
    // stay in step and GetItemImage returns -1.
    const bool gueltig = image >= 0 && image < static_cast<int>(m_images.size());
    it->setData(kBildRolle, gueltig ? QVariant(image) : QVariant());
    it->setData(Qt::DecorationRole,
                gueltig ? QVariant(m_images[static_cast<std::size_t>(image)]) : QVariant());
}

int CGridCtrl::GetItemImage(int row, int col) const {
    const QTableWidgetItem* it = Zelle(row, col);
    return it && it->data(kBildRolle).isValid() ? it->data(kBildRolle).toInt() : -1;
}

void CGridCtrl::SetItemBkColour(int row, int col, const QColor& colour) {
    if (QTableWidgetItem* it = Zelle(row, col))
        it->setBackground(colour);
}

void CGridCtrl::SetButtonCell(int row, int col, const QString& text) {
    // Headings are painted by the header view and not by the cell delegate, so a button mark would
    // have no effect there.
    if (row == 0)
        return;
    if (QTableWidgetItem* it = Zelle(row, col)) {
        it->setText(text);
        it->setData(kButtonRolle, true);
    }
}

bool CGridCtrl::IsButtonCell(int row, int col) const {
    const QTableWidgetItem* it = Zelle(row, col);
    return row > 0 && it && it->data(kButtonRolle).toBool();
}

// The tip needs a cell of its own type, so an ordinary cell is replaced on the first call; later
// calls find that type and only change the text. Pointers to the old item become invalid with the
// replacement. The returned cell belongs to the table. Headings and cells out of range give null.
CGridToolTipCellBase* CGridCtrl::SetCellTip(int row, int col, const QString& tip) {
    if (row == 0)
        return nullptr;
    QTableWidgetItem* alt = Zelle(row, col);
    if (!alt)
        return nullptr;
    auto* neu = dynamic_cast<CGridToolTipCellBase*>(alt);
    if (!neu) {
        neu = new CGridToolTipCellBase;
        // The content has to be copied before setItem, which deletes the old item.
        neu->CopyFrom(*alt);
        setItem(row - 1, col, neu); // destroys the old cell
    }
    neu->SetTipText(tip);
    return neu;
}

QString CGridCtrl::GetTipText(int row, int col) const {
    const QTableWidgetItem* it = Zelle(row, col);
    return it ? it->data(Qt::ToolTipRole).toString() : QString();
}

// Walks up from the parent and takes the first title that is not empty, so untitled containers in
// between are skipped.
QString CGridCtrl::TitelDerFenster() const {
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (!w->windowTitle().isEmpty())
            return w->windowTitle();
    return {};
}

void CGridCtrl::PrintGrid(const QString& title, const QString& footer) {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dlg(&printer, this);
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dlg.setOption(QAbstractPrintDialog::PrintToFile, false);
    if (dlg.exec() != QDialog::Accepted)
        return;
    PrintGridTo(printer, title, footer);
}

QString CGridCtrl::FussText(int seite, int seiten, const QString& footer) {
    // The footer is inserted last, so a "%1" inside it stays as it is. Page 1 of 3 begins "Seite 1
    // von 3".
    return QStringLiteral("Seite %1 von %2     %3").arg(seite).arg(seiten).arg(footer);
}

bool CGridCtrl::PrintGridTo(QPrinter& printer, const QString& title, const QString& footer) {
    // The document carries the program's name, else the title of the window around the grid.
    const QString programm = QStringLiteral("TRNVL_CL");
    printer.setDocName(programm.isEmpty() ? TitelDerFenster() : programm);
    QPainter p;
    if (!p.begin(&printer))
        return false;

    QFont schrift(QStringLiteral("Arial"));
    schrift.setPointSize(10);
    QFont fett = schrift;
    fett.setBold(true);
    p.setFont(schrift);
    // Measured against the printer, whose resolution differs from the screen's; metrics for the
    // screen would give wrong heights and widths.
    const QFontMetrics fm(schrift, p.device());
    const int zeile = fm.height();
    const int zeichen = std::max(
        1,
        fm.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSATUVWXYZ")) / 52);
    const QFontMetrics bildschirm(font());
    // Converts screen pixels to printer units by the ratio of character widths. With 60 units per
    // character on paper and 6 on screen the factor is 10, and a column of 80 pixels becomes 800
    // units.
    const double faktor = static_cast<double>(zeichen) / std::max(1, bildschirm.averageCharWidth());

    const QRect seite(0, 0, p.device()->width(), p.device()->height());
    const QRect innen = seite.adjusted(4 * zeichen, zeile, -4 * zeichen, -zeile);

    // A row is read across: every column stands on the page of its row. A table wider than the
    // page is narrowed to its width, and its font with it, so that the texts keep their columns.
    std::vector<int> spalten;
    double summe = 0;
    for (int c = 0; c < columnCount(); ++c)
        if (!isColumnHidden(c)) {
            spalten.push_back(c);
            summe += columnWidth(c) * faktor;
        }
    // Shrinks only, never enlarges. Columns adding up to 2000 units on a width of 1000 give 0.5,
    // and the 10 point font becomes 5 point.
    const double eng = summe > innen.width() ? innen.width() / summe : 1.0;
    QFont tabelle = schrift;
    tabelle.setPointSizeF(schrift.pointSizeF() * eng);
    const QFontMetrics tfm(tabelle, p.device());
    const int tzeichen = std::max(1, static_cast<int>(zeichen * eng));
    const int zeilenHoehe = tfm.height() * 3 / 2;
    auto breite = [&](int c) { return std::max(1, static_cast<int>(columnWidth(c) * faktor * eng)); };
    // What remains for data rows after the page header, the blank line below it, the heading row
    // and the footer. With a height of 1000, zeile 20 and zeilenHoehe 30 this is 1000 - 40 - 20 -
    // 30 - 40 = 870, or 29 rows per page.
    const int datenHoehe = innen.height() - 2 * zeile - zeile - zeilenHoehe - 2 * zeile;
    const int proSeite = std::max(1, datenHoehe / zeilenHoehe);
    // Rounds up: 60 rows at 29 per page give 88 / 29 = 3 pages. An empty table still gets one page
    // with its headings.
    const int seiten = std::max(1, (rowCount() + proSeite - 1) / proSeite);
    const QString zeit = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));

    auto zelle = [&](const QRect& r, const QTableWidgetItem* it) {
        // The background is filled before the frame is drawn, as it would otherwise cover the
        // lines. A missing item leaves an empty frame, which keeps the columns aligned.
        if (it && it->background().style() != Qt::NoBrush)
            p.fillRect(r, it->background());
        p.setPen(Qt::black);
        p.drawRect(r);
        if (!it)
            return;
        QRect text = r.adjusted(tzeichen / 2, 0, -tzeichen / 2, 0);
        const QVariant bild = it->data(Qt::DecorationRole);
        if (bild.canConvert<QIcon>() && !bild.value<QIcon>().isNull()) {
            const int s = r.height() - 2;
            p.drawPixmap(QRect(text.left(), r.top() + 1, s, s), bild.value<QIcon>().pixmap(64, 64));
            // The text starts to the right of the square icon, so the two do not overlap.
            text.setLeft(text.left() + s + tzeichen / 2);
        }
        const int a = it->textAlignment();
        // An alignment of 0 means none was set; such cells are drawn left-aligned and vertically
        // centred.
        p.drawText(text, static_cast<int>((a ? Qt::Alignment(a) : ausrichtung(0)) | Qt::TextSingleLine),
                   it->text());
    };

    bool alleBeendet = true;
    for (int s = 0; s < seiten; ++s) {
        // The printer starts with its first page open, so newPage is called only from the second
        // one on.
        if (s > 0 && !printer.newPage()) {
            alleBeendet = false;
            break;
        }
        const int ersteZeile = s * proSeite;

        // Page header: the title centred, a black line under it.
        const QRect kopf(innen.left(), innen.top(), innen.width(), 2 * zeile);
        // Set again on each page, because the rows of the page before leave the table font active.
        p.setFont(fett);
        p.setPen(Qt::black);
        p.setBackgroundMode(Qt::TransparentMode);
        p.drawText(kopf, Qt::AlignCenter | Qt::TextSingleLine, title.isEmpty() ? TitelDerFenster() : title);
        p.drawLine(kopf.bottomLeft(), kopf.bottomRight());

        // Headings and rows.
        p.setFont(tabelle);
        int y = kopf.bottom() + 1 + zeile;
        // Draws one row at y and moves y down. The callback supplies the item for a column, so
        // headings and data rows share the same column positions.
        auto reihe = [&](auto zelleVon) {
            int x = innen.left();
            for (int c : spalten) {
                zelle(QRect(x, y, breite(c), zeilenHoehe), zelleVon(c));
                x += breite(c);
            }
            y += zeilenHoehe;
        };
        reihe([&](int c) { return horizontalHeaderItem(c); });
        // Rows are zero-based here. With 29 per page the second page covers 29 to 57, and the
        // minimum ends the last page at the final row.
        for (int r = ersteZeile; r < std::min(rowCount(), ersteZeile + proSeite); ++r)
            reihe([&](int c) { return item(r, c); });

        // Page footer: a black line, page count and footer text at the left, time at the right.
        const QRect fuss(innen.left(), innen.bottom() - 2 * zeile, innen.width(), 2 * zeile);
        p.setFont(fett);
        p.setPen(Qt::black);
        p.drawLine(fuss.topLeft(), fuss.topRight());
        p.drawText(fuss, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   FussText(s + 1, seiten, footer));
        p.drawText(fuss, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, zeit);
    }
    if (!alleBeendet) {
        // Cancels the whole print job after a failed page change, so the caller gets false and not
        // a partly finished document.
        printer.abort();
        return false;
    }
    p.end();
    return true;
}

// Turns the grid into a read-only list in which a click selects one whole row.
void CGridCtrl::SetListMode() {
    setStyleSheet(QStringLiteral("QTableWidget { background: white; }"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    horizontalHeader()->setSectionsClickable(false);
    setSortingEnabled(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Removes all rows but keeps columns and headings, so this has to be called before the list is
    // filled.
    setRowCount(0);
}
