#include "dds/Kontrolldatei.h"

#include "dds/dds_test_support.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "tests/fixtures/fifo.h"

#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace test_support;
using ddstest::fange;
using fixtures::DdsDatei;

namespace {

// A billing directory with batch 1234, its attachment files and a private temporary directory.
struct Ablage {
    explicit Ablage(const std::string& name) : d(scratch(name)), temp(d / "run") {
        fs::create_directories(d / "abr");
        write_file(d / "abr" / "a.tif", std::string(300, 'a'));
        write_file(d / "abr" / "b.tif", std::string(10, 'b'));
        write_file(d / "abr" / "c.pdf", "%PDF-1.4");
        write_file(d / "abr" / "d.jpg", "jpg");
    }
    std::string pfad(const std::string& name) const { return (d / "abr" / name).string(); }
    std::string steuer() const { return pfad("tnvlabr.ini"); }
    void legeAb(const DdsDatei& f, const std::vector<std::string>& zeilen,
                const std::string& extra = "") const {
        write_file(pfad("RZ1234.001"), f.bytes());
        write_file(steuer(), ddstest::kontrolldatei(zeilen, extra));
    }
    // The three lines of batch03, bound by name and reference.
    std::vector<std::string> zeilen() const {
        return {pfad("a.tif") + " [R000000001],1", pfad("b.tif") + " [R000000001],2",
                pfad("c.pdf") + " [R000000002]"};
    }
    std::string status() const {
        return platform::ini_get_string(steuer(), "Rueckgabe", "Status", "<fehlt>");
    }
    std::string error() const { return platform::ini_get_string(steuer(), "Rueckgabe", "Error", "<fehlt>"); }
    std::unique_ptr<DDSrz3Datei> lade(bool flag = true) const {
        bool entschluesselt = true;
        auto datei = LoadKontrolldatei(steuer(), 1, 0, entschluesselt, flag);
        EXPECT_FALSE(entschluesselt);
        return datei;
    }

    fs::path d;
    PrivateTemp temp;
};

} // namespace

TEST(Kontrolldatei, AttachmentLines) {
    struct Case {
        std::string zeile;
        bool gueltig;
        std::string pfad, referenz;
        int vorkommen;
        bool erlaubt;
    };
    const Case cases[] = {
        {"/p/a.tif [R1],2", true, "/p/a.tif", "R1", 2, true},
        {"/p/a.TIFF   [R1  ]", true, "/p/a.TIFF", "R1", 0, true},
        {"/p/b.Pdf [R1] ,3", true, "/p/b.Pdf", "R1", 3, true},
        {"/p/b.jpg [R1],1", true, "/p/b.jpg", "R1", 1, false},
        {"x [R0123456789XYZ]", true, "x", "R012345678", 0, false}, // reference cut to 10
        {"/p/a.tif R1]", false, "", "", 0, false},                 // no '['
        {"/p/a.tif [R1", false, "", "", 0, false},                 // no ']'
        {"/p/a.tif ]R1[", false, "", "", 0, false},                // ']' before '['
        {"[R1] /p/a.tif", false, "", "", 0, false},                // '[' first
        {"/p/a,b.tif [R1]", false, "", "", 0, false},              // comma inside the path
    };
    for (const Case& c : cases) {
        KontrollAnlage a;
        ASSERT_EQ(ParseKontrollAnlage(c.zeile, a), c.gueltig) << c.zeile;
        if (!c.gueltig)
            continue;
        EXPECT_EQ(a.m_pfad, c.pfad) << c.zeile;
        EXPECT_EQ(a.m_referenz, c.referenz) << c.zeile;
        EXPECT_EQ(a.m_vorkommen, c.vorkommen) << c.zeile;
        EXPECT_EQ(a.m_typErlaubt != 0, c.erlaubt) << c.zeile;
        EXPECT_EQ(a.m_zugeordnet, 0);
    }
    KontrollAnlage lang;
    ASSERT_TRUE(ParseKontrollAnlage(std::string(300, 'p') + " [R]", lang));
    EXPECT_EQ(lang.m_pfad.size(), 255u);
    for (const char* e : {"tif", ".tif", "TIFF", ".pdf", "PDF"})
        EXPECT_TRUE(IsAnlageTypeAllowed(e)) << e;
    for (const char* e : {"", ".", ".jpg", ".tif2", "tifx", ".PD"})
        EXPECT_FALSE(IsAnlageTypeAllowed(e)) << e;
}

