/*
 * Writes small QVL files and checks what the constructor of QVLrzDatei reads from them, which
 * files it refuses, and how text is converted. Most tests take the ten-record file, change the
 * fixture's fields or patch its finished bytes, then write and open it. The header and control
 * records are judged on opening, so a faulty file raises in the constructor, while invoices can be
 * fetched only after LoadAll. Record layouts belong to the record classes rather than to a file
 * object, so expectations on them concern the file opened last.
 */
#include "qvl_pad/QVLrzDatei.h"

#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "model/test_support.h"
#include "tests/fixtures/qvl_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::qvl::Datei;
using fixtures::qvl::Leistung;
using fixtures::qvl::Rechnung;

namespace {

// One invoice of eight records: the file has ten.
Datei zehnSaetze() {
    Datei d;
    Rechnung r;
    // Four services plus the 0200, 0201, 0300 and 0900 records make the eight. Another number
    // would move the control record, and with it kKontroll and the indexes the tests expect.
    r.leistungen.assign(4, Leistung{});
    d.rechnungen.push_back(r);
    return d;
}

// The file name is the same for all, so tests are kept apart by the directory name alone. A loop
// that passes one name writes to the same path in each round.
std::string schreibe(const std::string& name, const std::string& bytes) {
    fs::path dir = scratch(name);
    write_file(dir / "M12345.001", bytes);
    return (dir / "M12345.001").string();
}

constexpr std::size_t kKontroll = 9 * 128; // offset of the control record in a ten-record file

} // namespace

// Checks the values available after opening alone. LoadAll is not called, so the total and the
// invoice count must be there without any invoice object.
TEST(QVLrzDatei, PreparesAGoodFile) {
    Datei d = zehnSaetze();
    d.stapel = 1007;
    const std::string pfad = schreibe("qvl_good", d.bytes());
    QVLrzDatei datei(pfad, 1, false, 0, 0);
    EXPECT_EQ(datei.m_saetze, 10);
    EXPECT_EQ(datei.m_version, "1.3");
    EXPECT_EQ(datei.GetKundenNr(), 12345);
    EXPECT_EQ(datei.GetVertragsNr(), "012345");
    EXPECT_EQ(datei.GetStapelNr(), 1007);
    EXPECT_EQ(datei.GetStapelNrText(), "1007");
    // Only the last three digits of the batch number show in the name: 1007 gives the extension
    // 007.
    EXPECT_EQ(*datei.GetVersandName(), "MA012345.007");
    EXPECT_EQ(datei.GetRechnungsAnzahlText(), "1");
    EXPECT_EQ(datei.m_gesamtbetrag, 40000);
    // The closing blank is part of the value: the text comes back at its full twelve characters,
    // untrimmed.
    EXPECT_EQ(*datei.GetKennung1(), "Praxis Test ");
    EXPECT_EQ(*datei.GetKennung2(), "KTXT");
    EXPECT_EQ(*datei.GetZeichensatz(), "ANSI");
    EXPECT_EQ(*datei.GetDatumText(), "20150818");
    EXPECT_EQ(*datei.GetSchnittstelle(), "00");
    EXPECT_EQ(datei.m_waehrung, WAEHRUNG_EUR);
    EXPECT_EQ(datei.m_dateiTyp, DATEITYP_QVL);
    EXPECT_EQ(datei.GetTyp(), "QV");
    EXPECT_EQ(datei.GetFormatName(), "QVL");
    EXPECT_STREQ(datei.GetSollSchnittstelle(), "[]");
    EXPECT_THROW((void)datei.GetSollVersion(), CQuzException);
    EXPECT_EQ(datei.GetEanParty(), "-1");
    EXPECT_EQ(datei.GetAnlagenAnzahl(0), -1);
    EXPECT_EQ(datei.m_ersterSatz, 1);
    EXPECT_EQ(datei.GetDateiGroesse(), 1280);
    EXPECT_EQ(datei.GetRechnung(0), nullptr); // not loaded yet
    // ReadSatz answers an index outside 0 to 9 with null, whereas GetSatz below raises.
    EXPECT_EQ(datei.ReadSatz(10), nullptr);
    EXPECT_EQ(datei.ReadSatz(-1), nullptr);
    try {
        datei.CalcHash();
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, 34);
    }
    // Ten records less the header and the control record leave eight, so 7 is the highest valid
    // index and 8 the first one refused.
    try {
        (void)datei.GetSatz(8);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(e.m_text, "Zugriff auf ungültigen Satzindex :8 / Höchster Rechnungssatzindex=7");
    }
    EXPECT_THROW((void)datei.GetSatz(-1), CQuzException);

    // Only opened: no tables, nothing to read.
    QVLrzDatei roh(pfad, 1, false, 0, 1);
    EXPECT_EQ(roh.m_saetze, 0);
    EXPECT_EQ(roh.ReadSatz(0), nullptr);
}

