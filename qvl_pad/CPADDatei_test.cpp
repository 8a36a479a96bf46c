/*
 * Builds small PAD files from fixture records, opens them as CPADDatei and compares what the
 * object reports, or the text of the error it raises, with expected values. The cases follow the
 * order a caller uses: the constructor checks the record count, the header and the control record,
 * LoadAll groups the data records into invoices and totals their amounts, and CheckAll tests field
 * contents. Faults come from fixture fields or from bytes patched into the finished file. The
 * service value limits behind GetZiffernChecks and the range size
 * CSatzDatei::s_mindestSaetzeProTeil are global, so tests that touch them have to put them back
 * for the tests that follow.
 */
#include "qvl_pad/CPADDatei.h"

#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "model/test_support.h"
#include "tests/fixtures/pad_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fmt/printf.h>
#include <functional>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::pad::Datei;
using fixtures::pad::Leistung;
using fixtures::pad::Rechnung;
using fixtures::pad::satz;
using fixtures::pad::txt;

namespace {

// The smallest complete file: header, 0200, 0300, one 0700, 0900 and control record, six in all.
// Tests that patch bytes rely on these positions, for example the 0700 as file record 3 and the
// control record as file record 5.
Datei eineRechnung(const std::string& version = "000000") {
    Datei d;
    d.version = version;
    Rechnung r;
    r.leistungen = {Leistung{}};
    d.rechnungen = {r};
    return d;
}

// The file name is part of what is tested: the first test expects PV012345.DAT to come back from
// GetVersandName as PV012345.dat.
std::string schreibe(const std::string& name, const std::string& bytes) {
    fs::path dir = scratch(name);
    write_file(dir / "PV012345.DAT", bytes);
    return (dir / "PV012345.DAT").string();
}

// Opens without an Ost table and with a rate of 0.0, so amounts stay as the service lines give
// them. Tests that need reductions call the constructor themselves.
CPADDatei oeffne(const std::string& pfad, bool zeilenende = false) {
    return CPADDatei(pfad, 1, false, zeilenende, nullptr, 0.0, 0, 0);
}

// What a constructor or a load raised: code and text, or "ok".
std::string fehler(const std::function<void()>& f) {
    // Only CQuzException becomes text. Any other exception passes through to the test framework
    // and fails the test instead of being compared.
    try {
        f();
        return "ok";
    } catch (const CQuzException& e) {
        return std::to_string(e.m_code) + " " + e.m_text;
    }
}

// Lower-case, two digits a byte, because the result is compared with the output of the sha1sum
// command.
std::string hex(const CByteBlock& b) {
    std::string s;
    for (int i = 0; i < b.m_length; ++i)
        s += fmt::sprintf("%02x", b.m_data[i]);
    return s;
}

// An independent digest to compare with. The command prints 40 hex digits and then the file name,
// so only the first 40 characters are read. If the command can't be started the result is empty,
// which never equals the 40 digits of a 20-byte digest.
std::string sha1sum(const fs::path& p) {
    std::string cmd = "sha1sum '" + p.string() + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f)
        return "";
    char buf[41] = {};
    std::size_t n = std::fread(buf, 1, 40, f);
    ::pclose(f);
    return std::string(buf, n);
}