TEST(Kontrolldatei, BatchNumberAndStatusWriteBack) {
    fs::path d = scratch("kontroll_stapel");
    const std::string steuer = (d / "tnvlabr.ini").string();
    auto wert = [&](const char* s, const char* k) {
        return platform::ini_get_string(steuer, s, k, "<fehlt>");
    };

    write_file(steuer, "[Einstellungen]\r\nSTAPELNUMMER=17\r\n");
    EXPECT_TRUE(CheckStapelnummer(steuer));
    EXPECT_EQ(wert("Rueckgabe", "Status"), "<fehlt>");
    EXPECT_TRUE(MarkStapelVersendet(steuer));
    EXPECT_EQ(wert("Einstellungen", "Stapelnummer"), "(Nr. 17 wurde versendet !)");
    // A batch marked as sent is not taken in again, and nothing is written for it.
    EXPECT_FALSE(CheckStapelnummer(steuer));
    EXPECT_FALSE(MarkStapelVersendet(steuer));
    EXPECT_EQ(wert("Rueckgabe", "Status"), "<fehlt>");

    write_file(steuer, "[Einstellungen]\r\nSTAPELNUMMER=0\r\n");
    EXPECT_FALSE(CheckStapelnummer(steuer));
    EXPECT_FALSE(MarkStapelVersendet(steuer));

    write_file(steuer, "[Einstellungen]\r\nKundennummer=1\r\n");
    CQuzException e = fange([&] { (void)CheckStapelnummer(steuer); });
    EXPECT_EQ(e.m_code, 29);
    EXPECT_EQ(e.m_text, "Irreguläre oder fehlende Stapelnummer in Kontolldatei \"" + steuer +
                            "\" Section: [Einstellungen]\r\n");
    EXPECT_EQ(wert("Rueckgabe", "Status"), "29");
    EXPECT_EQ(wert("Rueckgabe", "Error"), "Irreguläre oder fehlende Stapelnummer in Kontolldatei \"" +
                                              steuer + "\" Section: [Einstellungen]");
    EXPECT_FALSE(MarkStapelVersendet(steuer));

    // An error text may carry bytes of the billing file: it never adds lines to the control file.
    EXPECT_TRUE(WriteRueckgabe(steuer, -943, std::string("Satz\r\n[Einstellungen]\r\nx=1\0y", 28)));
    EXPECT_EQ(wert("Rueckgabe", "Status"), "-943");
    EXPECT_EQ(wert("Rueckgabe", "Error"), std::string("Satz  [Einstellungen]  x=1 y"));
    EXPECT_EQ(platform::ini_get_sections(steuer), (std::vector<std::string>{"Einstellungen", "Rueckgabe"}));
    EXPECT_TRUE(WriteRueckgabe(steuer, 0)); // success leaves the earlier text in place
    EXPECT_EQ(wert("Rueckgabe", "Status"), "0");
    EXPECT_EQ(wert("Rueckgabe", "Error"), std::string("Satz  [Einstellungen]  x=1 y"));
    EXPECT_TRUE(WriteRueckgabe(steuer, -2));
    EXPECT_EQ(wert("Rueckgabe", "Error"), "(unspezifizierter Fehler)");

    int missing = 0;
    EXPECT_EQ(ReadKontrollwert("Einstellungen", "kundennummer", steuer, missing), "1");
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(ReadKontrollwert("Einstellungen", "Datum", steuer, missing), "");
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(ReadKontrollwert("Einstellungen", "Kundennummer", steuer, missing), "1");
    EXPECT_EQ(missing, 1); // never reset
}

