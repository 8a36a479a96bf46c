/*
 * Drives a CGridCtrl through its public calls and checks the result through the grid's own getters
 * and through the QTableWidget beneath it. Grid rows count the heading as 0, while item() counts
 * the data rows from 0, so grid cell (2, 1) is item(1, 1). fuelle() builds the three-column grid
 * that all tests but the wide-table one start from; the printing tests go through druck(), which
 * prints to a PDF and returns the text read back from it.
 */
#include "client/CGridCtrl.h"

#include "client/CGridToolTipCellBase.h"
#include "model/test_support.h"
#include "tests/fixtures/pdf_text.h"

#include <QPixmap>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QIcon farbe(Qt::GlobalColor c) {
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}

// A grid of three columns, headings in row 0 and n data rows "r<i>c<j>".
void fuelle(CGridCtrl& g, int n) {
    g.SetColumnCount(3);
    for (int c = 0; c < 3; ++c) {
        g.SetItemText(0, c, QStringLiteral("Kopf%1").arg(c), 0);
        g.SetColumnWidth(c, 90);
    }
    for (int r = 1; r <= n; ++r) {
        // InsertRow() numbers data rows from 1, so the r-th call returns r only while the grid
        // starts without data rows: fuelle() needs a fresh grid.
        EXPECT_EQ(g.InsertRow(QString::number(r)), r);
        for (int c = 0; c < 3; ++c)
            g.SetItemText(r, c, QStringLiteral("r%1c%2").arg(r).arg(c), 2);
    }
}

TEST(CGridCtrl, CellsKeepTextImageColourAndHiddenColumnsKeepTheirData) {
    CGridCtrl g;
    g.SetImageList({farbe(Qt::red), farbe(Qt::green)});
    fuelle(g, 2);
    EXPECT_EQ(g.GetRowCount(), 3);
    EXPECT_EQ(g.GetItemText(0, 1), "Kopf1");
    EXPECT_EQ(g.GetItemText(2, 1), "r2c1");
    // Grid row 2 is Qt row 1. Alignment code 2 from fuelle() must arrive as right-aligned and
    // vertically centred.
    EXPECT_EQ(g.item(1, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));

    g.SetColumnWidth(2, 0);
    EXPECT_TRUE(g.isColumnHidden(2));
    EXPECT_EQ(g.GetColumnWidth(2), 0);
    EXPECT_EQ(g.GetItemText(1, 2), "r1c2");
    g.SetColumnWidth(2, 40);
    EXPECT_FALSE(g.isColumnHidden(2));

    g.SetItemImage(1, 0, 1);
    EXPECT_EQ(g.GetItemImage(1, 0), 1);
    // The image must reach the item as decoration data, the role Qt's delegate paints from, and -1
    // must clear that role as well as the index.
    EXPECT_FALSE(g.item(0, 0)->data(Qt::DecorationRole).isNull());
    g.SetItemImage(1, 0, -1);
    EXPECT_EQ(g.GetItemImage(1, 0), -1);
    EXPECT_TRUE(g.item(0, 0)->data(Qt::DecorationRole).isNull());
    g.SetItemImage(1, 0, 7); // beyond the image list: no image
    EXPECT_EQ(g.GetItemImage(1, 0), -1);

    g.SetItemBkColour(2, 1, QColor(192, 192, 192));
    EXPECT_EQ(g.item(1, 1)->background().color(), QColor(192, 192, 192));
}