// Counts the entries of /proc/self/fd, which exists on Linux. The descriptor that the directory
// iterator itself holds is counted too, so a single result means little; only the difference
// between two calls does.
int offeneDateien() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST(CPADDatei, PreparesBothFormsWithAndWithoutLineEnds) {
    struct Case {
        const char* version;
        bool zeilenende;
        bool letztesOhne;
        const char* version2;
        const char* kennung2;
    };
    // A blank version must read as 000000, and only version 000100 yields a second identifier; the
    // others give "-". The last case drops the final line end, so the file has 6 * 130 - 2 = 778
    // bytes. That is short of six full records, yet six must be counted.
    const Case cases[] = {
        {"000000", false, false, "000000", "-"},          {"      ", false, false, "000000", "-"},
        {"000100", false, false, "000100", "Zweitkennz"}, {"000000", true, false, "000000", "-"},
        {"000100", true, true, "000100", "Zweitkennz"},
    };
    for (const Case& c : cases) {
        const std::string was =
            std::string(c.version) + (c.zeilenende ? " crlf" : "") + (c.letztesOhne ? "-" : "");
        Datei d = eineRechnung(c.version);
        d.zeilenende = c.zeilenende;
        d.letztesOhneZeilenende = c.letztesOhne;
        const std::string pfad = schreibe("pad_prepare", d.bytes());
        EXPECT_EQ(GetDateiTyp(pfad), c.zeilenende ? DATEITYP_PAD_CRLF : DATEITYP_PAD) << was;
        CPADDatei datei = oeffne(pfad, c.zeilenende);
        EXPECT_EQ(datei.m_satzLaenge, c.zeilenende ? 130 : 128) << was;
        EXPECT_EQ(datei.m_saetze, 6) << was;
        EXPECT_EQ(datei.m_version, c.version2) << was;
        EXPECT_EQ(*datei.GetKennung2(), c.kennung2) << was;
        EXPECT_EQ(*datei.GetKennung1(), "Praxis Test ") << was;
        EXPECT_EQ(datei.GetKundenNr(), 12345);
        EXPECT_EQ(datei.GetVertragsNr(), "012345");
        EXPECT_EQ(datei.GetStapelNr(), -1);
        EXPECT_EQ(datei.GetStapelNrText(), "-1");
        EXPECT_EQ(*datei.GetVersandName(), "PV012345.dat");
        EXPECT_EQ(*datei.GetZeichensatz(), "C850");
        // The header holds the date as DDMMYY, 180815, and the object gives it as YYYYMMDD.
        EXPECT_EQ(*datei.GetDatumText(), "20150818");
        EXPECT_EQ(*datei.GetSchnittstelle(), "00");
        EXPECT_EQ(datei.GetTyp(), "PA");
        // Both record lengths end up as the same type here, although GetDateiTyp tells them apart
        // above.
        EXPECT_EQ(datei.m_dateiTyp, DATEITYP_PAD);
        EXPECT_EQ(datei.GetFormatName(), "PAD");
        EXPECT_EQ(datei.m_waehrung, WAEHRUNG_EUR);
        // Asked before LoadAll, so the invoice count must already be known once the file is open.
        EXPECT_EQ(datei.GetRechnungsAnzahlText(), "1") << was;
        EXPECT_TRUE(datei.LoadAll()) << was;
        // A second load does nothing and says so by returning false. The total is checked after
        // it, so an invoice added twice would show as 20000.
        EXPECT_FALSE(datei.LoadAll()) << was;
        EXPECT_EQ(datei.m_gesamtbetrag, 10000) << was;
        EXPECT_TRUE(datei.CheckAll(true)) << was;
    }
}

// The declared count may cover the data records alone or the whole file. With twelve records in
// the file, 10 and 12 both pass, while 9 and 13 are refused.
TEST(CPADDatei, RecordCountAndFirstAndLastRecordType) {
    struct Case {
        std::optional<std::int64_t> dekl;
        std::string kopfTyp;
        std::string ergebnis;
    };
    // Twelve records: one invoice of ten data records.
    auto zwoelf = [] {
        Datei d = eineRechnung();
        // Seven service lines plus 0200, 0300 and 0900 make the ten data records; header and
        // control record bring the file to twelve.
        d.rechnungen[0].leistungen.assign(7, Leistung{});
        return d;
    };
    const std::string anzahl =
        "-1 Anzahl Sätze stimmt nicht mit der im Kontrollsatz angegebenen Anzahl überein! "
        "Nominal/Real: %d/12 in Kontrollsatz (\"%s\")!";
    // The last case declares the right count but gives the header record type 100 instead of 000.
    // It is reported with the same message, which then reads 12/12.
    const Case cases[] = {
        {10, "000", "ok"},
        {12, "000", "ok"},
        {9, "000", fmt::sprintf(anzahl, 9, "    ")},
        {13, "000", fmt::sprintf(anzahl, 13, "    ")},
        {12, "100", fmt::sprintf(anzahl, 12, "    ")},
    };
    for (const Case& c : cases) {
        Datei d = zwoelf();
        d.deklSaetze = c.dekl;
        d.kopfTyp = c.kopfTyp;
        const std::string pfad = schreibe("pad_count", d.bytes());
        // The object is dropped at once: the count is checked by the constructor, without a load.
        EXPECT_EQ(fehler([&] { oeffne(pfad); }), c.ergebnis) << *c.dekl << " " << c.kopfTyp;
    }
}