TEST(Kontrolldatei, IntakeBindsAttachmentsAndWritesTheContainer) {
    Ablage a("kontroll_ok");
    a.legeAb(ddstest::batch03(), a.zeilen());
    auto datei = a.lade();
    ASSERT_NE(datei, nullptr);
    EXPECT_EQ(datei->m_kontrollDatei, a.steuer());
    EXPECT_EQ(datei->GetTyp(), "DX");
    EXPECT_EQ(datei->m_anlagenAnzahl, 3);
    DDSrzRechnung* r1 = datei->GetDDSRechnung(0);
    DDSrzRechnung* r2 = datei->GetDDSRechnung(1);
    ASSERT_EQ(r1->m_anzahlAnlagen, 2);
    ASSERT_EQ(r2->m_anzahlAnlagen, 1);
    EXPECT_EQ(r1->m_pAnlagen[0]->m_pfad, a.pfad("a.tif"));
    EXPECT_EQ(r1->m_pAnlagen[0]->m_beschreibung, "Roentgen");
    EXPECT_EQ(r1->m_pAnlagen[1]->m_pfad, a.pfad("b.tif"));
    EXPECT_EQ(r2->m_pAnlagen[0]->m_pfad, a.pfad("c.pdf"));
    EXPECT_EQ(r2->m_pAnlagen[0]->m_beschreibung, "Brief");
    // What is sent is the container, which holds the billing file and the three attachments.
    const std::string container = datei->GetDateiPfad();
    EXPECT_NE(container, a.pfad("RZ1234.001"));
    const std::string bytes = read_file(container);
    EXPECT_EQ(bytes.substr(22, 4), "2828");
    EXPECT_NE(bytes.find(std::string(300, 'a')), std::string::npos);
    EXPECT_NE(bytes.find("%PDF-1.4"), std::string::npos);
    EXPECT_EQ(a.status(), "<fehlt>"); // success is written by the send completion
}

TEST(Kontrolldatei, ControlFileAgainstBillingFile) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>>
            ersetze;  // in the control file; empty "to" drops the line
        bool ohne850; // the billing file lacks one reference
        int code;
        std::string meldung; // empty: the missing-data message
    };
    const std::string ni = " nicht identisch in Abrechnungsdatei!";
    const Case cases[] = {
        {"customer", {{"Kundennummer=123456", "Kundennummer=654321"}}, false, 534, "Kundennummer" + ni},
        {"batch", {{"Stapelnummer=1234", "Stapelnummer=01234x"}}, false, 0, ""}, // same number: no error
        {"date", {{"Datum=20240115", "Datum=2024011"}}, false, 534, "Datum der Erstellung" + ni},
        {"invoices", {{"Rechnungen=2", "Rechnungen=3"}}, false, 534, "Anzahl der Rechnungen" + ni},
        {"attachments", {}, true, 534, "Anzahl der Anlagen" + ni},
        // Of several disagreements the last in the order of the checks is named.
        {"customer and date",
         {{"Kundennummer=123456", "Kundennummer=1"}, {"Datum=20240115", "Datum=20240116"}},
         false,
         534,
         "Datum der Erstellung" + ni},
        {"missing date", {{"Datum=20240115\r\n", ""}}, false, 27, ""},
        {"missing count", {{"Anlagen=3\r\n", ""}}, false, 27, ""},
    };
    for (const Case& c : cases) {
        Ablage a("kontroll_cross");
        DdsDatei f = ddstest::batch03();
        if (c.ohne850) {
            f.rechnungen[1].saetze.clear();
            write_file(a.pfad("c.pdf"), "x");
        }
        a.legeAb(f, a.zeilen());
        std::string s = read_file(a.steuer());
        for (const auto& [von, nach] : c.ersetze) {
            std::size_t p = s.find(von);
            ASSERT_NE(p, std::string::npos) << von;
            s.replace(p, von.size(), nach);
        }
        write_file(a.steuer(), s);
        if (c.code == 0) {
            EXPECT_NE(a.lade(), nullptr) << c.name;
            continue;
        }
        CQuzException e = fange([&] { (void)a.lade(); });
        std::string meldung = c.meldung.empty() ? "Falsche oder fehlende Daten in Kontolldatei \"" +
                                                      a.steuer() + "\" Section: [Einstellungen]\r\n"
                                                : "Datenfehler in Kontrolldatei: " + c.meldung + "\r\n";
        EXPECT_EQ(e.m_code, c.code) << c.name;
        EXPECT_EQ(e.m_text, meldung) << c.name;
        EXPECT_EQ(a.status(), std::to_string(c.code)) << c.name;
        EXPECT_EQ(a.error(), meldung.substr(0, meldung.size() - 2)) << c.name;
    }
}

