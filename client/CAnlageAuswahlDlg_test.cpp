/*
 * Drives the choice dialog with real mouse events and checks what the caller's result variable
 * holds after each way of closing it. Most cases fill and show the dialog without exec, so they
 * can check its state between two clicks. The last case goes through the callbacks of the lab
 * lists, where exec blocks, and therefore acts on the open dialog from a timer.
 */
#include "client/CAnlageAuswahlDlg.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "client/CAbrInhaltScanDlg.h"
#include "client/CBelegDlg.h"
#include "client/CGridCtrl.h"
#include "dds/CAnlage.h"
#include "platform/prompt.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Owns the attachments and keeps beside them the pointer array that the dialog expects. The
// objects live on the heap, so the pointers stay valid when the vectors grow or the struct is
// moved. It must outlive the dialog, which keeps the array's address.
struct Anlagen {
    std::vector<std::unique_ptr<CAnlage>> besitz;
    std::vector<CAnlage*> zeiger;

    void add(const std::string& pfad, const std::string& beschreibung) {
        besitz.push_back(std::make_unique<CAnlage>());
        besitz.back()->m_pfad = pfad;
        besitz.back()->m_beschreibung = beschreibung;
        zeiger.push_back(besitz.back().get());
    }
};

// One path with slashes, one with backslashes and one without a folder. Only the first has a
// description, so the other two show the fallback text.
Anlagen drei() {
    Anlagen a;
    a.add("/var/lib/anlagen/00030000.tif", "Laborrechnung");
    a.add("C:\\Anlagen\\Beleg 2.TIF", "");
    a.add("ohne_ordner.pdf", "");
    return a;
}

CGridCtrl* grid(CAnlageAuswahlDlg& d) {
    return d.findChild<CGridCtrl*>(QStringLiteral("Anlagen"));
}

// Opens the dialog as the modal run does, without a nested event loop.
void oeffne(CAnlageAuswahlDlg& d) {
    // The grid has to be filled before it is shown, as in DoModal. A failed ASSERT leaves only
    // this helper, not the test that called it.
    d.OnInitDialog();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
}

// Grid rows count the heading as row 0, the table's items do not: grid row 3 is item row 2. The
// point is in viewport coordinates, so clicks must go to the viewport.
QPoint zelle(CGridCtrl* g, int row) {
    return g->visualItemRect(g->item(row - 1, 0)).center();
}

} // namespace

TEST(CAnlageAuswahlDlg, NamesAndDescriptionsReadAsThePracticeWroteThem) {
    // A description is record text (Windows-1252 in memory); a name stored in a container is the
    // file's single-byte text, a name of this system UTF-8.
    Anlagen a;
    // The literals are split because a hex escape swallows all hex digits that follow it: "\xfc"
    // directly before "denscheidt" would take in the "de" as well.
    a.add("/var/lib/anlagen/Gen\xe8"
          "ve.tif",
          "Beleg M\xfc"
          "ller-L\xfc"
          "denscheidt");
    a.add("/var/lib/anlagen/Zürich.tif", "");
    int ergebnis = 0;
    CAnlageAuswahlDlg d(a.zeiger.data(), 2, &ergebnis);
    d.OnInitDialog();
    CGridCtrl* g = grid(d);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetItemText(1, 0).toStdString(), "Genève.tif");
    EXPECT_EQ(g->GetItemText(1, 1).toStdString(), "Beleg Müller-Lüdenscheidt");
    EXPECT_EQ(g->GetItemText(2, 0).toStdString(), "Zürich.tif");
}