// Each case spoils one good file and expects the constructor to raise with an exact code and text.
// A change goes in through the fixture's fields before the bytes are built, or as a patch on the
// finished bytes where one record must differ from the rest.
TEST(QVLrzDatei, HeaderAndControlRecordChecks) {
    struct Case {
        const char* name;
        std::function<void(Datei&)> datei;
        std::function<void(std::string&)> bytes;
        std::int32_t code;
        std::string text;
    };
    // The loop calls both functions of a case, and an empty std::function would throw when called,
    // so a case that needs only one gets a stand-still function for the other.
    auto nichts = [](std::string&) {};
    auto unveraendert = [](Datei&) {};
    // Field numbers in the messages count five header fields first. Offset 33 of the control
    // record is 15 + 6 + 4 + 4 + 4, the start of its fifth body field, hence 990/10; the date is
    // the third body field of the header record, hence 0/8. A wrong type in the first or last
    // record shares the text of the count check, which then reads 10/10.
    const Case cases[] = {
        {"more records declared", [](Datei& d) { d.deklSaetze = 11; }, nichts, -1,
         "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! Nominal/Real: 11/10 "
         "in "
         "Kontrollsatz (\"KTXT\")!"},
        {"first record of type 100", [](Datei& d) { d.kopfTyp = "100"; }, nichts, -1,
         "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! Nominal/Real: 10/10 "
         "in "
         "Kontrollsatz (\"KTXT\")!"},
        {"last record of type 900", [](Datei& d) { d.kontrollTyp = "900"; }, nichts, -1,
         "Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! Nominal/Real: 10/10 "
         "in "
         "Kontrollsatz (\"KTXT\")!"},
        {"no invoice, before the character set",
         [](Datei& d) {
             // Two faults at once fix the order of the checks: the code must be -22 for the
             // invoice count, not -24 for the character set.
             d.deklRechnungen = 0;
             d.zeichensatz = "UTF8";
         },
         nichts, -22, "Anzahl Rechnungen = 0 in Kontrollsatz !"},
        {"unknown character set", [](Datei& d) { d.zeichensatz = "UTF8"; }, nichts, -24,
         "Zeichensatzkennung in Kontrollsatz = \"UTF8\" ! Wird nicht unterstützt!"},
        {"version below 1.0", [](Datei& d) { d.version = "0.9"; }, nichts, -10,
         "Nicht unterstützte Dateiversion: 0.9"},
        {"control record field", unveraendert, [](std::string& b) { b.replace(kKontroll + 33, 4, "12a4"); },
         -72, "Feldprüfung gescheitert: 9;990/10/N (Satzindex;Satzart/Feld/Typ)    Inhalt:[12a4]"},
        {"header record date", [](Datei& d) { d.datum = "20151318"; }, nichts, -72,
         "Feldprüfung gescheitert: 0;0/8/D (Satzindex;Satzart/Feld/Typ)    Inhalt:[20151318]"},
        {"other customer in the header record", unveraendert,
         [](std::string& b) { b.replace(0, 6, "012346"); }, 23,
         "Datensatz-Headerfehler (000) bei Satzindex: 0 / Feld:.1"},
        {"type text with a letter", unveraendert, [](std::string& b) { b.replace(12, 3, "0A0"); }, 23,
         "Datensatz-Headerfehler (0A0) bei Satzindex: 0 / Feld:.4"},
        // A sign is no digit: the customer number never reads as negative.
        {"signed customer number", [](Datei& d) { d.kunde = "-12345"; }, nichts, 23,
         "Datensatz-Headerfehler (990) bei Satzindex: 9 / Feld:.1"},
        {"zero byte", unveraendert, [](std::string& b) { b[kKontroll + 50] = '\0'; }, 34,
         "Datensatz-Formatfehler (Offset 9,,Satzart[990]): Satzlänge nur 50!  "},
        {"last record two bytes short", unveraendert, [](std::string& b) { b.resize(b.size() - 2); }, 34,
         "Datensatz-Lesefehler (Offset 9): nur 126d gelesen! "},
        // Eleven digits do not fit 32 bits: refused rather than wrapped.
        {"declared total beyond 32 bits", [](Datei& d) { d.deklGesamt = 99999999999; }, nichts, -1,
         "Die Summe der Beträge (99999999999 Cent) übersteigt den zulässigen Bereich!"},
        {"currency missing from 1.2", [](Datei& d) { d.waehrung = "   "; }, nichts, 34,
         "In der Abrechnungsdatei ist keine Währung angegeben!"},
        {"unknown currency", [](Datei& d) { d.waehrung = "CHF"; }, nichts, 34,
         "Währungsbezeichnung 'CHF' unbekannt!"},
    };
    for (const Case& c : cases) {
        Datei d = zehnSaetze();
        c.datei(d);
        std::string bytes = d.bytes();
        c.bytes(bytes);
        const std::string pfad = schreibe("qvl_checks", bytes);
        try {
            QVLrzDatei datei(pfad, 1, false, 0, 0);
            // Unlike FAIL(), this does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << c.name;
        } catch (const CQuzException& e) {
            EXPECT_EQ(e.m_code, c.code) << c.name;
            EXPECT_EQ(e.m_text, c.text) << c.name;
        }
    }
}

