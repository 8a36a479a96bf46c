/*
 * Writes small billing files to a scratch directory, loads them through the real file classes and
 * compares what the plain list shows with literal texts. The dialogs are initialised directly
 * instead of being run, because a modal loop would wait for a user; only the check mode test goes
 * through DoModal. Printing goes to a PDF whose text is read back. The cases cover three file
 * formats, the silent check mode, and names in different character sets.
 */
#include "client/CAbrInhaltEinfachDlg.h"

#include "client/CGridCtrl.h"
#include "dds/DDSrz3Datei.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "model/test_support.h"
#include "platform/codepage.h"
#include "qvl_pad/CPADDatei.h"
#include "qvl_pad/QVLrzDatei.h"
#include "tests/fixtures/dds_file.h"
#include "tests/fixtures/pad_file.h"
#include "tests/fixtures/pdf_text.h"
#include "tests/fixtures/qvl_file.h"

#include <QLabel>
#include <QPrinter>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fs = std::filesystem;
using fixtures::qvl::txt;

namespace {

// Google Test has a current test only while one is running, so the file builders below must be
// called from inside a test body. The name keeps the scratch directories of different tests apart.
std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A QVL file of two invoices: the first with a patient record 0250, the second without.
std::unique_ptr<QVLrzDatei> qvlDatei() {
    // The checks sit behind a global accessor, so they are emptied before loading to keep entries
    // of an earlier test out of this one.
    GetZiffernChecks().Clear();
    fixtures::qvl::Datei d;
    fixtures::qvl::Rechnung r1;
    r1.sys = "R00017";
    r1.gruppe = "Kasse Nord";
    r1.text = "P-4711";
    r1.leistungen.push_back({});
    // Amounts are in hundredths: 123456 is listed as 1.234,56.
    r1.leistungen.back().betrag = 123456;
    // The fields follow each other without separators: one digit, a surname of 40, a first name of
    // 40, a town of 15 and an eight-digit date, 104 characters together. A wrong width would shift
    // the fields behind it.
    r1.zusatz.push_back({"250", "1" + txt("Meier", 40) + txt("Anna", 40) + txt("Bern", 15) + "19800101"});
    fixtures::qvl::Rechnung r2;
    r2.sys = "R00018";
    r2.gruppe = "Kasse Sued";
    r2.text = "P-4712";
    // This item keeps the fixture's own amount, listed as 100,00, which brings the total to
    // 1.334,56.
    r2.leistungen.push_back({});
    d.rechnungen = {r1, r2};
    const fs::path dir = test_support::scratch("abrinhalt_qvl_" + testName());
    test_support::write_file(dir / "M12345.001", d.bytes());
    auto datei = std::make_unique<QVLrzDatei>((dir / "M12345.001").string(), 1, false, 0, 0);
    EXPECT_TRUE(datei->LoadAll());
    return datei;
}

std::unique_ptr<DDSrz3Datei> ddsDatei() {
    fixtures::DdsDatei d;
    // 150075 and 25 are listed as 1.500,75 and 0,25. The second one tests an amount below one
    // whole unit, which needs a leading zero; together they make 1.501,00.
    d.rechnungen = {fixtures::DdsRechnung("R000000001", 150075), fixtures::DdsRechnung("R000000002", 25)};
    // Eight characters, so this text fits the ten-character field whole, while the fixture's text
    // in the first invoice arrives cut to "Muster Han".
    d.rechnungen[1].text = "Frei Eva";
    const fs::path dir = test_support::scratch("abrinhalt_dds_" + testName());
    test_support::write_file(dir / "RZ0001.001", d.bytes());
    auto datei = std::make_unique<DDSrz3Datei>((dir / "RZ0001.001").string(), 1, 0);
    EXPECT_TRUE(datei->LoadAll());
    return datei;
}

// A PAD file: recipient from record 0200, patient from 0300 unless that is empty.
std::unique_ptr<CPADDatei> padDatei() {
    GetZiffernChecks().Clear();
    fixtures::pad::Datei d;
    fixtures::pad::Rechnung r1;
    r1.sys = "P00001";
    r1.empfaenger = "Huber, Max, Basel";
    r1.patient = "Huber, Lea";
    r1.leistungen.push_back({});
    // Recipient and patient stay at the fixture's values; the expected list then shows the
    // recipient in both columns.
    fixtures::pad::Rechnung r2;
    r2.sys = "P00002";
    r2.leistungen.push_back({});
    d.rechnungen = {r1, r2};
    const fs::path dir = test_support::scratch("abrinhalt_pad_" + testName());
    test_support::write_file(dir / "PADX.001", d.bytes());
    auto datei =
        std::make_unique<CPADDatei>((dir / "PADX.001").string(), 1, false, false, nullptr, 0.0, 0, 0);
    EXPECT_TRUE(datei->LoadAll());
    return datei;
}

// The grid's rows as texts by grid column, heading row first.
std::vector<QStringList> zeilen(const CGridCtrl& g) {
    std::vector<QStringList> out;
    for (int r = 0; r < g.GetRowCount(); ++r) {
        QStringList z;
        for (int c = 0; c < g.columnCount(); ++c)
            z << g.GetItemText(r, c);
        out.push_back(z);
    }
    return out;
}

// Finds the grid by the object name that the base constructor gives it. The result is null when no
// such child exists, so the list test asserts it before use.
CGridCtrl* grid(CAbrInhaltDlg& dlg) {
    return dlg.findChild<CGridCtrl*>(QStringLiteral("Rechnungen"));
}

TEST(CAbrInhaltEinfachDlg, ListsTheInvoicesOfAQvlAndADdsFile) {
    struct Fall {
        const char* name;
        // A function rather than a finished file: each file is written and loaded only when its
        // own case runs, so a load failure is reported under that case's name.
        std::function<std::unique_ptr<CAbrechnungsDatei>()> datei;
        std::vector<QStringList>
            erwartet; // grid columns: recipient, patient, invoice no., patient no., amount, ID
    };
    // The rows are in grid order. The last cell of each is the hidden ID: the invoice index from
    // 0, and for the total row the invoice count plus one, here 3.
    const Fall faelle[] = {
        {"QVL",
         [] { return std::unique_ptr<CAbrechnungsDatei>(qvlDatei()); },
         {{"Rechnungsempfänger", "Patient", "Rechnungsnr.", "Patientennr.", "Rech. Betrag", "ID"},
          {"Kasse Nord, Name", "Meier, Anna", "R00017", "P-4711", "1.234,56", "0"},
          // Without a patient record the patient is the recipient.
          {"Kasse Sued, Name", "Kasse Sued, Name", "R00018", "P-4712", "100,00", "1"},
          {"2 Rechnungen", "", "", "", "1.334,56", "3"}}},
        // PAD: the recipient is the patient when record 0300 names none; no patient number column.
        {"PAD",
         [] { return std::unique_ptr<CAbrechnungsDatei>(padDatei()); },
         {{"Rechnungsempfänger", "Patient", "Rechnungsnr.", "Patientennr.", "Rech. Betrag", "ID"},
          {"Huber, Max, Basel", "Huber, Lea", "P00001", "", "100,00", "0"},
          {"Muster, Hans, Berlin", "Muster, Hans, Berlin", "P00002", "", "100,00", "1"},
          {"2 Rechnungen", "", "", "", "200,00", "3"}}},
        // A DDS-RZ file has no recipient or patient in the plain list; its invoice text is 10 characters.
        {"DDS-RZ",
         [] { return std::unique_ptr<CAbrechnungsDatei>(ddsDatei()); },
         {{"Rechnungsempfänger", "Patient", "Rechnungsnr.", "Patientennr.", "Rech. Betrag", "ID"},
          {"", "", "R000000001", "Muster Han", "1.500,75", "0"},
          {"", "", "R000000002", "Frei Eva", "0,25", "1"},
          {"2 Rechnungen", "", "", "", "1.501,00", "3"}}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        auto datei = f.datei();
        CAbrInhaltEinfachDlg dlg(datei.get(), nullptr, false);
        // Builds columns, rows and total without showing the window or entering an event loop.
        ASSERT_TRUE(dlg.OnInitDialog());
        CGridCtrl* g = grid(dlg);
        ASSERT_NE(g, nullptr);
        std::vector<QStringList> ist = zeilen(*g);
        // Stops the test on a differing row count, because the loop below indexes the expected
        // rows by the actual ones.
        ASSERT_EQ(ist.size(), f.erwartet.size());
        // Each row is compared as one joined string, so a failure prints the whole row and a value
        // in the wrong column is easy to spot.
        for (std::size_t i = 0; i < ist.size(); ++i)
            EXPECT_EQ(ist[i].join('|').toStdString(), f.erwartet[i].join('|').toStdString()) << "row " << i;
        // The total row is grey in every column; the key column is hidden and keeps its data.
        for (int c = 0; c < g->columnCount(); ++c)
            EXPECT_EQ(g->item(g->rowCount() - 1, c)->background().color(), QColor(192, 192, 192));
        EXPECT_TRUE(g->isColumnHidden(5));
        // Comparing two truth values tests both directions: the patient number column must be
        // hidden for PAD and must be visible for the other two formats.
        EXPECT_EQ(g->GetColumnWidth(3) == 0, datei->m_dateiTyp == DATEITYP_PAD); // hidden for PAD only
        // The heading of the amount column has to share the right alignment of its values.
        EXPECT_EQ(g->item(0, 4)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("fussnote"))->text(), "");
    }
}

TEST(CAbrInhaltEinfachDlg, CheckModeReportsCompleteWithoutShowing) {
    auto datei = qvlDatei();
    CAbrInhaltEinfachDlg dlg(datei.get(), nullptr, true);
    // The result 1 stands for a complete list. The two rows expected below show that the data was
    // really built, and not just reported as complete.
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.m_rows.size(), 2u);
}

