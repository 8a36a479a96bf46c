// A PAD file counted, loaded and converted on several threads gives what one pass gives:
// invoices, amounts, converted records, field checks, the first error and what stays after it,
// in both record lengths, for files whose ranges depend on each other and for faults in later
// ranges, in the load and in the conversion.
#include "qvl_pad/CPADDatei.h"

#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "tests/fixtures/load_outcome.h"
#include "tests/fixtures/pad_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::pad::Datei;
using fixtures::pad::Leistung;
using fixtures::pad::num;
using fixtures::pad::Rechnung;

namespace {

Datei datei(int rechnungen, const std::function<void(int, Rechnung&)>& aendere = {}) {
    Datei d;
    for (int i = 0; i < rechnungen; ++i) {
        Rechnung r;
        r.sys = "R" + num(i, 5);
        r.kennz6a = i % 2;
        for (int k = 0; k < 3; ++k) {
            Leistung l;
            l.betrag = 1000 + 10 * k + i;
            l.betrag3 = k;
            l.zeit = k == 1 ? "1030" : "    ";
            r.leistungen.push_back(l);
        }
        if (aendere)
            aendere(i, r);
        d.rechnungen.push_back(r);
    }
    return d;
}

// Data record s (0-based, after the header record) in records of n bytes.
std::string satz_von(const std::string& bytes, std::size_t n, int s) {
    return bytes.substr(static_cast<std::size_t>(s + 1) * n, n);
}
std::string flicke(std::string bytes, std::size_t n, int s, std::size_t pos, const std::string& neu) {
    bytes.replace(static_cast<std::size_t>(s + 1) * n + pos, neu.size(), neu);
    return bytes;
}

struct Fall {
    const char* name;
    std::function<Datei()> datei;
    // Changes the bytes of records of the given length.
    std::function<std::string(std::string, std::size_t)> flicken;
    bool mehrereTeile; // the load runs on several ranges (a failed conversion or final check runs it as one
                       // pass)
};

const Fall kFaelle[] = {
    {"Plain", [] { return datei(12); }, {}, true},
    {"GroupsOf0100", [] { return datei(12, [](int i, Rechnung& r) { r.mit0100 = i % 2 == 0; }); }, {}, true},
    {"InvoicesWithout0900",
     [] { return datei(12, [](int i, Rechnung& r) { r.mit0900 = i % 3 != 1; }); },
     {},
     true},
    {"LastInvoiceWithout0900",
     [] { return datei(12, [](int i, Rechnung& r) { r.mit0900 = i != 11; }); },
     {},
     false},
    {"OpenGroupWithout0900",
     [] {
         return datei(12, [](int i, Rechnung& r) {
             r.mit0100 = i == 7;
             r.mit0900 = i != 6;
         });
     },
     {},
     false},
    {"FieldCheckFailsInALateInvoice",
     [] {
         return datei(12, [](int i, Rechnung& r) { r.leistungen[1].datum = i == 10 ? "01x315" : "010315"; });
     },
     {},
     true},
    {"ServiceValueOutsideItsGroupLate",
     [] { return datei(12, [](int i, Rechnung& r) { r.leistungen[0].wert = i == 9 ? 500 : 100; }); },
     {},
     false},
    // Not valued: a service of kind H without amount fails the conversion of invoice 8.
    {"ConversionFailsInALateInvoice",
     [] {
         return datei(12, [](int i, Rechnung& r) {
             if (i == 8) {
                 r.leistungen[0].art = "H";
                 r.leistungen[0].betrag = 0;
             }
         });
     },
     {},
     false},
    {"ConversionFailsInTwoRanges",
     [] { return datei(12, [](int i, Rechnung& r) { r.mit0300 = i != 3 && i != 10; }); },
     {},
     false},
    {"CustomerNumberWrongLate", [] { return datei(12); },
     [](std::string b, std::size_t n) { return flicke(b, n, 50, 0, "999999"); }, false},
    {"SystemInvoiceNumberWrongLate", [] { return datei(12); },
     [](std::string b, std::size_t n) { return flicke(b, n, 51, 6, "X00001"); }, false},
    {"ZeroByteLate", [] { return datei(12); },
     [](std::string b, std::size_t n) { return flicke(b, n, 44, 40, std::string(1, '\0')); }, false},
    // A service between an invoice's 0100 and its 0200 is checked against the group of the
    // invoice before it.
    {"ServiceBeforeThe0200OfA0100Group",
     [] {
         return datei(12, [](int i, Rechnung& r) {
             r.mit0100 = true;
             r.leistungen[0].wert = i == 7 ? 500 : 100;
         });
     },
     [](std::string b, std::size_t n) {
         const int erster = 7 * 7; // 0100, 0200, 0300, three 0700, 0900 per invoice
         const std::string r0200 = satz_von(b, n, erster + 1), r0300 = satz_von(b, n, erster + 2),
                           schlecht = satz_von(b, n, erster + 3), gut = satz_von(b, n, erster + 4);
         // 0100, the service of value 500, 0200, 0300, three services of value 100, 0900
         b = flicke(b, n, erster + 1, 0, schlecht);
         b = flicke(b, n, erster + 2, 0, r0200);
         b = flicke(b, n, erster + 3, 0, r0300);
         return flicke(b, n, erster + 4, 0, gut);
     },
     false},
};

class PADThreads : public ::testing::TestWithParam<std::tuple<Fall, bool>> {
protected:
    void SetUp() override {
        GetZiffernChecks().Clear();
        GetZiffernChecks().AddGruppe("01", "0101=50-150");
    }
    void TearDown() override { GetZiffernChecks().Clear(); }
};

} // namespace