TEST(QVLrzDatei, FileErrors) {
    fs::path dir = scratch("qvl_file_errors");
    try {
        QVLrzDatei datei((dir / "M00000.001").string(), 1, false, 0, 0);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        // A search that may start only at position 0 tests for a prefix. The text after it is left
        // open except for the file name.
        EXPECT_EQ(e.m_text.rfind("Dateizugriffsfehler [", 0), 0u) << e.m_text;
        EXPECT_NE(e.m_text.find("M00000.001"), std::string::npos);
    }
    // 1280 + 5 bytes leave a remainder of 5 and the length is refused. A remainder of 126, as in
    // the checks above, is reported as a short last record instead.
    write_file(dir / "M00001.001", zehnSaetze().bytes() + "12345");
    try {
        QVLrzDatei datei((dir / "M00001.001").string(), 1, false, 0, 0);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -1);
        EXPECT_EQ(e.m_text, "Dateilänge von " + (dir / "M00001.001").string() +
                                " kein Vielfaches der Satzlänge ! [1285 mod 128=5]");
    }
}

// Below 1.2 the result is DM whatever stands in those bytes, since they belong to the filler
// there. From 1.2 on the field decides, in either letter case, and blanks pass only with the euro
// default set; without it they raise, as the header checks show.
TEST(QVLrzDatei, CurrencyByVersionAndEuroDefault) {
    struct Case {
        const char* version;
        const char* waehrung;
        bool euroDefault;
        std::int32_t erwartet;
    };
    const Case cases[] = {
        {"1.1", "EUR", false, WAEHRUNG_DM}, // no currency field before 1.2
        {"1.0", "EUR", false, WAEHRUNG_DM}, {"1.2", "EUR", false, WAEHRUNG_EUR},
        {"1.2", "DEM", false, WAEHRUNG_DM}, {"1.3", "DM ", false, WAEHRUNG_DM},
        {"1.2", "   ", true, WAEHRUNG_EUR}, {"1.3", "eur", false, WAEHRUNG_EUR},
    };
    for (const Case& c : cases) {
        Datei d = zehnSaetze();
        d.version = c.version;
        d.waehrung = c.waehrung;
        QVLrzDatei datei(schreibe("qvl_currency", d.bytes()), 1, c.euroDefault, 0, 0);
        EXPECT_EQ(datei.m_waehrung, c.erwartet) << c.version << " " << c.waehrung;
        EXPECT_EQ(datei.m_version, c.version);
    }
}