TEST(CGridCtrl, ToolTipCellKeepsThePlainCellAndShowsOnlyItsTip) {
    CGridCtrl g;
    g.SetImageList({farbe(Qt::red), farbe(Qt::green)});
    fuelle(g, 1);
    g.SetItemImage(1, 1, 1);
    g.SetItemBkColour(1, 1, Qt::yellow);
    // The plain cell has a Qt tool tip of its own; the copy's data() answers from its own tip
    // text, so "alt" must not show through.
    g.item(0, 1)->setData(Qt::ToolTipRole, QStringLiteral("alt"));

    // A copy of a plain cell: text, image, colour and format stay, the tip is empty.
    CGridToolTipCellBase kopie;
    kopie.CopyFrom(*g.item(0, 1));
    EXPECT_EQ(kopie.text(), "r1c1");
    EXPECT_EQ(kopie.background().color(), QColor(Qt::yellow));
    EXPECT_EQ(kopie.textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_TRUE(kopie.GetTipText().isEmpty());
    EXPECT_FALSE(kopie.data(Qt::ToolTipRole).isValid());

    // An item's type is fixed when it is constructed, so the plain cell cannot become a tip cell
    // in place: a new item takes its position, and the returned pointer is that item, owned by the
    // table.
    CGridToolTipCellBase* zelle = g.SetCellTip(1, 1, QStringLiteral("Beleg fehlt"));
    ASSERT_NE(zelle, nullptr);
    EXPECT_EQ(g.item(0, 1), zelle);
    EXPECT_EQ(g.item(0, 1)->type(), CGridToolTipCellBase::kTyp);
    EXPECT_EQ(g.GetItemText(1, 1), "r1c1");
    EXPECT_EQ(g.GetItemImage(1, 1), 1);
    EXPECT_EQ(g.GetTipText(1, 1), "Beleg fehlt");
    // A second tip replaces the text in the same cell.
    EXPECT_EQ(g.SetCellTip(1, 1, QString()), zelle);
    EXPECT_TRUE(g.GetTipText(1, 1).isEmpty());
    EXPECT_EQ(g.SetCellTip(0, 1, QStringLiteral("x")), nullptr); // the heading row has no tips
}

TEST(CGridCtrl, ClicksReportRowAndColumnAndButtonCellsAreKnown) {
    CGridCtrl g;
    fuelle(g, 3);
    g.SetButtonCell(2, 2, QStringLiteral("Bearbeiten"));
    EXPECT_TRUE(g.IsButtonCell(2, 2));
    EXPECT_FALSE(g.IsButtonCell(2, 1));
    EXPECT_FALSE(g.IsButtonCell(0, 2));
    EXPECT_EQ(g.GetItemText(2, 2), "Bearbeiten");
    g.resize(400, 300);
    // The clicks below are aimed at viewport coordinates, so the grid needs its size and an
    // exposed window before cell positions are taken.
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));

    QSignalSpy klick(&g, &CGridCtrl::gridClicked);
    QSignalSpy doppel(&g, &CGridCtrl::gridDoubleClicked);
    // item(1, 2) is the button cell at grid position (2, 2): a button must report its click with
    // grid row and column just as a plain cell does.
    const QPoint mitte = g.visualItemRect(g.item(1, 2)).center();
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, mitte);
    ASSERT_GE(klick.count(), 1);
    EXPECT_EQ(klick[0][0].toInt(), 2);
    EXPECT_EQ(klick[0][1].toInt(), 2);
    // A double click is the second click on the same cell.
    const QPoint zweite = g.visualItemRect(g.item(2, 0)).center();
    QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, zweite);
    QTest::mouseDClick(g.viewport(), Qt::LeftButton, {}, zweite);
    ASSERT_EQ(doppel.count(), 1);
    EXPECT_EQ(doppel[0][0].toInt(), 3);
    EXPECT_EQ(doppel[0][1].toInt(), 0);
}

// Prints the grid to a PDF and returns its text, pages separated by form feeds.
QString druck(CGridCtrl& g, const QString& titel, const QString& fuss, const std::string& name) {
    const auto dir = test_support::scratch("grid_druck_" + name);
    const QString pdf = QString::fromStdString((dir / "liste.pdf").string());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    EXPECT_TRUE(g.PrintGridTo(printer, titel, fuss));
    return pdftext::Lesen(pdf);
}