TEST(CAbrInhaltEinfachDlg, PrintedListCarriesTitleEveryInvoiceAndTheTotal) {
    auto datei = qvlDatei();
    CAbrInhaltEinfachDlg dlg(datei.get(), nullptr, false);
    ASSERT_TRUE(dlg.OnInitDialog());
    const fs::path pdf = test_support::scratch("abrinhalt_druck") / "liste.pdf";
    // A printer object set to PDF output writes to the given file, so the test needs neither a
    // print dialog nor an installed printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    // Passes the same title and footnote that OnDrucken hands to the grid, so the heading checked
    // below is the one a user gets.
    ASSERT_TRUE(grid(dlg)->PrintGridTo(printer, QString::fromStdString(abrinhalt::DruckTitel(*datei)),
                                       QString::fromStdString(dlg.m_fussnote)));
    const QString text = pdftext::Lesen(QString::fromStdString(pdf.string()));
    EXPECT_TRUE(text.contains("Abrechnungsstapel 7 von Teilnehmer 012345")) << text.toStdString();
    // The texts are taken from both invoices, the total row and the page line. The page line is
    // matched only up to "von", which leaves the number of pages open.
    for (const char* s :
         {"Kasse Nord, Name", "Meier, Anna", "R00018", "1.234,56", "2 Rechnungen", "1.334,56", "Seite 1 von"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
}

// A text of our UTF-8 sources in a file's character set: Windows-1252 for "ANSI", else the DOS
// code page (850 and 437 agree on the letters used here).
std::string imZeichensatz(const std::string& utf8, const std::string& zeichensatz) {
    std::string s = platform::utf8_to_cp1252(utf8);
    // ü moves from FC to 81, è from E8 to 8A and Ü from DC to 9A; every other byte stays as it is.
    // A test name with a different accented letter needs its own pair here, or the file would hold
    // a Windows byte under a DOS label.
    if (zeichensatz != "ANSI")
        for (char& c : s)
            c = c == '\xfc' ? '\x81' : c == '\xe8' ? '\x8a' : c == '\xdc' ? '\x9a' : c;
    return s;
}

TEST(CAbrInhaltEinfachDlg, NamesReadAsThePracticeWroteThemInListAndPrintout) {
    // The names bring ü and è into the recipient, the patient's surname and the first name, so
    // each of these fields is decoded at least once with a letter outside ASCII.
    const std::string erster = "Müller-Lüdenscheidt", zweiter = "Zürich", dritter = "Genève";
    struct Fall {
        const char* format;
        std::string zeichensatz;
    } const faelle[] = {{"QVL", "C850"}, {"QVL", "C437"}, {"QVL", "ANSI"}, {"PAD", "C850"}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::string(f.format) + " " + f.zeichensatz);
        const std::string zs = f.zeichensatz;
        // Format and character set are part of the directory name, so the four cases do not
        // overwrite each other's billing file or PDF.
        const fs::path dir = test_support::scratch("abrinhalt_namen_" + std::string(f.format) + zs);
        std::unique_ptr<CAbrechnungsDatei> datei;
        std::string empfaenger, patient;
        GetZiffernChecks().Clear();
        if (std::string(f.format) == "QVL") {
            fixtures::qvl::Datei d;
            // The file declares its character set, and the names below are encoded to match it;
            // changing only one of the two would make the expected names wrong.
            d.zeichensatz = zs;
            fixtures::qvl::Rechnung r;
            r.gruppe = imZeichensatz(erster, zs);
            r.leistungen.push_back({});
            r.zusatz.push_back({"250", "1" + txt(imZeichensatz(zweiter, zs), 40) +
                                           txt(imZeichensatz(dritter, zs), 40) + txt("Bern", 15) +
                                           "19800101"});
            d.rechnungen = {r};
            test_support::write_file(dir / "M12345.001", d.bytes());
            datei = std::make_unique<QVLrzDatei>((dir / "M12345.001").string(), 1, false, 0, 0);
            // The list joins surname and first name with a comma. The first name "Name" comes from
            // the fixture, since this case sets only the surname.
            empfaenger = erster + ", Name";
            patient = zweiter + ", " + dritter;
        } else {
            fixtures::pad::Datei d;
            fixtures::pad::Rechnung r;
            r.empfaenger = imZeichensatz(erster, zs);
            // PAD holds the patient as one text, so the list must show it in the order written
            // here, unlike QVL, where two fields are joined.
            r.patient = imZeichensatz(dritter + ", " + zweiter, zs);
            r.leistungen.push_back({});
            d.rechnungen = {r};
            test_support::write_file(dir / "PADX.001", d.bytes());
            datei =
                std::make_unique<CPADDatei>((dir / "PADX.001").string(), 1, false, false, nullptr, 0.0, 0, 0);
            empfaenger = erster;
            patient = dritter + ", " + zweiter;
        }
        ASSERT_TRUE(datei->LoadAll());
        CAbrInhaltEinfachDlg dlg(datei.get(), nullptr, false);
        ASSERT_TRUE(dlg.OnInitDialog());
        // Row 0 is the heading, so the only invoice is in row 1.
        EXPECT_EQ(grid(dlg)->GetItemText(1, 0).toStdString(), empfaenger);
        EXPECT_EQ(grid(dlg)->GetItemText(1, 1).toStdString(), patient);

        const fs::path pdf = dir / "liste.pdf";
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        ASSERT_TRUE(grid(dlg)->PrintGridTo(printer, QString::fromStdString(abrinhalt::DruckTitel(*datei)),
                                           QString::fromStdString(dlg.m_fussnote)));
        const QString text = pdftext::Lesen(QString::fromStdString(pdf.string()));
        for (const std::string& name : {erster, zweiter, dritter})
            EXPECT_TRUE(text.contains(QString::fromStdString(name))) << name << "\n" << text.toStdString();
        // U+FFFD is what Unicode decoders put in place of bytes they cannot map, so this also
        // catches a broken character outside the three names.
        EXPECT_FALSE(text.contains(QChar(0xFFFD))) << text.toStdString();
    }
}

} // namespace