TEST(QVLrzDatei, VersionsAboveTheNewestOnlyWithoutStrictLayouts) {
    Datei d = zehnSaetze();
    d.version = "1.31"; // written without its "V": the field has four characters
    const std::string pfad = schreibe("qvl_tolerated", d.bytes());
    QVLrzDatei tolerant(pfad, 1, false, 0, 0);
    EXPECT_EQ(tolerant.m_version, "1.31");
    // 17 fields is the 1.3 form of the 0300 record; 1.2 has 15. The layout is shared by all files,
    // so it is looked at before the next one is opened.
    EXPECT_EQ(QVLrzSatz0300::GetLayout().m_anzahl, 17);
    try {
        QVLrzDatei strikt(pfad, 1, false, 1, 0);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, -10);
        EXPECT_EQ(e.m_text, "Nicht unterstützte Dateiversion: 1.31");
    }
}

TEST(QVLrzDatei, VersionIsReadWithoutTheLocale) {
    // Under a decimal comma a locale-bound reader takes "1.2" for 1 and misses the currency field.
    struct Locale {
        // The name is copied into a string because a later setlocale call may overwrite what the
        // returned pointer refers to. It must stay declared before deutsch: members are
        // initialised in this order, and the old locale has to be read before it is changed. The
        // destructor restores it even when the assertion below ends the test early.
        std::string alt = std::setlocale(LC_ALL, nullptr);
        bool deutsch = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        ~Locale() { std::setlocale(LC_ALL, alt.c_str()); }
    } locale;
    ASSERT_TRUE(locale.deutsch) << "locale de_DE.UTF-8 is missing";
    Datei d = zehnSaetze();
    d.version = "1.2";
    d.waehrung = "EUR";
    QVLrzDatei datei(schreibe("qvl_locale", d.bytes()), 1, false, 0, 0);
    EXPECT_EQ(datei.m_waehrung, WAEHRUNG_EUR);
    // 15 fields show that the 1.2 layout was chosen; a version read as 1 would give 11.
    EXPECT_EQ(QVLrzSatz0300::GetLayout().m_anzahl, 15);
}

TEST(QVLrzDatei, CharacterSetConversion) {
    struct Case {
        const char* zeichensatz;
        std::string text;     // 0300 field 9 as written
        std::string erwartet; // as read, Windows-1252
    };
    // The byte [ stays as it is under ANSI but becomes \xC4 under ASC7, so the identifier alone
    // decides. The three DOS identifiers give the same result for \x81.
    const Case cases[] = {
        {"ANSI", "M[ller", "M[ller"},
        {"ASC7", "M{ller [\\]", "M\xE4ller \xC4\xD6\xDC"},
        {"C850", "M\x81ller \x84", "M\xFCller \xE4"},
        {"C437", "M\x81ller", "M\xFCller"},
        {"ASCI", "M\x81ller", "M\xFCller"},
    };
    for (const Case& c : cases) {
        Datei d = zehnSaetze();
        d.zeichensatz = c.zeichensatz;
        d.rechnungen[0].text = c.text;
        QVLrzDatei datei(schreibe("qvl_charset", d.bytes()), 1, false, 0, 0);
        // Index 3 counts from the header record at 0, with 0200 and 0201 between.
        const char* satz = datei.ReadSatz(3); // the 0300 record
        ASSERT_NE(satz, nullptr);
        // 47 is the 15 header characters plus the 32 of the nine body fields before the text. Only
        // the expected length is compared, as the record goes on behind it.
        EXPECT_EQ(std::string(satz + 47, c.erwartet.size()), c.erwartet) << c.zeichensatz;
        ASSERT_TRUE(datei.LoadAll());
        EXPECT_EQ(datei.GetRechnung(0)->m_text, c.erwartet) << c.zeichensatz;
    }
}