TEST(CGridCtrl, PrintedPagesCarryHeaderHeadingsEveryRowAndTheFooter) {
    CGridCtrl g;
    fuelle(g, 120); // more rows than fit on one A4 page
    g.SetColumnWidth(2, 0);
    // A form feed after the last page would leave an empty entry at the end; such entries are
    // skipped because n must equal the page count printed in the footers.
    const QStringList seiten =
        druck(g, QStringLiteral("Abrechnungsstapel 7 von Teilnehmer 012345"), QString(), "mehrseitig")
            .split(QChar('\f'), Qt::SkipEmptyParts);
    ASSERT_GE(seiten.size(), 2);
    const int n = static_cast<int>(seiten.size());
    for (int s = 0; s < n; ++s) {
        const QString& seite = seiten[s];
        EXPECT_TRUE(seite.contains("Abrechnungsstapel 7 von Teilnehmer 012345")) << s;
        EXPECT_TRUE(seite.contains("Kopf0") && seite.contains("Kopf1")) << s;
        // An empty footer text still leaves the five blanks after the page count.
        EXPECT_TRUE(seite.contains(QStringLiteral("Seite %1 von %2").arg(s + 1).arg(n))) << s;
        // The print time changes from run to run, so only its shape is checked: day, month,
        // four-digit year, hours and minutes.
        EXPECT_TRUE(seite.contains(QRegularExpression(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)"))) << s;
        EXPECT_FALSE(seite.contains("Kopf2")) << "hidden column printed on page " << s;
        EXPECT_FALSE(seite.contains("TRNVL_CL")) << s;
    }
    // Pages are joined with a line break so that the last word of one and the first of the next
    // cannot merge and hide a match. A count of 0 would mean a row lost at a page break, 2 a row
    // printed twice.
    const QString alles = seiten.join('\n');
    for (int r = 1; r <= 120; ++r) {
        const QString zelle = QStringLiteral("r%1c1").arg(r);
        EXPECT_EQ(alles.count(QRegularExpression("\\b" + zelle + "\\b")), 1) << zelle.toStdString();
    }
}

TEST(CGridCtrl, AWideTableIsFittedToThePageWidth) {
    // Five columns wider than an A4 page together: a row still stands on one page, not its
    // amount column alone on a page of its own.
    CGridCtrl g;
    g.SetColumnCount(5);
    for (int c = 0; c < 5; ++c) {
        g.SetItemText(0, c, QStringLiteral("Kopf%1").arg(c), 0);
        g.SetColumnWidth(c, 260);
    }
    for (int r = 1; r <= 20; ++r) {
        g.InsertRow(QString::number(r));
        for (int c = 0; c < 5; ++c)
            g.SetItemText(r, c, QStringLiteral("r%1c%2").arg(r).arg(c), c == 4 ? 2 : 0);
    }
    const QStringList seiten =
        druck(g, QStringLiteral("Titel"), QString(), "breit").split(QChar('\f'), Qt::SkipEmptyParts);
    // Exactly one page shows that the columns, 5 times 260 pixels wide, were not spread over
    // several; the assertion also guards the seiten[0] accesses below.
    ASSERT_EQ(seiten.size(), 1);
    for (int c = 0; c < 5; ++c)
        EXPECT_TRUE(seiten[0].contains(QStringLiteral("Kopf%1").arg(c))) << c;
    for (int r = 1; r <= 20; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_TRUE(seiten[0].contains(QStringLiteral("r%1c%2").arg(r).arg(c))) << r << "/" << c;
    EXPECT_TRUE(seiten[0].contains(QStringLiteral("Seite 1 von 1")));
}

TEST(CGridCtrl, FooterTextFollowsThePageCount) {
    CGridCtrl g;
    fuelle(g, 2);
    const QString text = druck(g, QStringLiteral("Titel"), QStringLiteral("* ohne MwSt."), "fuss");
    EXPECT_TRUE(text.contains(QRegularExpression(R"(Seite 1 von 1\s+\* ohne MwSt\.)"))) << text.toStdString();
    // The five blanks themselves: the PDF's text extraction does not keep blanks exactly.
    EXPECT_EQ(CGridCtrl::FussText(2, 3, QString()), "Seite 2 von 3     ");
    EXPECT_EQ(CGridCtrl::FussText(1, 1, QStringLiteral("x")), "Seite 1 von 1     x");
}

} // namespace
