/*
 * Writes small DDS-RZ files to a scratch directory, opens them with the 02 or the 03 class and
 * compares the values read, or the error code and text raised, with fixed expectations. A test
 * starts from the fixture's valid file, changes what it is about in the structure or in the
 * finished bytes, and passes it through ablegen and oeffne or lade. Errors are tied to a step: the
 * constructor checks the control record, LoadAll the order and amounts of the invoices, CheckAll
 * the total and the contents of invoice fields. The fee table and the record layouts are shared by
 * the whole process, so tests that depend on them set them explicitly.
 */
#include "dds/DDSrz2Datei.h"
#include "dds/DDSrz3Datei.h"
#include "dds/DDSrzSatz.h"

#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "platform/number.h"
#include "tests/fixtures/dds_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::DdsDatei;
using fixtures::DdsRechnung;
using fixtures::DdsSatz;

namespace {

// Returns the full path of the written file, ready for a constructor. The bytes are written as
// given, so a test can pass a damaged file that the fixture itself would not build.
fs::path ablegen(const std::string& test, const std::string& bytes, const std::string& name = "RZ0001.001") {
    fs::path d = scratch(test);
    write_file(d / name, bytes);
    return d / name;
}

// Runs f, which must raise a CQuzException, and returns it.
CQuzException fange(const std::function<void()>& f) {
    // Another exception type is not caught here; it passes through and ends the test, so an error
    // of the wrong class cannot count as the expected one.
    try {
        f();
    } catch (const CQuzException& e) {
        return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a blank exception is
    // returned and the caller's comparisons can still run.
    ADD_FAILURE() << "no CQuzException";
    return CQuzException("", 0, "", 0, "");
}

// Constructs the class for the interface without loading: "02" gives DDSrz2Datei, another value
// DDSrz3Datei. Errors in the control record therefore come out of this call, errors in the
// structure of the invoices out of a later LoadAll.
std::unique_ptr<DDSrzDatei> oeffne(const fs::path& p, const std::string& iface, int strict = 0) {
    if (iface == "02")
        return std::make_unique<DDSrz2Datei>(p.string(), 1, strict, 0);
    return std::make_unique<DDSrz3Datei>(p.string(), 1, strict);
}

// Opens with the class that fits the interface of f and loads at once. It is meant for files whose
// load succeeds; tests that expect an error in the load call oeffne and run LoadAll inside fange.
std::unique_ptr<DDSrzDatei> lade(const std::string& test, const DdsDatei& f) {
    auto datei = oeffne(ablegen(test, f.bytes()), f.iface);
    EXPECT_TRUE(datei->LoadAll());
    return datei;
}

// Builds a record whose running number and system invoice number are left to the fixture, which
// fills in values that fit the surrounding invoice. A test that needs wrong ones sets lfd or sys
// on the result. The flag "00" means an unflagged record.
DdsSatz satz(const std::string& typ, const std::string& body = "", const std::string& kennz = "00") {
    DdsSatz s;
    s.typ = typ;
    s.body = body;
    s.kennz = kennz;
    return s;
}

// The offset counts from the start of the body, which is byte 30 of the 256-byte record: offset 54
// here is byte 84 of the record. Further fields can be set in the returned string with dds_setze.
std::string body_mit(std::size_t offset, const std::string& text) {
    std::string body;
    fixtures::dds_setze(body, offset, text);
    return body;
}

} // namespace

// The checks run after opening alone, so these values must come from the control record without a
// load.
TEST(DDSrzDatei, ReadsTheControlRecord) {
    DdsDatei f;
    f.rechnungen = {DdsRechnung{"R000000001", 12345}, DdsRechnung{"R000000002", 655}};
    auto datei = oeffne(ablegen("dds_control", f.bytes()), "03");
    EXPECT_EQ(datei->GetKundenNr(), 123456);
    EXPECT_EQ(datei->GetVertragsNr(), "123456");
    EXPECT_EQ(datei->GetStapelNr(), 1234);
    EXPECT_EQ(datei->GetStapelNrText(), "1234");
    EXPECT_EQ(datei->GetRechnungsAnzahlText(), "2");
    // The declared total in cents: 12345 + 655 = 13000.
    EXPECT_EQ(datei->m_gesamtbetrag, 13000);
    // Two invoices of three records (0100, 0110, 0200) plus the control record make seven;
    // m_saetze includes the control record.
    EXPECT_EQ(datei->m_saetze, 7);
    EXPECT_EQ(*datei->GetSchnittstelle(), "03");
    EXPECT_EQ(*datei->GetKennung1(), "PRAXIS      ");
    EXPECT_EQ(*datei->GetKennung2(), "K2");
    EXPECT_EQ(*datei->GetZeichensatz(), "ANSI");
    EXPECT_EQ(*datei->GetDatumText(), "20240115");
    // The name is built from the customer number and the last three digits of the batch number:
    // batch 1234 gives the extension 234.
    EXPECT_EQ(*datei->GetVersandName(), "DA123456.234");
    EXPECT_EQ(datei->m_waehrung, WAEHRUNG_EUR);
    EXPECT_EQ(datei->GetFormatName(), "VDDS-RZ Version 2.7  / RZ3");
    EXPECT_EQ(datei->GetTyp(), "DX");
    EXPECT_EQ(datei->m_dateiTyp, 0xC002);
    EXPECT_EQ(datei->GetDateiPfad(), datei->GetDateiName(true));
    std::string text;
    EXPECT_EQ(datei->GetMinderungsStatistik(nullptr, text, nullptr), 2);
    EXPECT_EQ(text, "");
    // Before the load there are no invoices and no record objects.
    EXPECT_EQ(datei->GetRechnung(0), nullptr);
    EXPECT_EQ(datei->GetSatz(0), nullptr);
}

// The eight-digit number must appear uncut in both the contract number and the dispatch name.
// Batch 7 also shows the padding of the extension to three digits, 007.
TEST(DDSrzDatei, CustomerNumbersAboveSixDigitsKeepAllDigits) {
    DdsDatei f;
    f.kndnr = "12345678";
    f.stapel = 7;
    auto datei = oeffne(ablegen("dds_kndnr", f.bytes()), "03");
    EXPECT_EQ(datei->GetVertragsNr(), "12345678");
    EXPECT_EQ(*datei->GetVersandName(), "DA12345678.007");
}

TEST(DDSrzDatei, FormatNameByVersion) {
    struct Case {
        const char* version;
        const char* iface;
        const char* name;
    };
    // The versions lie at the borders of the prefix: 1.2 still gives VDDS, 1.25 and 1.99 give AdR,
    // and 2.0 gives VDDS again. The version is padded to four characters, which is why the shorter
    // ones have two blanks before the slash.
    const Case cases[] = {
        {"1.25", "02", "AdR-RZ Version 1.25 / RZ2"},  {"1.99", "02", "AdR-RZ Version 1.99 / RZ2"},
        {"1.2", "02", "VDDS-RZ Version 1.2  / RZ2"},  {"2.0", "02", "VDDS-RZ Version 2.0  / RZ2"},
        {"2.7", "02", "VDDS-RZ Version 2.7  / RZ2"},  {"1.5", "03", "AdR-RZ Version 1.5  / RZ3"},
        {"2.00", "03", "VDDS-RZ Version 2.00 / RZ3"},
    };
    for (const Case& c : cases) {
        DdsDatei f;
        f.version = c.version;
        f.iface = c.iface;
        auto datei = oeffne(ablegen("dds_format", f.bytes()), c.iface);
        EXPECT_EQ(datei->GetFormatName(), c.name);
        EXPECT_EQ(datei->GetTyp(), std::string(c.iface) == "02" ? "DA" : "DX");
    }
}

TEST(DDSrzDatei, CurrencyFollowsTheCreationDate) {
    // The change lies between 31 December 2001 and 1 January 2002. A blank date is accepted and
    // counts as before the change, so it gives DM.
    const std::pair<const char*, int> cases[] = {{"20011231", WAEHRUNG_DM},
                                                 {"20020101", WAEHRUNG_EUR},
                                                 {"        ", WAEHRUNG_DM},
                                                 {"20240115", WAEHRUNG_EUR}};
    for (auto [datum, waehrung] : cases) {
        DdsDatei f;
        f.datum = datum;
        EXPECT_EQ(oeffne(ablegen("dds_currency", f.bytes()), "03")->m_waehrung, waehrung) << datum;
    }
}

// One property of a valid file is changed per refusal, and the constructor must raise; LoadAll is
// not called. The filler case needs two changes because the rule depends on the version.
TEST(DDSrzDatei, ControlRecordChecks) {
    struct Case {
        const char* name;
        std::function<void(DdsDatei&)> change;
        int code;
        std::string text;
        int strict = 0;
    };
    // The default file holds three data records and the control record at index 3, hence "5/3" for
    // a declared count of 5 and "3;0/11/D" for a bad date: index 3, type 0, field 11, letter D.
    // The total 04294968296 is 2^32 + 1000; cut to 32 bits it would be 1000 cents, exactly the
    // amount of the default invoice, and the error would go unnoticed.
    const Case cases[] = {
        {"no invoices", [](DdsDatei& f) { f.rechnungenText = "0000"; }, -22,
         "Anzahl Rechnungen = 0 in Kontrollsatz !"},
        {"medium 2", [](DdsDatei& f) { f.medium = "002"; }, -23,
         "Medium-Nummer in Kontrollsatz = \"002\" ! Folgemedien werden HIER nicht unterstützt!"},
        {"follow medium", [](DdsDatei& f) { f.folge = "J"; }, -24,
         "Folgemediumkennung in Kontrollsatz = \"J\" ! Folgemedien werden HIER nicht unterstützt!"},
        {"charset lower case", [](DdsDatei& f) { f.zeichensatz = "ansi"; }, -24,
         "Zeichensatzkennung in Kontrollsatz = \"ansi\" ! Wird nicht unterstützt!"},
        {"charset of QVL files", [](DdsDatei& f) { f.zeichensatz = "ASC7"; }, -24,
         "Zeichensatzkennung in Kontrollsatz = \"ASC7\" ! Wird nicht unterstützt!"},
        {"old version", [](DdsDatei& f) { f.version = "0.9"; }, -10, "Nicht unterstützte Dateiversion: 0.9 "},
        {"letters as version", [](DdsDatei& f) { f.version = "abcd"; }, -10,
         "Nicht unterstützte Dateiversion: abcd"},
        {"newer version, strict", [](DdsDatei& f) { f.version = "2.8"; }, -10,
         "Nicht unterstützte Dateiversion: 2.8 ", 1},
        {"record count", [](DdsDatei& f) { f.saetzeDeklariert = 5; }, -1,
         "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! Nominal/Real: 5/3 in "
         "Kontrollsatz (\"0000\")!"},
        {"last record not of type 0000", [](DdsDatei& f) { f.kontrollTyp = "0200"; }, -1,
         "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! Nominal/Real: 3/3 in "
         "Kontrollsatz (\"0200\")!"},
        {"interface 02 for the 03 class", [](DdsDatei& f) { f.iface = "02"; }, -1,
         "Falsche Datei-Version (02,2.7 )! (Erwartet: DDS-RZ 03 / Version: 1.00)"},
        {"bad creation date", [](DdsDatei& f) { f.datum = "20241399"; }, -72,
         "Feldprüfung gescheitert: 3;0/11/D (Satzindex;Satzart/Feld/Typ)    Inhalt:[20241399]"},
        {"filler must be blank up to 1.12",
         [](DdsDatei& f) {
             // Both settings are needed, since the same x is accepted with version 1.13 in the
             // next test. The message quotes the field at its full width: the x and 146 blanks,
             // 147 characters.
             f.version = "1.12";
             f.filler = "x";
         },
         -72,
         "Feldprüfung gescheitert: 3;0/20/X (Satzindex;Satzart/Feld/Typ)    Inhalt:[x" +
             std::string(146, ' ') + "]"},
        // Eleven digits exceed 32 bits; a total must be refused, never wrapped into a small one.
        {"total above 32 bits", [](DdsDatei& f) { f.gesamtText = "04294968296"; }, -1,
         "Die Summe der Beträge (4294968296 Cent) übersteigt den zulässigen Bereich!"},
        {"largest total", [](DdsDatei& f) { f.gesamtText = "99999999999"; }, -1,
         "Die Summe der Beträge (99999999999 Cent) übersteigt den zulässigen Bereich!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsDatei f;
        c.change(f);
        fs::path p = ablegen("dds_control_checks", f.bytes());
        // Constructing a temporary is enough, as the checks run in the constructor. The strict
        // flag decides about versions newer than 2.7: 2.8 is refused with 1 and accepted with 0.
        CQuzException e = fange([&] { DDSrz3Datei(p.string(), 1, c.strict); });
        EXPECT_EQ(e.m_code, c.code);
        EXPECT_EQ(e.m_text, c.text);
    }
}

// These are the counterparts of the refusals above, each just on the permitted side. 02147483647
// is the largest total that fits a signed 32-bit integer. It does not match the invoice in the
// file, yet opening succeeds, because the total is compared with the invoices only in CheckAll.
TEST(DDSrzDatei, AcceptedControlRecordVariants) {
    const std::function<void(DdsDatei&)> cases[] = {
        [](DdsDatei& f) { f.version = "1.13", f.filler = "x"; }, // the filler is free from 1.13 on
        [](DdsDatei& f) { f.version = "2.8"; },                  // newer versions pass when not strict
        [](DdsDatei& f) { f.version = "1.01"; },
        [](DdsDatei& f) { f.gesamtText = "02147483647"; },
        [](DdsDatei& f) { f.zeichensatz = "ASCI"; },
    };
    for (const auto& change : cases) {
        DdsDatei f;
        change(f);
        EXPECT_NO_THROW(DDSrz3Datei(ablegen("dds_control_ok", f.bytes()).string(), 1, 0)) << f.version;
    }
}

// Version 1.00 is not below what the 02 class expects, so the interface is what makes it refuse
// the file. The message quotes the version as the four characters in the file, and 1.00 fills them
// without a padding blank.
TEST(DDSrzDatei, InterfaceOf03FileReadByThe02Class) {
    DdsDatei f;
    f.version = "1.00";
    CQuzException e = fange([&] { DDSrz2Datei(ablegen("dds_iface", f.bytes()).string(), 1, 0, 0); });
    EXPECT_EQ(e.m_code, -1);
    EXPECT_EQ(e.m_text, "Falsche Datei-Version (03,1.00)! (Erwartet: DDS-RZ 02 / Version: 1.0)");
}

// Damages single bytes of a finished file. Offsets are record index times 256 plus the byte in the
// record. The number after "Feld:." follows the header: 1 customer number (bytes 0 to 7), 2
// interface (8 and 9), 3 flag digits (20 and 21), 4 record type (22 to 25), 5 running number (26
// to 29). Code 34 stands for a record that cannot be read or is badly formed, 23 for a bad header.
TEST(DDSrzDatei, RecordReadErrors) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        int code;
        // Null leaves the text uncompared; the case then checks the code alone.
        const char* text;
        // True when the constructor must already raise. That holds for faults in the file length,
        // in the control record and in the first record, which are read on opening; the other
        // faults lie in records that the load reads.
        bool beimOeffnen;
        std::function<void(DdsDatei&)> bau = {}; // the file before its bytes are changed
    };
    // Record 1 is the 0110 of the one invoice; it is read by the load.
    const Case cases[] = {
        {"empty file", [](std::string& b) { b.clear(); }, 34,
         "Datensatz-Lesefehler (Offset 0): nur 0d gelesen! ", true},
        {"one byte", [](std::string& b) { b = "0"; }, 34, "Datensatz-Lesefehler (Offset 0): nur 1d gelesen! ",
         true},
        {"one record without line end", [](std::string& b) { b.resize(254); }, 34,
         "Datensatz-Lesefehler (Offset 0): nur 254d gelesen! ", true},
        {"length", [](std::string& b) { b += "xyz"; }, -1, nullptr, true},
        {"line end", [](std::string& b) { b[256 + 254] = ' '; }, 34,
         "Datensatz-Formatfehler (Offset 1,Satzart[0110]): Satzabschluß falsch!", false},
        {"NUL at byte 100", [](std::string& b) { b[256 + 100] = '\0'; }, 34,
         "Datensatz-Formatfehler (Offset 1,,Satzart[0110]): Satzlänge nur 100!  ", false},
        {"customer number", [](std::string& b) { b[256 + 7] = '9'; }, 23,
         "Datensatz-Headerfehler (0110) bei Satzindex: 1 / Feld:.1", false},
        {"interface", [](std::string& b) { b[256 + 9] = '2'; }, 23,
         "Datensatz-Headerfehler (0110) bei Satzindex: 1 / Feld:.2", false},
        {"flag digits blank", [](std::string& b) { b.replace(256 + 20, 2, "  "); }, 23,
         "Datensatz-Headerfehler (0110) bei Satzindex: 1 / Feld:.3", false},
        // The flag digits are checked on every record but the control record: the invoice
        // header (read when the file is opened) and an 0010 record too.
        {"flag digits of the 0100 blank", [](std::string& b) { b.replace(20, 2, "  "); }, 23,
         "Datensatz-Headerfehler (0100) bei Satzindex: 0 / Feld:.3", true},
        {"flag digits of an 0010 not numeric", [](std::string& b) { b.replace(2 * 256 + 20, 2, "5x"); }, 23,
         "Datensatz-Headerfehler (0010) bei Satzindex: 2 / Feld:.3", false,
         [](DdsDatei& f) { f.rechnungen[0].saetze = {satz("0010")}; }},
        {"record type with a blank", [](std::string& b) { b[256 + 22] = ' '; }, 23,
         "Datensatz-Headerfehler ( 110) bei Satzindex: 1 / Feld:.4", false},
        {"running number", [](std::string& b) { b[256 + 28] = 'x'; }, 23,
         "Datensatz-Headerfehler (0110) bei Satzindex: 1 / Feld:.5", false},
        {"customer number of the control record", [](std::string& b) { b[3 * 256 + 7] = '9'; }, 23,
         "Datensatz-Headerfehler (0000) bei Satzindex: 3 / Feld:.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsDatei f;
        if (c.bau)
            c.bau(f);
        // The structure is changed before the bytes are built and the bytes afterwards. In the
        // 0010 case the added record pushes the 0200 back and takes index 2 itself, so the change
        // at 2 * 256 + 20 hits its flag digits.
        std::string bytes = f.bytes();
        c.change(bytes);
        fs::path p = ablegen("dds_read_errors", bytes);
        CQuzException e = fange([&] {
            DDSrz3Datei datei(p.string(), 1, 0);
            // If the constructor lets a file through that it should refuse, this assertion fails
            // and returns from the lambda, so an error raised later by LoadAll cannot pass for the
            // expected one. ASSERT macros need a function returning void, which the lambda is.
            ASSERT_FALSE(c.beimOeffnen);
            datei.LoadAll();
        });
        EXPECT_EQ(e.m_code, c.code);
        if (c.text) {
            EXPECT_EQ(e.m_text, c.text);
        }
    }
}

// The default file has records 0 to 3, and index 3 is the control record. Reading raw bytes
// outside that range gives null, while asking for a record object outside the invoice records
// raises an error. Index 3 is thus refused by GetSatz although the record exists.
TEST(DDSrzDatei, ReadSatzOutsideTheRecordsGivesNothing) {
    auto datei = lade("dds_readsatz", DdsDatei{});
    EXPECT_EQ(datei->ReadSatzText(-1), nullptr);
    EXPECT_EQ(datei->ReadSatzText(datei->m_saetze), nullptr);
    EXPECT_EQ(datei->ReadSatz(4), nullptr);
    ASSERT_NE(datei->ReadSatz(1), nullptr);
    // The first 26 bytes are the header up to the record type; cutting off 22 leaves its four
    // digits.
    EXPECT_EQ(std::string(datei->ReadSatz(1), 26).substr(22), "0110");
    EXPECT_EQ(datei->GetSatz(1)->m_satzart, 110);
    EXPECT_EQ(std::string(datei->ReadSatzText(2), 26).substr(22), "0200");
    CQuzException e = fange([&] { datei->GetSatz(3); });
    EXPECT_EQ(e.m_code, -1);
    EXPECT_EQ(e.m_text, "Zugriff auf ungültigen Satzindex :3 / Höchster Rechnungssatzindex=2");
    EXPECT_EQ(fange([&] { datei->GetSatz(-1); }).m_code, -1);
}

// The same byte must come out according to the character set named in the control record. ASCI is
// converted like C850, and ANSI leaves the byte as it is.
TEST(DDSrzDatei, CharacterSetOfTheFile) {
    // 0x9B is o with stroke in code page 850 and the cent sign in code page 437.
    const std::pair<const char*, char> cases[] = {
        {"C850", '\xF8'}, {"C437", '\xA2'}, {"ASCI", '\xF8'}, {"ANSI", '\x9B'}};
    for (auto [zeichensatz, erwartet] : cases) {
        DdsDatei f;
        f.zeichensatz = zeichensatz;
        f.rechnungen[0].text = "M\x9B";
        auto datei = lade("dds_charset", f);
        EXPECT_EQ(datei->GetRechnung(0)->m_text, std::string("M") + erwartet) << zeichensatz;
        // The text is checked at two places, in the invoice and in field 6 of the 0110 record
        // object, because both have to deliver converted characters.
        EXPECT_EQ(datei->GetSatz(1)->GetFeld(6)[1], erwartet);
    }
}

// The invoice consists of the records 0 to 2; the control record does not belong to it. m_index
// counts from 0 and m_nummer from 1.
TEST(DDSrzDatei, LoadsOneInvoice) {
    DdsDatei f;
    f.rechnungen[0].text = "Meier";
    f.rechnungen[0].betrag = 4711;
    auto datei = lade("dds_load_one", f);
    CRechnung* r = datei->GetRechnung(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(datei->GetRechnung(1), nullptr);
    EXPECT_EQ(r->m_index, 0);
    EXPECT_EQ(r->m_nummer, 1);
    EXPECT_EQ(r->m_ersterSatz, 0);
    EXPECT_EQ(r->m_anzahlSaetze, 3);
    EXPECT_EQ(r->m_betrag, 4711);
    EXPECT_EQ(r->m_betrag5, 4711);
    EXPECT_EQ(r->m_betrag4, 0);
    EXPECT_EQ(r->m_sysRechNr, "R000000001");
    EXPECT_EQ(r->m_text, "Meier");
    EXPECT_EQ(r->m_waehrung, WAEHRUNG_EUR);
    EXPECT_EQ(r->GetSatz(2)->m_satzart, 200);
    EXPECT_FALSE(datei->LoadAll()); // loaded once
    // CheckGesamtbetrag hands back the sum of the invoices through its argument and returns
    // whether it equals the declared total.
    std::int32_t summe = 0;
    EXPECT_TRUE(datei->CheckGesamtbetrag(summe));
    EXPECT_EQ(summe, 4711);
    EXPECT_TRUE(datei->CheckAll(true));
}

TEST(DDSrzDatei, InvoiceTexts) {
    struct Case {
        const char* name;
        bool mit0110;
        std::string text0110;
        std::string feld18;
        std::string feld0;
        std::string erwartet;
    };
    // The text is taken from the first source that has one: the 0110, then field 18 of the 0121,
    // then its field 0. The first case fills all three, so a wrong order would show. "Nr0 " must
    // lose its trailing blank.
    const Case cases[] = {
        {"0110 wins", true, "Aus 0110", "Aus 0121", "Nr0", "Aus 0110"},
        {"0121 field 18", false, "", "Aus 0121", "Nr0", "Aus 0121"},
        {"0121 field 0", false, "", "", "Nr0 ", "Nr0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsDatei f;
        f.version = "2.7";
        f.rechnungen[0].mit0110 = c.mit0110;
        f.rechnungen[0].text = c.text0110;
        // Both fields go into one 0121 body: field 18 with 18 characters at offset 196 and field 0
        // with 10 characters at offset 0. An empty text becomes blanks, which must count as no
        // text.
        std::string body = body_mit(196, fixtures::dds_pad(c.feld18, 18));
        fixtures::dds_setze(body, 0, fixtures::dds_pad(c.feld0, 10));
        f.rechnungen[0].saetze = {satz("0121", body)};
        EXPECT_EQ(lade("dds_texts", f)->GetRechnung(0)->m_text, c.erwartet);
    }
}

// Checks how LoadAll divides the records into invoices. Added records stand between the 0110 and
// the 0200, so in the default file the first of them has index 2 and running number 3. An amount
// of 100000000 cents is the highest accepted; one cent more is refused.
TEST(DDSrzDatei, StructureOfTheInvoices) {
    struct Case {
        const char* name;
        std::function<void(DdsDatei&)> change;
        int code;
        const char* text; // null: the load succeeds
    };
    const Case cases[] = {
        {"leading 0010", [](DdsDatei& f) { f.vorspann = {satz("0010")}; }, 0, nullptr},
        {"two leading 0010",
         [](DdsDatei& f) {
             // One leading 0010 is accepted, as the case before shows; a second one is left
             // without an invoice and stops the load.
             f.vorspann = {satz("0010"), satz("0010")};
         },
         -1, "Undefinierter Struktureller Fehler: Nicht zugeordnete Sätze !"},
        {"other record before the first invoice", [](DdsDatei& f) { f.vorspann = {satz("0110")}; }, -1,
         "Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"          \" statt \"-\") bei "
         "Satzindex: 0"},
        {"0010 inside an invoice",
         [](DdsDatei& f) {
             // A 0010 is exempt from the checks of running number and system invoice number. Both
             // are wrong here and the load still succeeds, while the same kind of mistake in a
             // 0300 raises an error in the cases below.
             DdsSatz s = satz("0010");
             s.lfd = 77;
             s.sys = "ANDERE    ";
             f.rechnungen[0].saetze = {s};
         },
         0, nullptr},
        {"two invoices after a leading 0010",
         [](DdsDatei& f) {
             // With the leading 0010 the first invoice no longer begins at record 0; the change to
             // the second invoice must still be found.
             f.vorspann = {satz("0010")};
             f.rechnungen.push_back(DdsRechnung{"R000000002", 5});
         },
         0, nullptr},
        {"wrong system number",
         [](DdsDatei& f) {
             DdsSatz s = satz("0300");
             s.sys = "R000000009";
             f.rechnungen[0].saetze = {s};
         },
         -1,
         "Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"R000000009\" statt \"R000000001\") "
         "bei "
         "Satzindex: 2"},
        {"running number skipped",
         [](DdsDatei& f) {
             // The 0100 is number 1 and the 0110 number 2, so 3 is due here and 4 leaves a gap.
             DdsSatz s = satz("0300");
             s.lfd = 4;
             f.rechnungen[0].saetze = {s};
         },
         -1, "Falsche laufende Nummer in Satzheader (4 statt 3) bei Satzindex: 2"},
        {"first invoice without 0200",
         [](DdsDatei& f) {
             // The second invoice is needed so that the missing 0200 is noticed where the next
             // invoice begins. Without one it is noticed at the end of the file, with the other
             // text of the following case.
             f.rechnungen[0].mit0200 = false;
             f.rechnungen.push_back(DdsRechnung{"R000000002", 5});
         },
         -1, "Rechnungsdatensatz (Satzart 200) fehlt! (Systemrechnungsnummer \"R000000001\")"},
        {"last invoice without 0200", [](DdsDatei& f) { f.rechnungen[0].mit0200 = false; }, -1,
         "Rechnungsdatensatz (Satzart 200) fehlt! (letzte Rechnung/Systemrechnungsnummer \"R000000001\")"},
        {"only 0010 records",
         [](DdsDatei& f) {
             // The count is set to 0001 because a declared count of 0 is refused on opening, and
             // the load would not be reached.
             f.vorspann = {satz("0010")};
             f.rechnungen.clear();
             f.rechnungenText = "0001";
         },
         -1, "Rechnungsdatensatz (Satzart 100) fehlt! Die Datei enthält keine Rechnung."},
        {"unknown record type", [](DdsDatei& f) { f.rechnungen[0].saetze = {satz("0400")}; }, -1,
         "Nichtimplemetierte Satzart (400 ?) bei Satzindex: 2"},
        {"fewer invoices than declared", [](DdsDatei& f) { f.rechnungenText = "0003"; }, -87,
         "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:1 ;  in Zusammenfassung deklariert: 3!"},
        {"one invoice more than declared",
         [](DdsDatei& f) {
             f.rechnungen.push_back(DdsRechnung{"R000000002", 5});
             f.rechnungenText = "0001";
         },
         -87, "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:2 ;  in Zusammenfassung deklariert: 1!"},
        {"two invoices more than declared",
         [](DdsDatei& f) {
             // The load counts on past the declared number, so the message names all three
             // invoices found and not just the first one too many.
             f.rechnungen.push_back(DdsRechnung{"R000000002", 5});
             f.rechnungen.push_back(DdsRechnung{"R000000003", 5});
             f.rechnungenText = "0001";
         },
         -87, "Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden:3 ;  in Zusammenfassung deklariert: 1!"},
        {"amount of 100000000", [](DdsDatei& f) { f.rechnungen[0].betrag = 100000000; }, 0, nullptr},
        {"one cent more", [](DdsDatei& f) { f.rechnungen[0].betrag = 100000001; }, -1,
         "Irregulärer Rechnungsbetrag (Systemrechnungsnummer \"R000000001\") bei Satzindex: 2"},
        {"negative amount",
         [](DdsDatei& f) {
             // The total is given by hand, as the fixture would otherwise derive it from the
             // negative amount.
             f.rechnungen[0].betrag = -1;
             f.gesamtText = "00000000000";
         },
         -1, "Irregulärer Rechnungsbetrag (Systemrechnungsnummer \"R000000001\") bei Satzindex: 2"},
        // 2^32 + 100 would wrap to one cent amount in 32 bits.
        {"amount beyond 32 bits",
         [](DdsDatei& f) {
             // A total derived from this amount would exceed 32 bits and be refused on opening,
             // before LoadAll sees the 0200. The 100 cents set instead are what the amount would
             // wrap to, so a wrapped amount would even agree with the total.
             f.rechnungen[0].betrag = 4294967396LL;
             f.gesamtText = "00000000100";
         },
         -1, "Irregulärer Rechnungsbetrag (Systemrechnungsnummer \"R000000001\") bei Satzindex: 2"},
        {"0850 in a file of interface 02",
         [](DdsDatei& f) {
             // The record is well formed and has the right index; interface 02 alone makes it
             // wrong.
             f.iface = "02";
             f.rechnungen[0].saetze = {satz("0850", "00001")};
         },
         -1, "Satzart 850 falsch f. Interface RZ02 (bei Satzindex: 2)"},
        {"0850 index not counted on",
         [](DdsDatei& f) {
             // The index runs over the whole file and does not restart per invoice: after 1 in the
             // first invoice the second must begin with 2. Its 0850 is record 6, because the first
             // invoice takes records 0 to 3 and the 0100 and 0110 of the second are 4 and 5.
             f.rechnungen[0].saetze = {satz("0850", "00001")};
             f.rechnungen.push_back(DdsRechnung{"R000000002", 5});
             f.rechnungen[1].saetze = {satz("0850", "00003")};
         },
         -1, "Satzart 850: Falscher Anlagenindex bei Satzindex: 6 (Index 2 erwartet!)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsDatei f;
        c.change(f);
        // Opening stands outside fange on purpose: these files must open without an error, and one
        // raised already here fails the test.
        auto datei = oeffne(ablegen("dds_structure", f.bytes()), f.iface);
        if (!c.text) {
            EXPECT_TRUE(datei->LoadAll());
            continue;
        }
        CQuzException e = fange([&] { datei->LoadAll(); });
        EXPECT_EQ(e.m_code, c.code);
        EXPECT_EQ(e.m_text, c.text);
    }
}

// 0002 consists of digits, so the header check on opening lets it pass. That an invoice header
// must carry number 1 is noticed only by the load.
TEST(DDSrzDatei, RunningNumberOfAnInvoiceHeader) {
    std::string bytes = DdsDatei{}.bytes();
    bytes.replace(26, 4, "0002");
    auto datei = oeffne(ablegen("dds_lfd", bytes), "03");
    CQuzException e = fange([&] { datei->LoadAll(); });
    EXPECT_EQ(e.m_text, "Falsche laufende Nummer in Satzheader (2 statt 1) bei Satzindex: 0");
}

// A 0100 with a flag does not begin a new invoice. The first one therefore keeps five records
// (0100, 0110, flagged 0100, flagged 0300, 0200) and the second starts at index 5. m_zaehler
// counts the flagged header but not the flagged 0300.
TEST(DDSrzDatei, FlaggedInvoiceHeaderCountsInsideItsInvoice) {
    DdsDatei f;
    f.rechnungen[0].saetze = {satz("0100", "", "51"), satz("0300", "", "50")};
    f.rechnungen.push_back(DdsRechnung{"R000000002", 5});
    auto datei = lade("dds_flagged", f);
    ASSERT_NE(datei->GetRechnung(1), nullptr);
    EXPECT_EQ(datei->GetRechnung(0)->m_zaehler, 1);
    EXPECT_EQ(datei->GetRechnung(0)->m_anzahlSaetze, 5);
    EXPECT_EQ(datei->GetRechnung(1)->m_ersterSatz, 5);
    EXPECT_EQ(datei->GetRechnung(1)->m_zaehler, 0);
    EXPECT_EQ(datei->GetAnzahlMarkierteKopfsaetze(), 1);
    EXPECT_EQ(datei->GetZusatzAnzahl(), 1);
    CSatz* kopf = datei->GetSatz(2);
    EXPECT_EQ(kopf->m_markiert, 1);
    EXPECT_EQ(kopf->m_kennzWert, 51);
    EXPECT_EQ(datei->GetSatz(1)->m_markiert, 0);
}

// The third 0850 is flagged: it is not counted and does not move the index on, so the second
// invoice may use 3 again. The result is 2 + 1 = 3 attachments.
TEST(DDSrzDatei, AttachmentReferencesOfInterface03) {
    DdsDatei f;
    f.rechnungen[0].saetze = {satz("0850", "00001"), satz("0850", "00002"), satz("0850", "00003", "50")};
    f.rechnungen.push_back(DdsRechnung{"R000000002", 5});
    f.rechnungen[1].saetze = {satz("0850", "00003")};
    auto datei = oeffne(ablegen("dds_0850", f.bytes()), "03");
    // Before the load the number is not yet counted and 99999 is returned; LoadAll replaces it
    // with the real one.
    EXPECT_EQ(datei->GetAnlagenAnzahl(0), 99999);
    EXPECT_EQ(datei->GetAnlagenAnzahl(1), 0);
    EXPECT_EQ(datei->GetZusatzAnzahl(), 99999);
    ASSERT_TRUE(datei->LoadAll());
    EXPECT_EQ(datei->GetAnlagenAnzahl(0), 3);
    EXPECT_EQ(datei->GetRechnung(0)->m_anlagen, 2);
    EXPECT_EQ(datei->GetRechnung(1)->m_anlagen, 1);
}

TEST(DDSrzDatei, FeeValuesAgainstGroupZero) {
    CZiffernChecks& tabelle = GetZiffernChecks();
    // The table outlives the test. The destructor empties it even when an ASSERT leaves the test
    // early, so that no fee range reaches the loads of later tests.
    struct Aufraeumen {
        ~Aufraeumen() { GetZiffernChecks().Clear(); }
    } aufraeumen;
    DdsDatei f;
    // The fee number stands at offset 40 and its value, 250, at offset 54. The leading blanks of "
    // 01" must not prevent the match with the entry 01.
    std::string body = body_mit(40, fixtures::dds_pad("  01", 8));
    fixtures::dds_setze(body, 54, "0000250");
    f.rechnungen[0].saetze = {satz("0300", body)};

    tabelle.Clear();
    EXPECT_TRUE(lade("dds_fee_none", f) != nullptr); // without a group "0" no value is tested
    // The range 100 to 200 excludes 250, so the load must stop.
    ASSERT_TRUE(tabelle.AddGruppe("0", "01=100-200"));
    // A new file object is needed for another attempt, since LoadAll does its work once per
    // object.
    auto datei = oeffne(ablegen("dds_fee", f.bytes()), "03");
    CQuzException e = fange([&] { datei->LoadAll(); });
    EXPECT_EQ(e.m_code, -1);
    EXPECT_EQ(e.m_text,
              "Fehler bei Überprüfung eines Leistungswertes, möglicherweise liegt ein Währungsproblem "
              "vor!\nRechnung 1, Ziffer 01");
    // Giving group "0" again makes the new range count. 250 is now its upper end and passes, so
    // the limit is inclusive.
    ASSERT_TRUE(tabelle.AddGruppe("0", "01=100-250"));
    EXPECT_TRUE(oeffne(ablegen("dds_fee", f.bytes()), "03")->LoadAll());
}

// All these files load; the differences show in CheckAll. Its argument decides whether a failed
// field check raises code -77 or just gives false. A wrong total raises -105 even with false, and
// a missing 0110 gives false even with true.
TEST(DDSrzDatei, ChecksAfterTheLoad) {
    struct Case {
        const char* name;
        std::function<void(DdsDatei&)> change;
        bool raise;
        int code;         // 0: no error raised
        const char* text; // message when raised
        bool ergebnis;    // result when nothing is raised
    };
    const Case cases[] = {
        {"all good", [](DdsDatei&) {}, true, 0, nullptr, true},
        {"total differs", [](DdsDatei& f) { f.gesamtText = "00000123456"; }, false, -105,
         "Prüfsumme(Gesamtbetrag) FALSCH!: Kontrollsatz: EUR 1.234,56 / Summe: EUR 10,00", false},
        {"field check, raised",
         [](DdsDatei& f) { f.rechnungen[0].saetze = {satz("0300", body_mit(54, "00x0250"))}; }, true, -77,
         "Feldprüfung gescheitert: 2;300/11/N (Satzindex;Satzart/Feld/Typ)    Inhalt:[00x0250]", false},
        {"field check, answered",
         [](DdsDatei& f) { f.rechnungen[0].saetze = {satz("0300", body_mit(54, "00x0250"))}; }, false, 0,
         nullptr, false},
        {"invoice without 0110", [](DdsDatei& f) { f.rechnungen[0].mit0110 = false; }, true, 0, nullptr,
         false},
        {"flagged 0110",
         [](DdsDatei& f) {
             // A flagged 0110 does not stand in for the regular one, so the result is the same as
             // with no 0110 at all.
             f.rechnungen[0].mit0110 = false;
             f.rechnungen[0].saetze = {satz("0110", "", "52")};
         },
         true, 0, nullptr, false},
        {"version-dependent letter",
         [](DdsDatei& f) {
             // The letters "ab" at offset 130 pass with the layouts of 1.25 and fail with those of
             // 1.24, where the next case uses the same body.
             f.version = "1.25";
             f.rechnungen[0].saetze = {satz("0300", body_mit(130, "ab"))};
         },
         true, 0, nullptr, true},
        {"same letter in 1.24",
         [](DdsDatei& f) {
             f.version = "1.24";
             f.rechnungen[0].saetze = {satz("0300", body_mit(130, "ab"))};
         },
         false, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsDatei f;
        c.change(f);
        auto datei = lade("dds_checkall", f);
        if (c.code != 0) {
            CQuzException e = fange([&] { datei->CheckAll(c.raise); });
            EXPECT_EQ(e.m_code, c.code);
            EXPECT_EQ(e.m_text, c.text);
        } else {
            EXPECT_EQ(datei->CheckAll(c.raise), c.ergebnis);
        }
    }
}

TEST(DDSrzDatei, SumOfManyInvoicesIsNeverWrapped) {
    // 43 invoices of 100000000 cents: the 64-bit sum is 4300000000, which 32 bits would wrap to 5032704.
    DdsDatei f;
    f.rechnungen.clear();
    for (int i = 0; i < 43; ++i)
        f.rechnungen.push_back(DdsRechnung{fixtures::dds_num(i + 1, 10), 100000000});
    // The declared total is exactly the wrapped value, so a sum kept in 32 bits would match and
    // the check would pass. Each amount is the highest one allowed, which keeps the load itself
    // from refusing the invoices.
    f.gesamtText = "00005032704";
    auto datei = lade("dds_sum", f);
    std::int32_t summe = 0;
    EXPECT_FALSE(datei->CheckGesamtbetrag(summe));
    CQuzException e = fange([&] { datei->CheckAll(false); });
    EXPECT_EQ(e.m_code, -105);
    EXPECT_EQ(e.m_text,
              "Prüfsumme(Gesamtbetrag) FALSCH!: Kontrollsatz: EUR 50.327,04 / Summe: EUR 43.000.000,00");
}

// Opens a file of interface 02 directly with its class. The last constructor argument is 0 for
// normal preparation and 1 for reading without it.
TEST(DDSrzDatei, OpeningOfInterface02) {
    DdsDatei f;
    f.iface = "02";
    fs::path p = ablegen("dds_open02", f.bytes());
    DDSrz2Datei datei(p.string(), 1, 0, 0);
    EXPECT_EQ(datei.m_dateiTyp, 0xC001);
    EXPECT_EQ(datei.m_containerTyp, 0);
    EXPECT_EQ(datei.m_anlagenPaare, 99999);
    EXPECT_EQ(datei.GetAnlagenAnzahl(0), 0);
    // The table has one place per record, the control record included: 3 + 1. It exists before the
    // load, while the record objects do not.
    EXPECT_EQ(datei.m_pSaetze.size(), 4u);
    ASSERT_TRUE(datei.LoadAll());
    EXPECT_EQ(datei.m_markierteKopfsaetze, 0);

    // Without preparing, no control-record check runs and no table is built.
    f.medium = "009";
    // Medium 009 would be refused with code -23 if the checks ran. The customer number is still
    // available, so the control record is read even without preparation.
    DDSrz2Datei roh(ablegen("dds_open02_raw", f.bytes()).string(), 1, 0, 1);
    EXPECT_TRUE(roh.m_pSaetze.empty());
    EXPECT_EQ(roh.m_rechnungen, 0);
    EXPECT_EQ(roh.GetKundenNr(), 123456);
}

TEST(DDSrzDatei, OpenFailureBecomesTheFileError) {
    fs::path d = scratch("dds_missing");
    CQuzException e = fange([&] { DDSrz3Datei((d / "fehlt.001").string(), 1, 0); });
    EXPECT_EQ(e.m_code, -1);
    // The 2 is the system's error number for a file that does not exist. The text is searched and
    // not compared as a whole, because the path after it depends on the scratch directory.
    EXPECT_NE(e.m_text.find("Dateizugriffsfehler [2] bei Datei: "), std::string::npos);
}

// Runs 14 versions with two interfaces, each with and without a container, 56 files in all, and
// expects a clean load and CheckAll for each.
TEST(DDSrzDatei, EveryVersionAndInterfaceLoadsWithAndWithoutContainer) {
    const char* versionen[] = {"1.0", "1.01", "1.02", "1.12", "1.25", "1.5", "1.99",
                               "2.0", "2.1",  "2.2",  "2.3",  "2.5",  "2.6", "2.7"};
    // Every record type of an invoice once, with blank bodies, which pass every type letter.
    const char* typen[] = {"0101", "0111", "0115", "0120", "0121", "0122", "0123", "0130",
                           "0131", "0132", "0201", "0210", "0250", "0300", "0500", "0510",
                           "0520", "0521", "0600", "0605", "0610", "0860"};
    for (const char* version : versionen) {
        for (const std::string iface : {"02", "03"}) {
            for (bool container : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << version << " RZ" << iface << (container ? " container" : ""));
                fs::path d = scratch("dds_every_version");
                PrivateTemp temp(d / "run");
                DdsDatei f;
                f.version = version;
                f.iface = iface;
                f.vorspann = {satz("0010")};
                for (const char* t : typen)
                    f.rechnungen[0].saetze.push_back(satz(t));
                // The attachment reference is added for 03 alone, because a 0850 in a file of
                // interface 02 stops the load.
                if (iface == "03")
                    f.rechnungen[0].saetze.push_back(satz("0850", "00001"));
                write_file(d / "RZ0001.001", f.bytes());
                write_file(d / "beleg.tif", "II*");
                // The ini file has the base name of the image and names the invoice it belongs to:
                // the number of the fixture's first invoice and its index 0.
                write_file(d / "beleg.ini",
                           "[RZRECHNUNG]\r\nRechnungsnummer=R000000001\r\nRechnungsindex=0\r\n");
                fs::path p = d / "RZ0001.001";
                if (container) {
                    // The container is made by the class itself: prepare the attachments, add the
                    // image, write. With 03 the number of attachments is announced first, with 02
                    // the attachments are reset; this has to happen before AddAnlageDatei.
                    auto schreiber = oeffne(p, iface);
                    if (iface == "03")
                        schreiber->SetAnlagenAnzahl(1);
                    else
                        schreiber->ResetAnlagen();
                    ASSERT_NE(schreiber->AddAnlageDatei((d / "beleg.tif").string()), nullptr);
                    schreiber->WriteAnlagenContainer();
                    p = d / "~M123456.234.DDSRZ10";
                    // The path is asked for after the writing, and the result is copied under a
                    // container name into the test directory, where it is opened like a received
                    // file.
                    fs::copy_file(schreiber->GetDateiPfad(), p);
                }
                auto datei = oeffne(p, iface);
                // A container raises the file type by 2: 0xC001 becomes 0xC003 for interface 02,
                // and 0xC002 becomes 0xC004 for 03.
                EXPECT_EQ(datei->m_dateiTyp, (iface == "02" ? 0xC001 : 0xC002) + (container ? 2 : 0));
                ASSERT_TRUE(datei->LoadAll());
                EXPECT_TRUE(datei->CheckAll(true));
                DDSrzRechnung* r = datei->GetDDSRechnung(0);
                EXPECT_EQ(r->m_anzahlSaetze, static_cast<int>(f.datensaetze().size()) - 1);
                // With 03 the 0850 record gives the one attachment, container or not. With 02
                // there is no such record, so the number comes from the container; that is also
                // the one combination in which m_anzahlAnlagen is 1.
                EXPECT_EQ(r->m_anlagen, iface == "03" || container ? 1 : 0);
                EXPECT_EQ(r->m_anzahlAnlagen, iface == "02" && container ? 1 : 0);
            }
        }
    }
}

// Compares the record objects with the fixture's raw records. The invoice has five: 0100, 0110, a
// flagged 0300, a 0010 and the 0200, so both an exempt and a flagged record are covered.
TEST(DDSrzDatei, RecordObjectsAreMadeFromTheFileWhenAskedFor) {
    DdsDatei f;
    f.zeichensatz = "C850";
    f.rechnungen[0].text = "M\x9B";
    f.rechnungen[0].saetze = {satz("0300", body_mit(54, "0000250"), "51"), satz("0010", "frei")};
    const std::vector<std::string> saetze = f.datensaetze();
    auto datei = lade("dds_lazy", f);
    CRechnung* r = datei->GetRechnung(0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->m_anzahlSaetze, 5);
    for (int s = 0; s < 5; ++s) {
        SCOPED_TRACE(s);
        CSatz* satz = datei->GetSatz(s);
        ASSERT_NE(satz, nullptr);
        // The expected body is bytes 30 to 253 of the raw record, converted in place by the same
        // function, so the comparison covers the cut as well as the character set.
        std::string body = saetze[static_cast<std::size_t>(s)].substr(30, 224);
        DDSrzZeichensatzNachAnsi("C850", body.data(), body.size());
        EXPECT_EQ(satz->m_daten, body);
        EXPECT_EQ(satz->m_satzIndex, s);
        EXPECT_EQ(satz->m_satzart, platform::atoi_c(saetze[static_cast<std::size_t>(s)].substr(22, 4)));
        EXPECT_EQ(satz->m_laufendeNr, platform::atoi_c(saetze[static_cast<std::size_t>(s)].substr(26, 4)));
        EXPECT_EQ(satz->m_markiert, s == 2 ? 1 : 0);
        EXPECT_EQ(satz->m_kennzWert, s == 2 ? 51 : 0);
        EXPECT_EQ(satz->m_pDatei, datei.get());
        // One object per record: the invoice and the file hand out the same one.
        EXPECT_EQ(datei->GetSatz(s), satz);
        EXPECT_EQ(r->GetSatz(s), satz);
    }
    EXPECT_EQ(datei->GetSatz(1)->GetFeld(6).substr(0, 2), "M\xF8");
    // The search by record type must give the object already handed out for index 4, not a second
    // one.
    EXPECT_EQ(r->FindSatz(200), datei->GetSatz(4));
}

// Changes the shared layouts between two checks of the same loaded file. A result remembered from
// the load must not be used once the layouts differ.
TEST(DDSrzDatei, CheckAllChecksOnTheLayoutsAsTheyStand) {
    // The field checks of the load are answered again only while the layouts stay as they were.
    DdsDatei f;
    f.version = "1.25";
    // The letters "ab" at offset 130 are the one content here whose result depends on the layout:
    // accepted in 1.25, refused in 1.24.
    f.rechnungen[0].saetze = {satz("0300", body_mit(130, "ab"))};
    auto datei = lade("dds_relaid", f);
    EXPECT_TRUE(datei->CheckAll(true));
    SetDDSrzLayouts(1.24); // the letter at 130 becomes 'N'
    EXPECT_FALSE(datei->CheckAll(false));
    CQuzException e = fange([&] { datei->CheckAll(true); });
    EXPECT_EQ(e.m_code, -77);
    EXPECT_EQ(e.m_text, "Feldprüfung gescheitert: 2;300/18/N (Satzindex;Satzart/Feld/Typ)    Inhalt:[ab]");
    // Going back to 1.25 must give the good result again, so the failure in between leaves no
    // trace in the file object.
    SetDDSrzLayouts(1.25);
    EXPECT_TRUE(datei->CheckAll(true));

    // And a failure found by the load is not answered once the layouts let the field pass.
    DdsDatei g;
    // Opening this file brings the layouts of 1.24 back into force, although 1.25 was set just
    // before; that is why the first CheckAll fails.
    g.version = "1.24";
    g.rechnungen[0].saetze = {satz("0300", body_mit(130, "ab"))};
    auto andere = lade("dds_relaid2", g);
    EXPECT_FALSE(andere->CheckAll(false));
    SetDDSrzLayouts(1.25);
    EXPECT_TRUE(andere->CheckAll(true));
}

// A record object that has been handed out can be changed by its user, and CheckAll must then
// judge the object and not the bytes on disk or the result of the load. Record 2 is broken in the
// file, record 3 is good.
TEST(DDSrzDatei, CheckAllChecksARecordObjectAsItStands) {
    DdsDatei f;
    f.rechnungen[0].saetze = {satz("0300", body_mit(54, "00x0250")), satz("0300", "")};
    auto datei = lade("dds_object", f);
    EXPECT_FALSE(datei->CheckAll(false));
    // Mended in its object, the record passes; the records after it are checked from the file.
    CSatz* kaputt = datei->GetSatz(2);
    // Replaces the seven characters of the bad value in the object alone; the file keeps its
    // 00x0250.
    kaputt->m_daten.replace(54, 7, "0000250");
    EXPECT_TRUE(datei->CheckAll(true));
    // Broken in its object, a record that passed the load fails.
    datei->GetSatz(3)->m_daten.replace(54, 7, "  12 4 ");
    // The error must name record 3, as record 2 is still mended. The leading blanks of "  12 4 "
    // appear as zeros in the message, so they are filled before the test; the blanks after the
    // first digit remain and make the field fail.
    CQuzException e = fange([&] { datei->CheckAll(true); });
    EXPECT_EQ(e.m_code, -77);
    EXPECT_EQ(e.m_text,
              "Feldprüfung gescheitert: 3;300/11/N (Satzindex;Satzart/Feld/Typ)    Inhalt:[0012 4 ]");
}