TEST(CPADDatei, CurrencyOfTheHeaderRecord) {
    struct Case {
        const char* datum;
        const char* waehrung;
        std::string ergebnis; // "DM", "EUR" or the error
    };
    // A blank currency is decided by the creation date: 31 December 2001 still gives DM, 1 January
    // 2002 gives EUR. A currency that is written out wins over the date, as EUR in 1999 and DM in
    // 2005 show, and is read without regard to case or trailing blanks.
    const Case cases[] = {
        {"311201", "   ", "DM"},  {"010102", "   ", "EUR"},
        {"010199", "EUR", "EUR"}, {"010105", "dm ", "DM"},
        {"010105", "DEM", "DM"},  {"010105", "CHF", "34 Währungsbezeichnung 'CHF' unbekannt!"},
    };
    for (const Case& c : cases) {
        Datei d = eineRechnung();
        d.datum = c.datum;
        d.waehrung = c.waehrung;
        const std::string pfad = schreibe("pad_currency", d.bytes());
        std::string waehrung;
        const std::string f = fehler([&] {
            CPADDatei datei = oeffne(pfad);
            waehrung = datei.GetWaehrungText();
        });
        // When opening fails, waehrung is still empty and the error text is compared instead, so
        // one column serves both outcomes.
        EXPECT_EQ(f == "ok" ? waehrung : f, c.ergebnis) << c.datum << c.waehrung;
    }
}

namespace {

// Data records of the given types, all of one system invoice number unless a type is written
// "type@number".
std::vector<std::string> folge(std::initializer_list<std::string> typen) {
    Rechnung r;
    std::vector<std::string> out;
    for (const std::string& t : typen) {
        std::string typ = t.substr(0, 3);
        // Everything after the "@" is the number: "700@R00002" gives type 700 and number R00002,
        // while a plain "700" falls back to R00001.
        std::string sys = t.size() > 4 ? t.substr(4) : "R00001";
        // Types without a body of their own, such as 100 or the unknown 390, get 111 characters of
        // text and two blanks. These 113 characters and the 15 of the record header make the 128
        // of a record.
        std::string body = typ == "200"   ? r.body0200()
                           : typ == "300" ? r.body0300(false)
                           : typ == "700" ? Leistung{}.body()
                           : typ == "900" ? r.body0900()
                                          : txt("Text", 111) + "  ";
        out.push_back(satz("012345", sys, typ, body));
    }
    return out;
}

} // namespace

// Shows where one invoice ends and the next begins, and which invoices stay in the list when the
// load raises an error. The record counts are compared in the failing cases too, so an error must
// not empty the list.
TEST(CPADDatei, DataRecordsGroupIntoInvoices) {
    GetZiffernChecks().Clear();
    struct Case {
        const char* name;
        std::vector<std::string> saetze;
        std::string ergebnis;
        std::vector<int> anzahlen; // records per invoice found
    };
    const std::string fehlt = "-1 Rechnungsdatensatz (Satzart 200) fehlt!";
    // A 0200 starts a new invoice unless it belongs to a group that an 0100 opened. A further 0100
    // inside such a group is just one more record, but an 0100 after an invoice begun by 0200 and
    // not closed by 0900 is an error. The index in the messages counts data records from 0,
    // without the header: in 200, 300, 700@R00002 the wrong number is at index 2.
    const Case cases[] = {
        {"group opened by 0100", folge({"100", "300", "200", "700", "900"}), "ok", {5}},
        {"two invoices", folge({"200", "300", "700", "900", "200", "300", "700", "900"}), "ok", {4, 4}},
        {"0200 closes the previous invoice",
         folge({"200", "300", "700", "200", "300", "700", "900"}),
         "ok",
         {3, 4}},
        {"second 0100 inside the open group", folge({"100", "300", "700", "100", "200", "900"}), "ok", {6}},
        {"last invoice open", folge({"200", "700", "200", "700"}), fehlt, {2, 2}},
        {"invoice before an 0100 open",
         folge({"200", "300", "700", "100", "200", "300", "900"}),
         fehlt + " (Systemrechnungsnummer \"R00001\")",
         {3}},
        {"no 0200",
         folge({"100", "300", "700", "900"}),
         "-87 Rechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden: 1; in Zusammenfassung deklariert: 0!",
         {4}},
        {"other system invoice number",
         folge({"200", "300", "700@R00002", "900"}),
         "-1 Falsche oder fehlende Systemrechnungsnummer in Satzheader (\"R00002\" statt \"R00001\") bei "
         "Satzindex: 2",
         {4}},
        {"unknown type",
         folge({"200", "300", "390", "900"}),
         "-1 Nichtimplemetierte Satzart (390 ?) bei Satzindex: 2",
         {4}},
        {"no data records", {}, fehlt, {}},
    };
    for (const Case& c : cases) {
        Datei d;
        d.roh = c.saetze;
        const std::string pfad = schreibe("pad_group", d.bytes());
        CPADDatei datei = oeffne(pfad);
        EXPECT_EQ(fehler([&] { datei.LoadAll(); }), c.ergebnis) << c.name;
        std::vector<int> anzahlen;
        for (const auto& r : datei.m_pRechnungen)
            anzahlen.push_back(r->m_anzahlSaetze);
        EXPECT_EQ(anzahlen, c.anzahlen) << c.name;
    }
}

