/*
 * Drives the lab-cost work lists for own scans and for delivered attachments from a generated
 * billing file through to the committed result. The tests write a file into a private folder, load
 * it, open the list with OnInitDialog, edit rows by their key and then call CommitChanges. The
 * fixture replaces the attachment dialog with a callback that logs each call, so edits run without
 * a user. Two tests skip the dialogs and check record matching, keyword parsing, row keys and
 * column widths directly. Amounts are in cents throughout.
 */
#include "client/CAbrInhaltAnlageDlg.h"
#include "client/CAbrInhaltScanDlg.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "client/CGridCtrl.h"
#include "dds/DDSrz2Datei.h"
#include "dds/DDSrz3Datei.h"
#include "model/test_support.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/prompt.h"
#include "platform/tiff_pages.h"
#include "tests/fixtures/dds_file.h"
#include "tests/fixtures/pdf_text.h"

#include <QHeaderView>
#include <QPrinter>
#include <QStyle>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using abrinhalt::RechnungRow;
using fixtures::DdsDatei;
using fixtures::DdsRechnung;
using fixtures::DdsSatz;

namespace {

// One service group of an 0500 record: text and amount in cents.
void gruppe(std::string& body, int g, const std::string& text, long long cents) {
    // A group takes 46 bytes: the text fills the first 29 and the seven-digit amount starts at
    // byte 30. For group 2 that puts the text at offset 92 and the amount at 122.
    fixtures::dds_setze(body, 46 * g, fixtures::dds_pad(text, 29));
    fixtures::dds_setze(body, 46 * g + 30, fixtures::dds_num(cents, 7));
}

// 0500 records holding the items (text, cents), four to a record.
std::vector<DdsSatz> labor(const std::vector<std::pair<std::string, long long>>& items) {
    // Five items give two records, the second holding a single group. An empty list gives no
    // record at all, which makes an invoice without lab costs.
    std::vector<DdsSatz> saetze;
    for (std::size_t i = 0; i < items.size(); i += 4) {
        std::string body;
        for (std::size_t g = 0; g < 4 && i + g < items.size(); ++g)
            gruppe(body, static_cast<int>(g), items[i + g].first, items[i + g].second);
        saetze.emplace_back("0500", body);
    }
    return saetze;
}

void schreibe_tiff(const std::string& pfad) {
    // The smallest image that serves: 4 by 4 pixels with one grey byte each, so the pixel buffer
    // must hold exactly 16 bytes.
    platform::PageImage p;
    p.width = 4;
    p.height = 4;
    p.format = platform::PixelFormat::gray8;
    p.pixels.assign(16, 128);
    platform::tiff_write_pages(pfad, {p});
}

// Settings, a private work folder and a scripted attachment dialog for one test.
struct Labor : ::testing::Test {
    // The test name goes into the folder name, so tests do not share settings or files. The hives
    // come first because the private temp folder is placed inside their directory.
    void SetUp() override {
        const std::string name =
            std::string("labor_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        hives = std::make_unique<TestHives>(name);
        app = std::make_unique<CClientApp>();
        temp = std::make_unique<test_support::PrivateTemp>(hives->dir / "run");
        // The dialog hook is static and the lambda holds this fixture. It logs mode, image path
        // and number of labs before answering, with -1 standing for a null lab list, so a test can
        // tell "no list" from "empty list".
        CAbrInhaltLaborDlg::SetBelegDialog(
            [this](AnlageRecord& r, int mode, const CAbrInhaltDlg::PartnerLabore* l, QWidget*) {
                modes.push_back(mode);
                gesehen.push_back(r.m_bildPfad);
                laborAnzahl.push_back(l ? static_cast<int>(l->size()) : -1);
                // With no script set the dialog acts as cancelled, so a test can open an edit just
                // to see what the dialog was given.
                return beleg ? beleg(r) : QDialog::Rejected;
            });
    }
    void TearDown() override {
        // Both hooks outlive the test. Left in place, they would call into a destroyed fixture or
        // into locals of a finished test.
        CAbrInhaltLaborDlg::SetBelegDialog({});
        CAbrInhaltLaborDlg::SetAuswahlDialog({});
    }
    // A second call with the same name replaces the file, which the tests that loop over several
    // variants rely on.
    fs::path ablegen(const std::string& name, const std::string& bytes) {
        platform::write_file_atomic(hives->dir / name, bytes);
        return hives->dir / name;
    }
    static int spalte(const CAbrInhaltDlg& d, int logisch) {
        // Tests name columns by their logical constant, and this maps it to the grid position, so
        // they do not depend on the order in which the columns are shown.
        return d.m_spalten[static_cast<std::size_t>(logisch)].m_gridSpalte;
    }
    static std::string text(const CAbrInhaltDlg& d, int row, int logisch) {
        return d.m_grid->GetItemText(row, spalte(d, logisch)).toStdString();
    }

    // Members are destroyed in reverse order: the temp folder goes first, then the application,
    // and the hives they were set up on go last.
    std::unique_ptr<TestHives> hives;
    std::unique_ptr<CClientApp> app;
    std::unique_ptr<test_support::PrivateTemp> temp;
    std::function<int(AnlageRecord&)> beleg;
    std::vector<int> modes, laborAnzahl;
    std::vector<std::string> gesehen;
    const CAbrInhaltDlg::PartnerLabore labore = {{"654321", "Partnerlabor Bern"}};
};

// Invoice 0 with two external and one own-lab item, invoice 1 without lab costs.
DdsDatei scan_datei() {
    DdsDatei f;
    f.iface = "02";
    f.rechnungen = {DdsRechnung{"R000000001", 5000}, DdsRechnung{"R000000002", 700}};
    f.rechnungen[0].saetze = labor({{"Fremdlabor", 1500}, {"Dentallabor", 2000}, {"Praxislabor", 250}});
    return f;
}

TEST_F(Labor, ScanListHasOneRowPerLabItemWithItsStates) {
    // "A" lists own-lab items too. Without this setting the scan list falls back to "F" and the
    // third item would be missing from the rows below.
    EXPECT_TRUE(app->WriteProfileString("RZAnlagen", "LaborLeistungenTyp", "A"));
    DDSrz2Datei datei(ablegen("RZ0001.001", scan_datei().bytes()).string(), 1, 0, 0);
    ASSERT_TRUE(datei.LoadAll());
    CAbrInhaltScanDlg dlg(&datei, &labore, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    CGridCtrl& g = *dlg.m_grid;

    ASSERT_EQ(g.GetRowCount(), 6); // heading, three items, the invoice without items, total
    // An item key is the invoice index and the item index, four digits each. 9999 as the item
    // index marks the row of an invoice that has no items.
    const char* keys[] = {"0000/0000", "0000/0001", "0000/0002", "0001/9999", "6"};
    const char* betraege[] = {"15,00", "20,00", "2,50", "", ""};
    const char* leistung[] = {"Fremdlabor", "Fremdlabor", "Eigenlabor", "", ""};
    for (int z = 1; z <= 5; ++z) {
        SCOPED_TRACE(z);
        EXPECT_EQ(text(dlg, z, abrinhalt::SPALTE_ID), keys[z - 1]);
        EXPECT_EQ(text(dlg, z, abrinhalt::SPALTE_LABORBETRAG), betraege[z - 1]);
        EXPECT_EQ(text(dlg, z, abrinhalt::SPALTE_LABORLEISTUNG), leistung[z - 1]);
        // Only rows 1 to 3 are items. Row 4 has nothing to edit and row 5 is the total, so neither
        // may offer a button.
        EXPECT_EQ(g.IsButtonCell(z, spalte(dlg, abrinhalt::SPALTE_BUTTON)), z <= 3);
    }
    // Only the first item row carries the invoice's texts.
    EXPECT_EQ(text(dlg, 1, abrinhalt::SPALTE_RECHNUNGSNR), "R000000001");
    EXPECT_EQ(text(dlg, 2, abrinhalt::SPALTE_RECHNUNGSNR), "");
    EXPECT_EQ(text(dlg, 4, abrinhalt::SPALTE_RECHNUNGSNR), "R000000002");
    EXPECT_EQ(text(dlg, 5, abrinhalt::SPALTE_EMPFAENGER), "2 Rechnungen");
    // New items: undecided receipt; partner billing undecided for external labs, none for the own lab.
    const int anlage = spalte(dlg, abrinhalt::SPALTE_ANLAGE),
              partner = spalte(dlg, abrinhalt::SPALTE_PARTNER);
    EXPECT_EQ(g.GetItemImage(1, anlage), abrinhalt::STATE_OFFEN);
    EXPECT_EQ(g.GetTipText(1, anlage).toStdString(),
              "Zu dieser Rechnung wurde noch keine Entscheidung getroffen!");
    EXPECT_EQ(g.GetItemImage(1, partner), abrinhalt::STATE_OFFEN);
    EXPECT_EQ(g.GetItemImage(3, partner), abrinhalt::STATE_KEINS);
    EXPECT_EQ(g.GetItemImage(4, anlage), -1);
    EXPECT_EQ(g.GetItemImage(0, anlage), abrinhalt::STATE_ANLAGE);
    EXPECT_GT(g.GetColumnWidth(spalte(dlg, abrinhalt::SPALTE_LABORLEISTUNG)), 0);

    // In check mode DoModal answers without waiting for a user. The result is 0 here because the
    // receipts are still undecided.
    CAbrInhaltScanDlg pruef(&datei, &labore, true);
    EXPECT_EQ(pruef.DoModal(), 0);
}

TEST_F(Labor, EveryHeadingAndValueIsWholeInThePlatformFont) {
    // The widths of the column tables are pixels of a smaller font: taken as they are, "Rech.
    // Betrag*" and the ten characters of an invoice number were cut.
    ASSERT_TRUE(app->WriteProfileString("RZAnlagen", "LaborLeistungenTyp", "A"));
    // The extra text turns on the asterisk in the amount heading, which gives the longer title
    // that has to fit.
    ASSERT_TRUE(app->WriteProfileString("Abrechnungsversand", "BetragErgText", "inkl. MwSt"));
    DDSrz2Datei datei(ablegen("RZ0001.001", scan_datei().bytes()).string(), 1, 0, 0);
    ASSERT_TRUE(datei.LoadAll());
    CAbrInhaltScanDlg dlg(&datei, &labore, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    const CGridCtrl& g = *dlg.m_grid;
    const QFontMetrics kopf(g.horizontalHeader()->font()), zellen(g.font());
    // Qt draws a margin on both sides of a heading and indents cell text by the focus frame margin
    // plus one pixel on each side. Comparing the bare text width would let a cut-off text pass.
    const int kopfRand = 2 * g.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, g.horizontalHeader());
    const int zellRand = 2 * (g.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &g) + 1);
    int sichtbar = 0;
    for (int c = 0; c < g.columnCount(); ++c) {
        if (g.isColumnHidden(c))
            continue;
        ++sichtbar;
        const int w = g.columnWidth(c);
        const QString titel = g.horizontalHeaderItem(c)->text();
        EXPECT_LE(kopf.horizontalAdvance(titel) + kopfRand, w) << titel.toStdString();
        for (int r = 0; r < g.rowCount(); ++r) {
            if (const QTableWidgetItem* it = g.item(r, c)) {
                EXPECT_LE(zellen.horizontalAdvance(it->text()) + zellRand, w) << it->text().toStdString();
            }
        }
    }
    EXPECT_EQ(sichtbar, 10); // with partner labs and lab letter "A" only the key column is hidden
    EXPECT_EQ(g.horizontalHeaderItem(spalte(dlg, abrinhalt::SPALTE_BETRAG))->text(), "Rech. Betrag*");
}

TEST_F(Labor, NamesReadAsThePracticeWroteThemInListPrintoutAndAttachmentDialog) {
    const std::string erster = "Müller-Lüdenscheidt", zweiter = "Zürich", dritter = "Genève";
    // The letters in the DOS code pages (850 and 437 agree on them) and in Windows-1252.
    auto imZeichensatz = [](const std::string& utf8, const std::string& zs) {
        // Only ü and è occur outside ASCII in these names, so two replacements are enough: 0xFC
        // becomes 0x81 and 0xE8 becomes 0x8A. A further accented letter in a name would need its
        // own mapping here.
        std::string t = platform::utf8_to_cp1252(utf8);
        if (zs != "ANSI")
            for (char& c : t)
                c = c == '\xfc' ? '\x81' : c == '\xe8' ? '\x8a' : c;
        return t;
    };
    for (const std::string zs : {"C850", "C437", "ANSI"}) {
        SCOPED_TRACE(zs);
        DdsDatei f = scan_datei();
        f.zeichensatz = zs;
        std::string kopf, patient;
        // Each name part has a field of 40 bytes, the first at offset 0 and the second at 40. The
        // list joins the two with a comma, giving "Genève, Lea" for the patient.
        fixtures::dds_setze(kopf, 0, fixtures::dds_pad(imZeichensatz(erster, zs), 40));
        fixtures::dds_setze(kopf, 40, fixtures::dds_pad(imZeichensatz(zweiter, zs), 40));
        fixtures::dds_setze(patient, 0, fixtures::dds_pad(imZeichensatz(dritter, zs), 40));
        fixtures::dds_setze(patient, 40, fixtures::dds_pad("Lea", 40));
        f.rechnungen[0].body0100 = kopf;
        f.rechnungen[0].body0110 = patient;
        DDSrz2Datei datei(ablegen("RZ0001.001", f.bytes()).string(), 1, 0, 0);
        ASSERT_TRUE(datei.LoadAll());
        CAbrInhaltScanDlg dlg(&datei, &labore, false);
        ASSERT_TRUE(dlg.OnInitDialog());
        EXPECT_EQ(text(dlg, 1, abrinhalt::SPALTE_EMPFAENGER), erster + ", " + zweiter);
        EXPECT_EQ(text(dlg, 1, abrinhalt::SPALTE_PATIENT), dritter + ", Lea");

        const fs::path pdf = hives->dir / ("liste_" + zs + ".pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        ASSERT_TRUE(dlg.m_grid->PrintGridTo(printer, QStringLiteral("Liste"), QString()));
        // The text is read back from the finished PDF, so the check covers the printed output and
        // not just the strings held in the grid.
        const QString gedruckt = pdftext::Lesen(QString::fromStdString(pdf.string()));
        for (const std::string& name : {erster, zweiter, dritter})
            EXPECT_TRUE(gedruckt.contains(QString::fromStdString(name))) << name << "\n"
                                                                         << gedruckt.toStdString();
        // U+FFFD is the replacement character. Finding it would mean that a byte was decoded with
        // the wrong character set.
        EXPECT_FALSE(gedruckt.contains(QChar(0xFFFD))) << gedruckt.toStdString();

        // The attachment dialog names the patient as the list does.
        std::string gezeigt;
        // The callback refers to a local of this loop round, so it has to be cleared before the
        // round ends.
        beleg = [&](AnlageRecord& r) {
            gezeigt = r.m_patient;
            return QDialog::Rejected;
        };
        dlg.OnEditButton("0000/0000");
        beleg = nullptr;
        EXPECT_EQ(gezeigt, dritter + ", Lea");
    }
}

TEST_F(Labor, StrictCheckOffMakesEveryInvoiceEditableButARowWithoutItemsGetsNoButton) {
    // Turning the strict check off makes the second invoice editable although it has no lab items.
    // The button still depends on there being an item in the row.
    EXPECT_TRUE(app->WriteProfileString("RZAnlagen", "StrictCheck", "0"));
    DDSrz2Datei datei(ablegen("RZ0001.001", scan_datei().bytes()).string(), 1, 0, 0);
    ASSERT_TRUE(datei.LoadAll());
    CAbrInhaltScanDlg dlg(&datei, &labore, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_TRUE(dlg.m_rows[1].m_editierbar);
    EXPECT_EQ(text(dlg, 3, abrinhalt::SPALTE_ID), "0001/9999"); // 'F': the own-lab item is not listed
    // With the own-lab item left out, rows 1 and 2 hold the two external items and the second
    // invoice moves up to row 3.
    EXPECT_FALSE(dlg.m_grid->IsButtonCell(3, spalte(dlg, abrinhalt::SPALTE_BUTTON)));
    EXPECT_EQ(dlg.m_grid->GetColumnWidth(spalte(dlg, abrinhalt::SPALTE_LABORLEISTUNG)), 0);
}

TEST_F(Labor, EditThenOkWritesSideFilesAndRegistersTheScan) {
    DDSrz2Datei datei(ablegen("RZ0001.001", scan_datei().bytes()).string(), 1, 0, 0);
    ASSERT_TRUE(datei.LoadAll());
    CAbrInhaltScanDlg dlg(&datei, &labore, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    const std::string dir = datei.GetAnlagenDir();
    const int anlage = spalte(dlg, abrinhalt::SPALTE_ANLAGE),
              partner = spalte(dlg, abrinhalt::SPALTE_PARTNER);

    // Cancel restores the record, whatever the dialog did to it.
    beleg = [](AnlageRecord& r) {
        // Rejecting after changing the record shows that the edit works on the live record and has
        // to put the old values back, including the image path it assigned before opening the
        // dialog.
        r.m_beleg = 0;
        r.m_laborVertragsNr = "999999";
        return QDialog::Rejected;
    };
    dlg.OnEditButton("0000/0001");
    EXPECT_EQ(dlg.m_rows[0].m_anlagen[1].m_beleg, 1);
    EXPECT_EQ(dlg.m_rows[0].m_anlagen[1].m_bildPfad, "");
    EXPECT_EQ(dlg.m_grid->GetItemImage(2, anlage), abrinhalt::STATE_OFFEN);

    beleg = [](AnlageRecord& r) {
        // Stands in for the scanner: the image is written to the path the list has chosen, and
        // that path is kept once the dialog is accepted.
        schreibe_tiff(r.m_bildPfad);
        r.m_laborVertragsNr = "654321";
        r.m_laborRechnungsNr = "L-1";
        return QDialog::Accepted;
    };
    dlg.OnEditButton("0000/0000");
    // Both edits count as new scans. The cancelled one left no path behind, and the first item had
    // none to begin with.
    ASSERT_EQ(modes, (std::vector<int>{2, 2}));
    // The file name is made of the invoice index and the item index, four digits each, so item 0
    // of invoice 0 becomes 00000000.tif.
    EXPECT_EQ(gesehen[1], dir + "00000000.tif");
    // An external item is offered the one partner lab of the fixture.
    EXPECT_EQ(laborAnzahl[1], 1);
    EXPECT_EQ(dlg.m_grid->GetItemImage(1, anlage), abrinhalt::STATE_ANLAGE_OK);
    EXPECT_EQ(dlg.m_grid->GetItemImage(1, partner), abrinhalt::STATE_PARTNER_OK);
    EXPECT_FALSE(dlg.IsComplete()); // the second item still lacks its receipt

    // Nothing reached the disk or the file before OK.
    EXPECT_FALSE(fs::exists(dir + "00000000.ini"));
    // The image itself is already there, but neither its side INI nor an attachment in the billing
    // file may exist until the commit.
    EXPECT_EQ(datei.m_pAnlage, nullptr);
    ASSERT_TRUE(dlg.CommitChanges());
    const std::string ini = dir + "00000000.ini";
    EXPECT_EQ(platform::ini_get_string(ini, "RZRECHNUNG", "Rechnungsindex", ""), "0");
    // The amount is stored as text: 1500 cents become "15,00 EUR".
    EXPECT_EQ(platform::ini_get_string(ini, "RZRECHNUNG", "Laborbetrag", ""), "15,00 EUR");
    EXPECT_EQ(platform::ini_get_string(ini, "DATA", "tarnovel-Kundennummer", ""), "654321");
    EXPECT_FALSE(fs::exists(dir + "00000001.ini")); // no image, no side file
    // Two items are listed for the invoice, but only the one with an image becomes an attachment.
    ASSERT_EQ(datei.GetDDSRechnung(0)->m_anzahlAnlagen, 1);
    EXPECT_EQ(datei.GetDDSRechnung(0)->m_pAnlagen[0]->m_pfad, dir + "00000000.tif");

    // Opened again, the scan is found by its amount and its side INI.
    CAbrInhaltScanDlg wieder(&datei, &labore, false);
    ASSERT_TRUE(wieder.OnInitDialog());
    EXPECT_EQ(wieder.m_rows[0].m_anlagen[0].m_bildPfad, dir + "00000000.tif");
    EXPECT_EQ(wieder.m_rows[0].m_anlagen[0].m_laborVertragsNr, "654321");
    beleg = nullptr;
    // The record now has both a receipt and a path, so the dialog opens on the existing image
    // instead of assigning a new name.
    wieder.OnEditButton("0000/0000");
    EXPECT_EQ(modes.back(), 1); // an earlier scan
}

TEST_F(Labor, MoreThanTwentyFiveItemsAreListedAndAnOverflowKeepsTheListOpen) {
    // The 28 items fill seven records of four. Each has its own amount, from 100 to 2800 cents, so
    // no two can be confused when matching by amount.
    std::vector<std::pair<std::string, long long>> items;
    for (int i = 1; i <= 28; ++i)
        items.emplace_back("Fremdlabor", 100 * i);
    // The overflow is tried with the crowded invoice as the last one in the file and with another
    // invoice following it.
    for (int rechnungen : {1, 2}) {
        SCOPED_TRACE(rechnungen);
        DdsDatei f;
        f.iface = "02";
        f.rechnungen.resize(static_cast<std::size_t>(rechnungen));
        f.rechnungen[0].saetze = labor(items);
        if (rechnungen == 2)
            f.rechnungen[1].sys = "R000000002";
        DDSrz2Datei datei(ablegen("RZ0001.001", f.bytes()).string(), 1, 0, 0);
        ASSERT_TRUE(datei.LoadAll());
        CAbrInhaltScanDlg dlg(&datei, &labore, false);
        ASSERT_TRUE(dlg.OnInitDialog());
        ASSERT_EQ(dlg.m_rows[0].m_anlagen.size(), 28u);
        EXPECT_EQ(text(dlg, 28, abrinhalt::SPALTE_ID), "0000/0027");
        for (std::size_t k = 0; k < 28; ++k) {
            AnlageRecord& r = dlg.m_rows[0].m_anlagen[k];
            // For invoice 0 the item number padded to eight digits equals the name an edit would
            // assign: item 27 gives 00000027.tif.
            r.m_bildPfad = datei.GetAnlagenDir() + fixtures::dds_num(static_cast<long long>(k), 8) + ".tif";
            schreibe_tiff(r.m_bildPfad);
        }
        platform::ScriptedPrompts prompts;
        // The failure must come back as false with exactly one message, so that the user stays in
        // the list and does not lose the edits.
        EXPECT_FALSE(dlg.CommitChanges());
        ASSERT_EQ(prompts.texts().size(), 1u);
        // rfind with start position 0 finds only a match at the very beginning, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(prompts.texts()[0].rfind("CQuzException:(-1):", 0), 0u) << prompts.texts()[0];
    }
}

TEST(LaborListe, OneAttachmentIsMatchedToOneItemAtMost) {
    const fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "labor_zuordnung";
    // Leftovers of an earlier run could include the side INIs written further down, which would
    // change the first matching.
    fs::remove_all(d);
    fs::create_directories(d);
    DDSrzRechnung r(0, 1, 0, "R000000001", 0, {}, 1, nullptr);
    CAnlage a, b;
    // Both attachments and all three items have the same amount, so the amount alone cannot
    // separate them. Each attachment must be used up once it is matched, in order, and the third
    // item stays empty.
    a.m_laborBetrag = b.m_laborBetrag = 1500;
    a.m_pfad = (d / "a.tif").string();
    b.m_pfad = (d / "b.tif").string();
    r.AddAnlage(&a);
    r.AddAnlage(&b);
    RechnungRow row;
    row.m_index = 0;
    row.m_patient = "Muster, Anna";
    const std::vector<LabItem> items = {{1500, 'F'}, {1500, 'F'}, {1500, 'F'}};

    // No image file was created in the folder, so the match rests on the attachment data and not
    // on a file being there.
    const std::vector<AnlageRecord> scan = abrinhalt::BuildScanRecords(r, row, items, d.string() + "/");
    ASSERT_EQ(scan.size(), 3u);
    EXPECT_EQ(scan[0].m_bildPfad, a.m_pfad);
    EXPECT_EQ(scan[1].m_bildPfad, b.m_pfad);
    EXPECT_EQ(scan[2].m_bildPfad, "");
    EXPECT_EQ(scan[2].m_partner, 1); // undecided
    EXPECT_EQ(scan[0].m_patient, "Muster, Anna");

    // Delivered: only the attachment with a side INI of this program counts, and only once.
    a.m_iniPfad = (d / "a.ini").string();
    b.m_iniPfad = (d / "b.ini").string();
    // The creator entry decides: a.ini names this program and is accepted, while b.ini names
    // another one and its attachment is passed over despite the fitting amount.
    platform::write_file_atomic(a.m_iniPfad, "[GENERAL]\r\nErsteller=trnvl_cl\r\n[RZRECHNUNG]\r\nBeleg=1\r\n"
                                             "[DATA]\r\nPartnerabrechnung=0\r\n");
    platform::write_file_atomic(b.m_iniPfad, "[GENERAL]\r\nErsteller=Praxis\r\n");
    const std::vector<AnlageRecord> geliefert = abrinhalt::BuildAnlageRecords(r, row, items);
    // There is still one record per item. Those without a match keep an empty path and the
    // undecided partner state 1, while the first takes its 0 from the INI.
    ASSERT_EQ(geliefert.size(), 3u);
    EXPECT_EQ(geliefert[0].m_bildPfad, a.m_pfad);
    EXPECT_EQ(geliefert[0].m_partner, 0);
    EXPECT_EQ(geliefert[1].m_bildPfad, "");
    EXPECT_EQ(geliefert[1].m_partner, 1);
}

TEST(LaborListe, KeywordsKeysAndColumns) {
    // Keywords are lowercased and lose blanks and punctuation, so "Dental.Labor/X" becomes
    // "dentallaborx". The trailing semicolon adds no further entry.
    EXPECT_EQ(abrinhalt::ParseKeywordList("Fremd-Labor; Dental.Labor/X;"),
              (std::vector<std::string>{"fremdlabor", "dentallaborx"}));
    EXPECT_EQ(abrinhalt::ParseKeywordList(""), (std::vector<std::string>{""}));
    int a = 0, b = 0;
    // Building a key and splitting it again must return the same pair, because an edit finds its
    // invoice and item through the key of the row.
    ASSERT_TRUE(abrinhalt::SplitLaborKey(abrinhalt::LaborKey(37, 2), a, b));
    EXPECT_EQ(abrinhalt::LaborKey(37, 2), "0037/0002");
    EXPECT_EQ(a, 37);
    EXPECT_EQ(b, 2);

    // The numbers are column widths, and 0 hides a column. The partner column needs partner labs,
    // the service column needs own-lab items in the list, and foreign side files hide all five
    // columns.
    const struct {
        const char* name;
        abrinhalt::Spalten s;
        int anlage, partner, button, laborbetrag, leistung;
    } faelle[] = {
        {"scan, partner labs, own lab shown", abrinhalt::ScanSpalten(true, 'A', ""), 23, 23, 80, 70, 75},
        {"scan, no partner labs, external only", abrinhalt::ScanSpalten(false, 'F', ""), 23, 0, 80, 70, 0},
        {"delivered, partner labs", abrinhalt::AnlageSpalten(true, false, ""), 0, 23, 80, 70, 0},
        {"delivered, foreign side files", abrinhalt::AnlageSpalten(true, true, ""), 0, 0, 0, 0, 0},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Hidden columns still count, so the logical column numbers stay the same in each of these
        // cases.
        EXPECT_EQ(f.s.m_anzahl, 11);
        EXPECT_EQ(f.s.m_defs[abrinhalt::SPALTE_ANLAGE].m_breite, f.anlage);
        EXPECT_EQ(f.s.m_defs[abrinhalt::SPALTE_PARTNER].m_breite, f.partner);
        EXPECT_EQ(f.s.m_defs[abrinhalt::SPALTE_BUTTON].m_breite, f.button);
        EXPECT_EQ(f.s.m_defs[abrinhalt::SPALTE_LABORBETRAG].m_breite, f.laborbetrag);
        EXPECT_EQ(f.s.m_defs[abrinhalt::SPALTE_LABORLEISTUNG].m_breite, f.leistung);
    }
    EXPECT_EQ(abrinhalt::ScanSpalten(true, 'F', "inkl. MwSt.").m_fussnote, "* inkl. MwSt.");
}

TEST_F(Labor, DeliveredListWorksOnACopyAndRecordsTheSideIni) {
    DdsDatei f;
    f.rechnungen = {DdsRechnung{"R000000001", 5000}};
    f.rechnungen[0].saetze = labor({{"Fremdlabor", 1500}});
    // An 0850 record names an attachment: a five-digit number, a file name of 12 characters and a
    // text of 22.
    f.rechnungen[0].saetze.emplace_back("0850", fixtures::dds_num(1, 5) + fixtures::dds_pad("a.tif", 12) +
                                                    fixtures::dds_pad("Beleg", 22));
    f.rechnungen[0].saetze.emplace_back("0850", fixtures::dds_num(2, 5) + fixtures::dds_pad("b.tif", 12) +
                                                    fixtures::dds_pad("Beleg", 22));
    const std::string tif = [&] {
        schreibe_tiff((hives->dir / "gen.tif").string());
        return platform::read_file(hives->dir / "gen.tif");
    }();
    const std::string c =
        fixtures::dds_container("00123456", "03", f.bytes(), {{"a.tif", tif}, {"b.tif", tif}});
    DDSrz3Datei datei(ablegen("~M123456.234.DDSRZ10", c).string(), 1, 0);
    ASSERT_TRUE(datei.LoadAll());
    // The second image lies where the practice software keeps it.
    const fs::path praxis = hives->dir / "praxis";
    fs::create_directories(praxis);
    fs::copy_file(datei.GetAnlageDatei(datei.m_pAnlage[1]), praxis / "B.tif");
    datei.m_pAnlage[1].m_pfad = (praxis / "B.tif").string();
    datei.m_pAnlage[1].m_dateiName.clear(); // no longer the unpacked copy
    // The first image is taken where the container was unpacked, by the name the list shows.
    EXPECT_EQ(datei.m_pAnlage[0].m_pfad, "a.tif");
    // The invoice is given pointers into the attachment array of the file. Their order sets the
    // index that the choice dialog returns: 0 is a.tif and 1 is B.tif.
    DDSrzRechnung* r = datei.GetDDSRechnung(0);
    r->AddAnlage(&datei.m_pAnlage[0]);
    r->AddAnlage(&datei.m_pAnlage[1]);

    CAbrInhaltAnlageDlg dlg(&datei, &labore, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_FALSE(dlg.m_fremdeSeitendateien);
    EXPECT_EQ(CAbrInhaltAnlageDlg(&datei, &labore, true).DoModal(), 0);

    // Several attachments: the choice comes first; Cancel there stops the edit.
    int auswahlAntwort = QDialog::Rejected;
    CAbrInhaltLaborDlg::SetAuswahlDialog([&](CAnlage* const*, int anzahl, int& gewaehlt, QWidget*) {
        EXPECT_EQ(anzahl, 2);
        gewaehlt = 1;
        return auswahlAntwort;
    });
    dlg.OnEditButton("0000/0000");
    // An empty log proves that the attachment dialog was not opened after the choice was
    // cancelled.
    EXPECT_TRUE(modes.empty());
    auswahlAntwort = QDialog::Accepted;
    beleg = [](AnlageRecord& rec) {
        // Partner state 1 together with a lab contract number counts as decided, which is why the
        // list is complete after this edit.
        rec.m_partner = 1;
        rec.m_laborVertragsNr = "654321";
        // Overwriting the image shows which file the dialog was given. If it were the delivered
        // one, the comparison with its earlier content would fail.
        platform::write_file_atomic(rec.m_bildPfad, "vom Dialog geschrieben");
        return QDialog::Accepted;
    };
    const std::string vorher = platform::read_file(praxis / "B.tif");
    dlg.OnEditButton("0000/0000");
    ASSERT_EQ(modes, (std::vector<int>{0}));
    // The attachment folder ends in a separator, and parent_path strips it. Both sides then name
    // the same folder.
    EXPECT_EQ(fs::path(gesehen[0]).parent_path(), fs::path(datei.GetAnlagenDir()).parent_path());
    EXPECT_EQ(platform::read_file(praxis / "B.tif"), vorher); // the delivered file is untouched
    EXPECT_FALSE(fs::exists(gesehen[0]));                     // the working copy ends with the edit
    // After the edit the record must point at the delivered image again, since the working copy is
    // gone.
    EXPECT_EQ(dlg.m_rows[0].m_anlagen[0].m_bildPfad, (praxis / "B.tif").string());
    EXPECT_TRUE(dlg.IsComplete());

    ASSERT_TRUE(dlg.CommitChanges());
    // The INI takes the base name of the chosen image but lies in the attachment folder. The
    // attachment that was not chosen gets none.
    EXPECT_EQ(datei.m_pAnlage[1].m_iniPfad, datei.GetAnlagenDir() + "B.ini");
    EXPECT_EQ(datei.m_pAnlage[0].m_iniPfad, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(praxis), fs::directory_iterator{}), 1); // no INI beside it
}

TEST_F(Labor, DeliveredListWithForeignSideFilesIsCompleteAndShowsNoEdits) {
    DdsDatei f;
    f.rechnungen = {DdsRechnung{"R000000001", 5000}};
    f.rechnungen[0].saetze = labor({{"Fremdlabor", 1500}});
    DDSrz3Datei datei(ablegen("RZ0001.001", f.bytes()).string(), 1, 0);
    ASSERT_TRUE(datei.LoadAll());
    // The attachment slot has to exist before m_pAnlage[0] can be filled.
    datei.SetAnlagenAnzahl(1);
    const fs::path bild = ablegen("beleg.tif", "tif");
    // A creator other than this program makes the side file a foreign one, and that switches the
    // whole list to display only.
    ablegen("beleg.ini", "[GENERAL]\r\nErsteller=Praxisprogramm\r\n");
    datei.m_pAnlage[0].m_pfad = bild.string();
    ASSERT_TRUE(datei.SetAnlageIni(&datei.m_pAnlage[0], (hives->dir / "beleg.ini").string()));
    datei.GetDDSRechnung(0)->AddAnlage(&datei.m_pAnlage[0]);

    CAbrInhaltAnlageDlg dlg(&datei, &labore, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_TRUE(dlg.m_fremdeSeitendateien);
    // The file does contain a lab item, but no record is built for it, so the invoice gets the
    // 9999 key of a row without items.
    EXPECT_TRUE(dlg.m_rows[0].m_anlagen.empty());
    EXPECT_EQ(text(dlg, 1, abrinhalt::SPALTE_ID), "0000/9999");
    EXPECT_FALSE(dlg.m_grid->IsButtonCell(1, spalte(dlg, abrinhalt::SPALTE_BUTTON)));
    for (int l : {abrinhalt::SPALTE_PARTNER, abrinhalt::SPALTE_BUTTON, abrinhalt::SPALTE_LABORBETRAG,
                  abrinhalt::SPALTE_LABORLEISTUNG, abrinhalt::SPALTE_ANLAGE})
        EXPECT_EQ(dlg.m_grid->GetColumnWidth(spalte(dlg, l)), 0) << l;
    // Nothing is left to decide, so check mode answers 1 where an open list answers 0.
    EXPECT_EQ(CAbrInhaltAnlageDlg(&datei, &labore, true).DoModal(), 1);

    // Without any attachment at the invoice an edit is refused with the service line.
    DDSrz3Datei ohne(ablegen("RZ0002.001", f.bytes()).string(), 1, 0);
    ASSERT_TRUE(ohne.LoadAll());
    CAbrInhaltAnlageDlg leer(&ohne, &labore, false);
    ASSERT_TRUE(leer.OnInitDialog());
    platform::ScriptedPrompts prompts;
    // The key names a real lab item. The edit stops because the invoice has no attachment to
    // choose from.
    leer.OnEditButton("0000/0000");
    ASSERT_EQ(prompts.texts().size(), 1u);
    EXPECT_EQ(prompts.texts()[0].rfind("Die Rechnung kann nicht bearbeitet und versendet werden,\nweil keine "
                                       "Anlage vorhanden ist!",
                                       0),
              0u);
    EXPECT_TRUE(modes.empty());
}

} // namespace