TEST(CAnlageAuswahlDlg, ListsFileNamesAndDescriptions) {
    Anlagen a = drei();
    // A start value other than -1, so that the reset by the constructor shows.
    int ergebnis = 7;
    CAnlageAuswahlDlg d(a.zeiger.data(), 3, &ergebnis);
    EXPECT_EQ(ergebnis, -1); // set by the construction
    d.OnInitDialog();
    CGridCtrl* g = grid(d);
    ASSERT_NE(g, nullptr);
    // Three attachments and the heading row.
    ASSERT_EQ(g->GetRowCount(), 4);
    const QStringList erwartet[] = {{"Dateiname", "Beschreibung"},
                                    {"00030000.tif", "Laborrechnung"},
                                    {"Beleg 2.TIF", "unbekannte Belegart"},
                                    {"ohne_ordner.pdf", "unbekannte Belegart"}};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ((QStringList{g->GetItemText(r, 0), g->GetItemText(r, 1)}), erwartet[r]) << r;
    // Every file name and description whole in the platform font ("ohne_ordner.pdf" was cut).
    const int rand = 2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1);
    // The margin allowed for is the style's focus frame margin plus one pixel on both sides of the
    // text.
    for (int r = 1; r < 4; ++r) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_LE(g->fontMetrics().horizontalAdvance(g->GetItemText(r, c)) + rand, g->GetColumnWidth(c))
                << r;
        }
    }
    EXPECT_EQ(g->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(g->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST(CAnlageAuswahlDlg, OkNeedsASelection) {
    Anlagen a = drei();
    int ergebnis = 0;
    CAnlageAuswahlDlg d(a.zeiger.data(), 3, &ergebnis);
    oeffne(d);
    // Collects the prompts, so the warning can be checked without a message box waiting for an
    // answer.
    platform::ScriptedPrompts prompts;
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    ASSERT_EQ(prompts.texts(), std::vector<std::string>{"Bitte wählen Sie zuerst eine Anlage aus!"});
    EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::warning);
    EXPECT_EQ(prompts.shown()[0].caption, "tarnovel");
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(ergebnis, -1);

    CGridCtrl* g = grid(d);
    // The third attachment is in grid row 3, which gives index 2 below.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, zelle(g, 3));
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(ergebnis, 2);
    // Still the one warning from before: the second OK raised none.
    EXPECT_EQ(prompts.texts().size(), 1u);
}

TEST(CAnlageAuswahlDlg, DoubleClickOnARowChoosesIt) {
    Anlagen a = drei();
    int ergebnis = 0;
    CAnlageAuswahlDlg d(a.zeiger.data(), 3, &ergebnis);
    oeffne(d);
    CGridCtrl* g = grid(d);
    const QPoint p = zelle(g, 2);
    // A user's double click begins with a single one, so both events are sent. Grid row 2 gives
    // index 1.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(ergebnis, 1);
}

TEST(CAnlageAuswahlDlg, DoubleClickOnTheHeadingNeitherSelectsNorCloses) {
    Anlagen a = drei();
    int ergebnis = 0;
    CAnlageAuswahlDlg d(a.zeiger.data(), 3, &ergebnis);
    oeffne(d);
    QHeaderView* kopf = grid(d)->horizontalHeader();
    // Ten pixels into the first column at half height. The heading has its own viewport, apart
    // from that of the cells.
    const QPoint p(kopf->sectionViewportPosition(0) + 10, kopf->height() / 2);
    QTest::mouseClick(kopf->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(kopf->viewport(), Qt::LeftButton, {}, p);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.GetSelectedIndex(), -1);
    EXPECT_EQ(ergebnis, -1);
}

TEST(CAnlageAuswahlDlg, CancelAfterSelectingLeavesMinusOne) {
    Anlagen a = drei();
    int ergebnis = 0;
    CAnlageAuswahlDlg d(a.zeiger.data(), 3, &ergebnis);
    oeffne(d);
    CGridCtrl* g = grid(d);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, zelle(g, 1));
    // The selection is known inside the dialog, but only OK passes it on.
    EXPECT_EQ(d.GetSelectedIndex(), 0);
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("abbrechen")), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(ergebnis, -1);
}

namespace {

// The lab list of own scans with the hooks through which it opens the two dialogs made public.
struct OffeneListe : CAbrInhaltScanDlg {
    using CAbrInhaltLaborDlg::RunAuswahlDialog;
    using CAbrInhaltLaborDlg::RunBelegDialog;
    using CAbrInhaltScanDlg::CAbrInhaltScanDlg;
};

// Acts on the modal dialog once it is open.
template <class Dialog> void sobaldOffen(std::function<void(Dialog&)> tun, bool* gesehen) {
    // Has to be called before the modal run, which blocks the test; the timer then fires inside
    // the dialog's own event loop.
    QTimer::singleShot(50, [tun, gesehen] {
        if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            *gesehen = true;
            tun(*d);
        } else if (QApplication::activeModalWidget()) {
            // Closing an unexpected dialog lets exec return, so the test fails on gesehen instead
            // of hanging.
            QApplication::activeModalWidget()->close();
        }
    });
}

} // namespace

TEST(CAnlageAuswahlDlg, TheLabListsOpenTheChoiceAndTheAttachmentDialog) {
    TestHives hives("auswahl_wiring");
    CClientApp app;
    // The receipt dialog reads both settings when it opens. With an empty TmpDir it would show an
    // error and close itself.
    EXPECT_TRUE(app.WriteProfileString("RZAnlagen", "TmpDir", (hives.dir / "TmpDir").string()));
    EXPECT_TRUE(app.WriteProfileString("Scanner", "SELECTSOURCE", "FALSE"));
    InstallAttachmentDialogs();
    OffeneListe liste(nullptr, nullptr, false);

    Anlagen a = drei();
    int gewaehlt = 7;
    bool auswahlGesehen = false;
    // Double clicking grid row 2 selects index 1 and accepts in one step.
    sobaldOffen<CAnlageAuswahlDlg>([](CAnlageAuswahlDlg& d) { d.OnGridDoubleClick(2, 0); }, &auswahlGesehen);
    EXPECT_EQ(liste.RunAuswahlDialog(a.zeiger.data(), 3, gewaehlt), QDialog::Accepted);
    EXPECT_TRUE(auswahlGesehen);
    EXPECT_EQ(gewaehlt, 1);

    AnlageRecord record;
    // Mode 2 does not load an image on opening, so this file need not exist.
    record.m_bildPfad = (hives.dir / "00000000.tif").string();
    record.m_beleg = 1;
    bool belegGesehen = false;
    sobaldOffen<CBelegDlg>(
        [](CBelegDlg& d) {
            EXPECT_EQ(d.m_modus, 2);
            d.reject();
        },
        &belegGesehen);
    EXPECT_EQ(liste.RunBelegDialog(record, 2, nullptr), QDialog::Rejected);
    EXPECT_TRUE(belegGesehen);

    // The callbacks are static and would stay in force for later tests in the same process.
    CAbrInhaltLaborDlg::SetBelegDialog({});
    CAbrInhaltLaborDlg::SetAuswahlDialog({});
}