TEST(CPADDatei, SixAMarkAndServiceValueCheck) {
    GetZiffernChecks().Clear();
    // Code 0101 in group 01 may have a value from 50 to 150. The cases use 100, well inside, and
    // 151, the first value beyond the upper limit.
    GetZiffernChecks().AddGruppe("01", "0101=50-150");
    struct Case {
        std::int64_t kennz;
        const char* nein;
        std::int64_t wert;
        std::string ergebnis;
        bool markiert;
    };
    // The mark needs kennz6a 1 and is withdrawn by "N"; a blank or another letter such as X leaves
    // it in force. The last case fails the value check and still expects its invoice in the list,
    // unmarked.
    const Case cases[] = {
        {1, "N", 100, "ok", false},
        {1, "X", 100, "ok", true},
        {1, " ", 100, "ok", true},
        {0, " ", 100, "ok", false},
        {0, " ", 151,
         "-1 Fehler bei Überprüfung eines Leistungswertes, möglicherweise liegt ein Währungsproblem vor! "
         "Rechnung 1, Ziffer 0101",
         false},
    };
    for (const Case& c : cases) {
        Datei d = eineRechnung();
        d.rechnungen[0].kennz6a = c.kennz;
        d.rechnungen[0].nein6a = c.nein;
        d.rechnungen[0].leistungen[0].wert = c.wert;
        const std::string pfad = schreibe("pad_6a", d.bytes());
        // Opened directly rather than through oeffne, which would pass 0.0 in place of the rate of
        // 25.
        CPADDatei datei(pfad, 1, false, false, nullptr, 25.0, 0, 0);
        EXPECT_EQ(fehler([&] { datei.LoadAll(); }), c.ergebnis) << c.kennz << c.nein << c.wert;
        ASSERT_FALSE(datei.m_pRechnungen.empty());
        EXPECT_EQ(static_cast<PADRechnung&>(*datei.m_pRechnungen[0]).m_6a, c.markiert) << c.kennz << c.nein;
        EXPECT_EQ(datei.m_anzahl6a, c.markiert ? 1 : 0);
    }
    GetZiffernChecks().Clear();
}