TEST(Kontrolldatei, BindingRules) {
    struct Case {
        const char* name;
        std::vector<std::string> zeilen; // "%s" stands for the billing directory
        bool flag;
        int code; // 0: taken in
        std::string pfadImText;
    };
    const Case cases[] = {
        {"by name and reference",
         {"%s/a.tif [R000000001],1", "%s/b.tif [R000000001],2", "%s/c.pdf [R000000002]"},
         true,
         0,
         ""},
        {"second line of an invoice with occurrence 1",
         {"%s/a.tif [R000000001],1", "%s/b.tif [R000000001],1", "%s/c.pdf [R000000002]"},
         true,
         538,
         "b.tif"},
        {"first line of an invoice with occurrence 2",
         {"%s/a.tif [R000000001],2", "%s/b.tif [R000000001],2", "%s/c.pdf [R000000002]"},
         true,
         538,
         "a.tif"},
        {"wrong reference",
         {"%s/a.tif [R000000001]", "%s/b.tif [R000000001],2", "%s/c.pdf [R000000001]"},
         true,
         538,
         "c.pdf"},
        {"reference cut to 10 characters still matching",
         {"%s/a.tif [R000000001XX],1", "%s/b.tif [R000000001],2", "%s/c.pdf [R000000002]"},
         true,
         0,
         ""},
        {"name not referenced",
         {"%s/a.tif [R000000001],1", "%s/c.pdf [R000000001],2", "%s/b.tif [R000000002]"},
         true,
         538,
         "c.pdf"},
        {"in order without the flag, whatever the names",
         {"%s/c.pdf [x]", "%s/a.tif [y]", "%s/b.tif [z]"},
         false,
         0,
         ""},
        // The second 0850 record of the invoice names a.tif too: the occurrence alone tells the
        // lines apart, and the second record is the invoice's second, not its third.
        {"same file name twice, occurrences 1 and 3",
         {"%s/a.tif [R000000001],1", "%s/a.tif [R000000001],3", "%s/c.pdf [R000000002]"},
         true,
         538,
         "a.tif"},
        {"type not allowed after binding",
         {"%s/a.tif [R000000001],1", "%s/d.jpg [R000000001],2", "%s/c.pdf [R000000002]"},
         false,
         539,
         "d.jpg"},
    };
    for (const Case& c : cases) {
        Ablage a("kontroll_binding");
        DdsDatei f = ddstest::batch03();
        if (std::string(c.name) == "type not allowed after binding")
            f.rechnungen[0].saetze[1] = {"0850", ddstest::satz0850(2, "d.jpg")};
        if (std::string(c.name) == "same file name twice, occurrences 1 and 3")
            f.rechnungen[0].saetze[1] = {"0850", ddstest::satz0850(2, "a.tif")};
        std::vector<std::string> zeilen;
        for (std::string z : c.zeilen)
            zeilen.push_back(z.replace(0, 2, (a.d / "abr").string()));
        a.legeAb(f, zeilen);
        if (c.code == 0) {
            bool entschluesselt = false;
            EXPECT_NE(LoadKontrolldatei(a.steuer(), 1, 0, entschluesselt, c.flag), nullptr) << c.name;
            continue;
        }
        CQuzException e = fange([&] {
            bool entschluesselt = false;
            (void)LoadKontrolldatei(a.steuer(), 1, 0, entschluesselt, c.flag);
        });
        EXPECT_EQ(e.m_code, c.code) << c.name;
        EXPECT_NE(e.m_text.find(a.pfad(c.pfadImText)), std::string::npos) << c.name << ": " << e.m_text;
        EXPECT_EQ(a.status(), std::to_string(c.code)) << c.name;
    }
}