TEST_P(PADThreads, GiveWhatOnePassGives) {
    const auto& [fall, zeilenende] = GetParam();
    Datei d = fall.datei();
    d.zeilenende = zeilenende;
    const fs::path dir = scratch(std::string("pad_threads_") + fall.name + (zeilenende ? "_130" : "_128"));
    const fs::path pfad = dir / "PAD.dat";
    write_file(pfad, fall.flicken ? fall.flicken(d.bytes(), zeilenende ? 130 : 128) : d.bytes());
    COstabschlagTabelle ost;
    ost.Parse("19000101=0;20150101=10");
    auto oeffne = [&] {
        return std::make_unique<CPADDatei>(pfad.string(), 1, false, zeilenende, &ost, 25.0, 0, 0);
    };
    std::int32_t einer = 0, mehrere = 0;
    const std::string erwartet = fixtures::load_outcome<CPADDatei>(oeffne, 1 << 30, &einer);
    const std::string ergebnis = fixtures::load_outcome<CPADDatei>(oeffne, 1, &mehrere);
    EXPECT_EQ(ergebnis, erwartet);
    EXPECT_LE(einer, 1);
    if (fall.mehrereTeile) {
        EXPECT_GT(mehrere, 2) << "the load did not run on several ranges";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PADThreads,
                         ::testing::Combine(::testing::ValuesIn(kFaelle), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Fall, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_130" : "_128");
                         });

namespace {

// Loads the file at pfad with ranges of at least mindestSaetze records; the file object after the
// load, which may have raised, or null when opening the file raised (no load ran).
std::unique_ptr<CPADDatei> lade(const fs::path& pfad, bool zeilenende, std::int32_t mindestSaetze) {
    const std::int32_t vorher = CSatzDatei::s_mindestSaetzeProTeil;
    CSatzDatei::s_mindestSaetzeProTeil = mindestSaetze;
    static COstabschlagTabelle ost;
    ost.Parse("19000101=0;20150101=10");
    std::unique_ptr<CPADDatei> d;
    try {
        d = std::make_unique<CPADDatei>(pfad.string(), 1, false, zeilenende, &ost, 25.0, 0, 0);
        d->LoadAll();
    } catch (const CQuzException&) {
    } catch (const CSatzLayoutException&) {
    }
    CSatzDatei::s_mindestSaetzeProTeil = vorher;
    return d;
}

// What a load on several ranges must show: it ran on several, each exactly once, and stepped over
// no data record twice.
void pruefe_einmal(const CPADDatei* datei) {
    if (!datei)
        return; // refused when opened: no load ran
    const CPADDatei& d = *datei;
    EXPECT_GT(d.m_loadStats.ranges, 2) << "the load did not run on several ranges";
    EXPECT_EQ(d.m_loadStats.ranges, d.m_geladeneTeile);
    EXPECT_EQ(d.m_loadStats.rangeRuns, d.m_loadStats.ranges) << "a range ran more than once";
    EXPECT_LE(d.m_loadStats.recordSteps, d.m_saetze - 2) << "a record was stepped over twice";
}

} // namespace

// Faults, failed conversions and failed checks after the last record alike: the ranges of the
// load run once, in parallel, and are never run again as one pass.
TEST_P(PADThreads, EveryRangeRunsOnce) {
    const auto& [fall, zeilenende] = GetParam();
    Datei d = fall.datei();
    d.zeilenende = zeilenende;
    const fs::path pfad =
        scratch(std::string("pad_once_") + fall.name + (zeilenende ? "_130" : "_128")) / "PAD.dat";
    write_file(pfad, fall.flicken ? fall.flicken(d.bytes(), zeilenende ? 130 : 128) : d.bytes());
    const auto geladen = lade(pfad, zeilenende, 1);
    if (!geladen)
        GTEST_SKIP() << "the file is refused when opened: no load runs";
    pruefe_einmal(geladen.get());
}

// A fault placed at each data record in turn, so that it falls at, before and after every range
// border: the load on several ranges raises what one pass raises and leaves what it leaves, the
// conversions of the invoices before the fault included.
TEST(PADThreadsEveryRecord, AFaultAnywhereGivesWhatOnePassGives) {
    GetZiffernChecks().Clear();
    GetZiffernChecks().AddGruppe("01", "0101=50-150");
    Datei d = datei(6, [](int i, Rechnung& r) {
        r.mit0100 = i % 2 == 1;
        r.leistungen[0].wert = 100;
    });
    const std::string gut = d.bytes();
    const int saetze = static_cast<int>(gut.size() / 128) - 2;
    struct Fehler {
        const char* name;
        std::size_t pos;
        std::string neu;
    };
    const Fehler kFehler[] = {
        {"UnknownType", 12, "555"},     {"CustomerNumber", 0, "999999"}, {"SystemInvoiceNumber", 6, "X00001"},
        {"TypeBecomes0900", 12, "900"}, {"TypeBecomes0200", 12, "200"},  {"FieldContent", 15, "x"},
    };
    COstabschlagTabelle ost;
    ost.Parse("19000101=0;20150101=10");
    for (const Fehler& f : kFehler) {
        for (int s = 0; s < saetze; ++s) {
            SCOPED_TRACE(testing::Message() << f.name << " at data record " << s);
            const fs::path pfad = scratch("pad_every_record") / "PAD.dat";
            write_file(pfad, flicke(gut, 128, s, f.pos, f.neu));
            auto oeffne = [&] {
                return std::make_unique<CPADDatei>(pfad.string(), 1, false, false, &ost, 25.0, 0, 0);
            };
            ASSERT_EQ(fixtures::load_outcome<CPADDatei>(oeffne, 1, nullptr),
                      fixtures::load_outcome<CPADDatei>(oeffne, 1 << 30, nullptr));
            pruefe_einmal(lade(pfad, false, 1).get());
        }
    }
    GetZiffernChecks().Clear();
}