TEST(CPADDatei, IndexesAndFieldCheckMessages) {
    GetZiffernChecks().Clear();
    Datei d = eineRechnung();
    d.rechnungen[0].leistungen[0].text = "Leistung";
    std::string bytes = d.bytes();
    const std::string pfad = schreibe("pad_index", bytes);
    CPADDatei datei = oeffne(pfad);
    ASSERT_TRUE(datei.LoadAll());
    // The two accessors treat a bad index differently: GetRechnung returns null one past the end,
    // whereas GetSatz raises an error.
    EXPECT_EQ(datei.GetRechnung(datei.m_rechnungen), nullptr);
    EXPECT_NE(datei.GetRechnung(0), nullptr);
    // Data records are numbered from 0 without header and control record. With six records in the
    // file the highest index is 6 - 3 = 3, the 0900, and 6 - 2 = 4 is the first one refused.
    EXPECT_EQ(datei.GetSatz(datei.m_saetze - 3)->m_satzart, 900);
    EXPECT_EQ(fehler([&] { datei.GetSatz(datei.m_saetze - 2); }),
              "-1 Zugriff auf ungültigen Satzindex :4 / Höchster Rechnungssatzindex=3");
    EXPECT_EQ(fehler([&] { datei.GetSatz(-1); }),
              "-1 Zugriff auf ungültigen Satzindex :-1 / Höchster Rechnungssatzindex=3");

    // A letter in the amount of the service line: CheckAll names field index + 4.
    Datei falsch = eineRechnung();
    std::string b = falsch.bytes();
    b[3 * 128 + 15 + 27] = 'x'; // 0700 field 6
    const std::string pfad2 = schreibe("pad_index_check", b);
    CPADDatei datei2 = oeffne(pfad2);
    // The load accepts the letter. It is CheckAll that finds it, returning false when called with
    // false and raising an error when called with true.
    ASSERT_TRUE(datei2.LoadAll());
    EXPECT_FALSE(datei2.CheckAll(false));
    EXPECT_EQ(fehler([&] { datei2.CheckAll(true); }),
              "-77 Feldprüfung gescheitert: 2;700/10/N (Satzindex;Satzart/Feld/Typ)    Inhalt:[x010000]");

    // A bad creation date in the header, a letter in the control record's count: index + 6.
    struct Case {
        std::size_t offset;
        char zeichen;
        std::string ergebnis;
    };
    // Start of the control record: it is file record 5, after the header and four data records.
    const std::size_t kontroll = 5 * 128;
    // Unlike the messages for data records, these indexes count from the header as 0, so the
    // control record is 5. Changing its byte 3 spoils the customer number (field .1), changing
    // byte 13 spoils the type (field .4). A zero byte at 13 ends the record there, which is why
    // its length is given as 13 and only the "9" of the type is left.
    const Case cases[] = {
        {38, '9', "-72 Feldprüfung gescheitert: 0;0/8/2 (Satzindex;Satzart/Feld/Typ)    Inhalt:[980815]"},
        {kontroll + 15, 'x',
         "-72 Feldprüfung gescheitert: 5;990/6/N (Satzindex;Satzart/Feld/Typ)    Inhalt:[x00006]"},
        {kontroll + 3, '9', "23 Datensatz-Headerfehler (990) bei Satzindex: 5 / Feld:.1"},
        {kontroll + 13, 'x', "23 Datensatz-Headerfehler (9x0) bei Satzindex: 5 / Feld:.4"},
        {kontroll + 13, '\0', "34 Datensatz-Formatfehler (Offset 5,,Satzart[9]): Satzlänge nur 13!  "},
    };
    for (const Case& c : cases) {
        std::string kaputt = bytes;
        kaputt[c.offset] = c.zeichen;
        const std::string p = schreibe("pad_index_header", kaputt);
        // All these faults are found while opening; no load is needed.
        EXPECT_EQ(fehler([&] { oeffne(p); }), c.ergebnis) << c.offset;
    }
}

// The digest starts right after the header record and includes the line ends, whether or not the
// last record has one. It can be asked for without loading the file.
TEST(CPADDatei, DigestCoversEveryByteAfterTheHeaderRecord) {
    GetZiffernChecks().Clear();
    struct Case {
        bool zeilenende, letztesOhne, extraByte;
    };
    const Case cases[] = {{false, false, false},
                          {true, false, false},
                          {true, true, false},
                          {false, false, true},
                          {true, false, true}};
    for (const Case& c : cases) {
        Datei d = eineRechnung();
        d.zeilenende = c.zeilenende;
        d.letztesOhneZeilenende = c.letztesOhne;
        std::string bytes = d.bytes();
        const std::size_t laenge = c.zeilenende ? 130 : 128;
        // Taken before the extra byte is appended, so a byte left over after the last record must
        // not enter the digest.
        const std::string erwartet = bytes.substr(laenge);
        if (c.extraByte)
            bytes += '\x1a';
        const std::string pfad = schreibe("pad_hash", bytes);
        const fs::path teil = fs::path(pfad).parent_path() / "ohne_kopf";
        write_file(teil, erwartet);
        CPADDatei datei = oeffne(pfad, c.zeilenende);
        datei.CalcHash();
        // 20 bytes is the length of a SHA-1 digest, the kind sha1sum computes.
        ASSERT_EQ(datei.m_hash.m_length, 20);
        EXPECT_EQ(hex(datei.m_hash), sha1sum(teil)) << c.zeilenende << c.letztesOhne << c.extraByte;
    }
}