TEST(Kontrolldatei, AttachmentKeys) {
    Ablage a("kontroll_keys");
    DdsDatei f = ddstest::batch03();
    write_file(a.pfad("RZ1234.001"), f.bytes());
    const std::string kopf =
        "[Einstellungen]\r\nKundennummer=123456\r\nStapelnummer=1234\r\nDatum=20240115\r\n"
        "Rechnungen=2\r\n";
    const std::string drei = "[Anlagen]\r\nANLAGE001=" + a.pfad("a.tif") +
                             " [R000000001],1\r\nANLAGE002=" + a.pfad("b.tif") +
                             " [R000000001],2\r\nANLAGE003=" + a.pfad("c.pdf") + " [R000000002]\r\n";
    // Three-digit keys are read when the five-digit ones are missing.
    write_file(a.steuer(), kopf + "Anlagen=3\r\n" + drei);
    EXPECT_NE(a.lade(), nullptr);

    struct Case {
        std::string inhalt;
        std::string key;
    };
    const Case cases[] = {
        {kopf + "Anlagen=999\r\n" + drei, "ANLAGE00001"}, // no fallback from 999 on
        {kopf + "Anlagen=4\r\n" + drei, "ANLAGE004"},
        {kopf + "Anlagen=1\r\n[Anlagen]\r\nANLAGE00001=" + a.pfad("a.tif") + "\r\n", "ANLAGE00001"},
        // A count far beyond the lines present fails at the first missing key.
        {kopf + "Anlagen=99999\r\n", "ANLAGE00001"},
    };
    for (const Case& c : cases) {
        write_file(a.steuer(), c.inhalt);
        CQuzException e = fange([&] { (void)a.lade(); });
        EXPECT_EQ(e.m_code, 28) << c.key;
        EXPECT_EQ(e.m_text, "Datenfehler in Kontrolldatei \"" + a.steuer() +
                                "\" \t\t\t\t\tSection/Key: [Anlagen]" + c.key + "\r\n");
        EXPECT_EQ(a.status(), "<fehlt>") << c.key;
    }
    // A negative or impossible count is wrong data, found before anything is sized by it.
    for (const char* n : {"-1", "100000", "2147483647"}) {
        write_file(a.steuer(), kopf + "Anlagen=" + n + "\r\n" + drei);
        CQuzException e = fange([&] { (void)a.lade(); });
        EXPECT_EQ(e.m_code, 27) << n;
        EXPECT_EQ(a.status(), "27") << n;
    }
}

TEST(Kontrolldatei, BillingFileThatIsAContainerIsRefused) {
    Ablage a("kontroll_container");
    DdsDatei f = ddstest::batch03();
    std::string container = fixtures::dds_container(
        "00123456", "03", f.bytes(),
        {{"a.tif", std::string(300, 'a')}, {"b.tif", std::string(10, 'b')}, {"c.pdf", "%PDF-1.4"}});
    write_file(a.steuer(), ddstest::kontrolldatei(a.zeilen()));
    write_file(a.pfad("RZ1234.001"), container);
    CQuzException e = fange([&] { (void)a.lade(); });
    EXPECT_EQ(e.m_code, 534);
    EXPECT_NE(e.m_text.find(a.pfad("RZ1234.001")), std::string::npos);
    EXPECT_EQ(a.status(), "534");
    EXPECT_EQ(read_file(a.pfad("RZ1234.001")), container); // left as it was
}

TEST(Kontrolldatei, EncipheredBillingFileIsDecipheredFirst) {
    Ablage a("kontroll_vdds");
    DdsDatei f = ddstest::batch03();
    const std::string plain = f.bytes();
    const std::string delivery = ddstest::vdds(plain);
    write_file(a.steuer(), ddstest::kontrolldatei(a.zeilen()));
    write_file(a.pfad("RZ1234.001"), delivery);
    bool entschluesselt = false;
    auto datei = LoadKontrolldatei(a.steuer(), 1, 0, entschluesselt, true);
    ASSERT_NE(datei, nullptr);
    EXPECT_TRUE(entschluesselt);
    EXPECT_EQ(read_file(a.pfad("RZ1234.001")), plain);
    int kopien = 0;
    for (const auto& e : fs::directory_iterator(a.d / "abr")) {
        const std::string n = e.path().filename().string();
        if (n.starts_with("RZ1234.001_") && n.ends_with("_VDDSenc")) {
            ++kopien;
            EXPECT_EQ(read_file(e.path()), delivery); // the delivery kept byte for byte
        }
    }
    EXPECT_EQ(kopien, 1);
}

TEST(Kontrolldatei, NamesFromOutsideAreOpenedOnlyAsRegularFiles) {
    // Each name below is a FIFO or a directory: refused at once with the intake's error naming
    // the file, never waited on, never the file layer's bare error.
    struct Case {
        const char* name;
        const char* datei; // in the billing directory
        bool intake;       // the intake runs, else the file is opened as a container would be
        int code;          // -1 for a file error
    };
    const Case cases[] = {
        {"control file itself", "tnvlabr.ini", true, 27}, // reads as a file without keys
        {"billing file named by the batch number", "RZ1234.001", true, -1},
        {"attachment line", "b.tif", true, -1},
        {"container", "~M123456.234.DDSRZ10", false, -1},
    };
    for (const bool verzeichnis : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (verzeichnis ? " (directory)" : " (FIFO)"));
            Ablage a("kontroll_fifo");
            a.legeAb(ddstest::batch03(), a.zeilen());
            fs::remove(a.pfad(c.datei));
            std::optional<fixtures::Fifo> fifo;
            if (verzeichnis)
                fs::create_directory(a.pfad(c.datei));
            else
                ASSERT_TRUE(fifo.emplace(a.pfad(c.datei)).ok());
            int code = 0;
            std::string text;
            auto versuch = [&] {
                try {
                    if (c.intake)
                        (void)a.lade();
                    else
                        DDSrz3Datei(a.pfad(c.datei), 1, 0);
                } catch (const CQuzException& e) {
                    code = e.m_code;
                    text = e.m_text;
                }
            };
            if (fifo)
                EXPECT_TRUE(fifo->returns_within(versuch));
            else
                versuch();
            EXPECT_EQ(code, c.code);
            EXPECT_NE(text.find(a.pfad(c.datei)), std::string::npos) << text;
            if (verzeichnis)
                fs::remove(a.pfad(c.datei));
        }
}

TEST(Kontrolldatei, HugeValueIsReadOnceInBoundedTimeAndMemory) {
    // A value of 100 MB among the settings: the intake reads the file once, piece by piece,
    // and keeps no more of any value than its buffer of 511 characters.
    Ablage a("kontroll_gross");
    a.legeAb(ddstest::batch03(), a.zeilen());
    {
        std::ofstream out(a.steuer(), std::ios::binary | std::ios::app);
        out << "[Notizen]\r\nText=";
        const std::string mb(1 << 20, 'n');
        for (int i = 0; i < 100; ++i)
            out << mb;
        out << "\r\n";
    }
    auto peak_kb = [] {
        std::ifstream in("/proc/self/status");
        for (std::string zeile; std::getline(in, zeile);)
            if (zeile.starts_with("VmHWM:"))
                return std::stol(zeile.substr(6));
        return 0L;
    };
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from the present size
    const long vorher = peak_kb();
    const auto start = std::chrono::steady_clock::now();
    auto datei = a.lade();
    const auto dauer = std::chrono::steady_clock::now() - start;
    ASSERT_NE(datei, nullptr);
    EXPECT_EQ(datei->m_anlagenAnzahl, 3);
    EXPECT_LT(dauer, std::chrono::seconds(3)); // generous: a few tenths of a second are usual
    EXPECT_LT(peak_kb() - vorher, 64 * 1024) << "KB more than the peak before";
    fs::remove(a.steuer()); // 100 MB are not left in the build folder
}