TEST(CPADDatei, AFailingConstructorLeavesNoOpenFile) {
    Datei d = eineRechnung();
    // Three is neither the four data records nor the six records of the file, so the constructor
    // gives up after it has begun to read the file.
    d.deklSaetze = 3;
    const std::string pfad = schreibe("pad_leak", d.bytes());
    const int vorher = offeneDateien();
    // Repeated so that a descriptor lost on each failure would add up: three failures would leave
    // three more open than before.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(fehler([&] { oeffne(pfad); }), "ok");
    EXPECT_EQ(offeneDateien(), vorher);
}

TEST(CPADDatei, ReductionStatisticsOfTheConvertedServices) {
    // The limits go into a local table handed to the statistics. The global one stays empty,
    // because with these limits in it the load itself would reject the value 40 of the third case.
    GetZiffernChecks().Clear();
    CZiffernChecks gruppen;
    gruppen.AddGruppe("01", "0101=50-150");
    COstabschlagTabelle ost;
    ost.Parse("19000101=0");
    struct Case {
        const char* name;
        const char* gruppe;
        std::vector<std::pair<const char*, std::int64_t>> leistungen; // date DDMMYY, value
        int klasse;
        std::vector<int> zahlen; // services, checked, u06, g06, u07, g07, undeterminable
    };
    // The date picks the period: 010305 is 1 March 2005 and counts under 06, 010315 is 1 March
    // 2015 and counts under 07. A value of 100 lies within 50-150 and is unreduced, 40 lies below
    // and is reduced. Group 07 has no limits, so its service is counted but not checked.
    const Case cases[] = {
        {"unreduced in both periods", "01", {{"010305", 100}, {"010315", 100}}, 1, {2, 2, 1, 0, 1, 0, 0}},
        {"group key 00 counts as 01", "00", {{"010305", 100}, {"010315", 100}}, 1, {2, 2, 1, 0, 1, 0, 0}},
        {"reduced after 2006", "01", {{"010315", 40}}, 4, {1, 1, 0, 0, 0, 1, 0}},
        {"unknown group", "07", {{"010315", 100}}, 2, {1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Datei d = eineRechnung();
        d.rechnungen[0].gruppe = c.gruppe;
        // Removes the default service line, so that the counts come from the lines of the case
        // alone.
        d.rechnungen[0].leistungen.clear();
        for (const auto& [datum, wert] : c.leistungen) {
            Leistung l;
            l.datum = datum;
            l.wert = wert;
            d.rechnungen[0].leistungen.push_back(l);
        }
        const std::string pfad = schreibe("pad_statistik", d.bytes());
        CPADDatei datei = oeffne(pfad);
        ASSERT_TRUE(datei.LoadAll()) << c.name;
        std::string text;
        EXPECT_EQ(datei.GetMinderungsStatistik(&gruppen, text, &ost), c.klasse) << c.name;
        const auto& z = c.zahlen;
        EXPECT_EQ(text, fmt::sprintf("Anzahl Leistungen                : %5d\n"
                                     "  davon auf Minderung ueberprueft: %5d\n"
                                     "    ungemindert06                  : %5d\n"
                                     "    gemindert06                    : %5d\n"
                                     "    ungemindert07                  : %5d\n"
                                     "    gemindert07                    : %5d\n"
                                     "    Minderung nicht feststellbar : %5d\n",
                                     z[0], z[1], z[2], z[3], z[4], z[5], z[6]))
            << c.name;
    }
}

TEST(CPADDatei, TheLoadsAmountsAreThoseOfTheConversionReadFromTheFile) {
    // The load converts each invoice from the records it has just read; the conversion asked for
    // later reads them from the file. Services of different amounts, so that a record taken from
    // the wrong place changes the totals; one invoice longer than the records a range keeps.
    Datei d;
    d.version = "100000";
    for (int i = 0; i < 7; ++i) {
        Rechnung r;
        r.sys = "R" + fixtures::pad::num(i, 5);
        r.kennz6a = i % 2;
        r.f7 = 3 * i;
        const int leistungen = i == 3 ? 1500 : 5 + 11 * i;
        for (int k = 0; k < leistungen; ++k) {
            Leistung l;
            // Within an invoice no two lines have the same amount: 37 shares no factor with 9000,
            // so the remainder does not repeat within 1500 lines. Invoice 3 starts with 133, 170,
            // 207.
            l.betrag = 100 + (k * 37 + i * 11) % 9000;
            l.betrag2 = k % 13;
            l.betrag3 = (k * 7) % 29;
            l.art = k % 5 == 0 ? "L" : " ";
            // Every third line is dated 1 March 2015 and gets the 10 % of the Ost table below; the
            // others, of 1 December 2014, get 0 %. Reduced and unreduced lines are thus mixed
            // within each invoice.
            l.datum = k % 3 == 0 ? "010315" : "011214";
            r.leistungen.push_back(l);
        }
        d.rechnungen.push_back(r);
    }
    const std::string pfad = schreibe("pad_load_amounts", d.bytes());
    COstabschlagTabelle ost;
    ost.Parse("19000101=0;20150101=10");
    // The first value is far above the number of records, so the load is one pass. With 40, the
    // roughly 1750 data records are split into several ranges.
    for (const std::int32_t mindestSaetze : {1 << 30, 40}) {
        const std::int32_t vorher = CSatzDatei::s_mindestSaetzeProTeil;
        CSatzDatei::s_mindestSaetzeProTeil = mindestSaetze;
        CPADDatei pad(pfad, 1, false, false, &ost, 25.0, 0, 0);
        ASSERT_TRUE(pad.LoadAll());
        // Put back as soon as the load is done, since the setting is static and would apply to
        // later tests as well.
        CSatzDatei::s_mindestSaetzeProTeil = vorher;
        ASSERT_EQ(pad.m_rechnungen, 7);
        EXPECT_EQ(pad.m_geladeneTeile > 1, mindestSaetze == 40);
        for (int i = 0; i < pad.m_rechnungen; ++i) {
            PADRechnung& r = *pad.GetPADRechnung(i);
            // Must come before GetQVLAnzahl. That call converts the invoice from the file, after
            // which GetBetraege gives the amounts of that conversion and those of the load can no
            // longer be seen.
            const PADRechnung::Betraege geladen = r.GetBetraege();
            EXPECT_GT(r.GetQVLAnzahl(), r.m_anzahlSaetze - 2); // converted now, from the file
            const PADRechnung::Betraege umgesetzt = r.GetBetraege();
            EXPECT_EQ(geladen.summeA, umgesetzt.summeA) << "invoice " << i;
            EXPECT_EQ(geladen.summeB, umgesetzt.summeB) << "invoice " << i;
            EXPECT_EQ(geladen.summeC, umgesetzt.summeC) << "invoice " << i;
            EXPECT_EQ(geladen.betrag, umgesetzt.betrag) << "invoice " << i;
            EXPECT_EQ(geladen.betrag2, umgesetzt.betrag2) << "invoice " << i;
            EXPECT_EQ(geladen.betrag5, umgesetzt.betrag5) << "invoice " << i;
        }
    }
}

// A header's customer number is its six characters read as a number field: six digits as they
// stand, anything else by the general reading (blanks before, digits up to the first other
// character). Every record must read as the header record does, whatever its characters.
TEST(CPADDatei, CustomerNumbersAreComparedAsTheirValues) {
    struct Case {
        const char* kopf;  // the header record's customer characters
        const char* satz;  // those of the totals record, file record 4
        std::string laden; // the load's outcome
        std::int32_t kndnr;
    };
    const std::string falsch = "23 Datensatz-Headerfehler (900) bei Satzindex: 4 / Feld:.1";
    // The pairs probe the edge of what counts as a digit. ":" and "/" are the characters next to 9
    // and 0 in ASCII and must end the number: "0123:5" and "00123/" both read as 123. The bytes B0
    // to B5 share their low four bits with the digits 0 to 5 but are no digits, so they give 0, as
    // "X12345" does. They are written wholly as escapes because a digit following one would be
    // taken into it.
    const Case cases[] = {
        {"012345", "012345", "ok", 12345},
        {"999999", "999999", "ok", 999999},
        {"000000", "      ", "ok", 0},
        {" 12345", "012345", "ok", 12345},
        {"12a345", "12-999", "ok", 12},
        {"0123:5", "00123/", "ok", 123},
        {"X12345", "\xB0\xB1\xB2\xB3\xB4\xB5", "ok", 0},
        {"012345", "012346", falsch, 12345},
        {"012345", "01234:", falsch, 12345},
        {"012345", "\xB0\x31\x32\x33\x34\x35", falsch, 12345},
        {" 12345", "112345", falsch, 12345},
    };
    for (const Case& c : cases) {
        std::string bytes = eineRechnung().bytes();
        // Only file record 4, the 0900, gets the differing characters. Header, control record and
        // the rest agree, so an error can come from that one comparison alone.
        for (std::size_t s = 0; s * 128 < bytes.size(); ++s)
            bytes.replace(s * 128, 6, s == 4 ? c.satz : c.kopf);
        const std::string p = schreibe("pad_kunde", bytes);
        std::unique_ptr<CPADDatei> datei;
        ASSERT_EQ(
            fehler([&] { datei = std::make_unique<CPADDatei>(p, 1, false, false, nullptr, 0.0, 0, 0); }),
            c.laden)
            << c.kopf << " " << c.satz;
        // In the failing cases the constructor already raised the expected error and there is no
        // object to question; their kndnr is not used.
        if (!datei)
            continue;
        EXPECT_EQ(datei->GetKundenNr(), c.kndnr) << c.kopf << " " << c.satz;
        EXPECT_EQ(fehler([&] { datei->LoadAll(); }), "ok") << c.kopf << " " << c.satz;
    }
}

// Invoices longer than the records a load keeps for their conversion: the records after those
// are read from the file again, one after the other, while the invoice's head records (read from
// the file too, when the invoice before filled what is kept) stay in use for every service line.
TEST(CPADDatei, InvoicesLongerThanTheRecordsKeptForTheirConversion) {
    Datei d;
    d.version = "000100";
    Rechnung a;
    a.sys = "R00001";
    // Long enough to use up the kept records, so that the second invoice has to read its head
    // records from the file.
    a.leistungen.assign(1100, Leistung{.betrag = 100});
    Rechnung b;
    b.sys = "R00002";
    b.gruppe = "40"; // exempts code 150 from the Ost reduction
    b.kennz6a = 1;
    b.leistungen.assign(1100, Leistung{.ziffer = "150", .betrag = 10000});
    // Only this last line has a code that group 40 does not exempt. If the head record with the
    // group were lost along the way, the 10 % would also be taken from the lines before it and the
    // total would be too low.
    b.leistungen.back().ziffer = "0101";
    d.rechnungen = {a, b};
    COstabschlagTabelle ost;
    ost.Parse("20050101=10");
    GetZiffernChecks().Clear();
    CPADDatei datei(schreibe("pad_lang", d.bytes()), 1, false, false, &ost, 25.0, 0, 0);
    ASSERT_EQ(fehler([&] { datei.LoadAll(); }), "ok");
    ASSERT_EQ(datei.m_pRechnungen.size(), 2u);
    // A: Ost 10 % of 100 on each line; B: 6a 25 % of 10000, Ost only on the last line's code.
    const std::int32_t betragA = 1100 * 90, betragB = 1099 * 7500 + 6750;
    EXPECT_EQ(datei.GetPADRechnung(0)->m_betrag, betragA);
    EXPECT_EQ(datei.GetPADRechnung(1)->m_betrag, betragB);
    EXPECT_EQ(datei.m_gesamtbetrag, betragA + betragB);
    // The records built when asked for, from the file alone, say the same.
    for (int i = 0; i < 2; ++i) {
        PADRechnung& r = *datei.GetPADRechnung(i);
        ASSERT_EQ(r.GetQVLAnzahl(), 1104) << i;
        // The last of the 1104 converted records carries the invoice total, padded with zeros to
        // eight digits: 00099000 for A and 08249250 for B.
        EXPECT_EQ(r.GetQVLSatz(1103)->GetFeld(12), fmt::sprintf("%08d", i == 0 ? betragA : betragB)) << i;
    }
}
