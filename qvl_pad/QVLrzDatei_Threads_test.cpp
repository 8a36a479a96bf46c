// A QVL file loaded on several threads gives what one pass gives: invoices, amounts, rebuilt
// bodies, field checks, the first error and what stays after it, for files whose ranges depend on
// each other (0300 values carried into the next invoice, an Ost flag that changes, an invoice
// without 0900 where a range begins) and for faults in later ranges.
#include "qvl_pad/QVLrzDatei.h"

#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "qvl_pad/ApplyMinderung.h"
#include "tests/fixtures/load_outcome.h"
#include "tests/fixtures/qvl_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::qvl::Datei;
using fixtures::qvl::Leistung;
using fixtures::qvl::num;
using fixtures::qvl::Rechnung;

namespace {

Rechnung rechnung(int i, int leistungen = 3) {
    Rechnung r;
    r.sys = "R" + num(i, 5);
    for (int k = 0; k < leistungen; ++k) {
        Leistung l;
        l.betrag = 1000 + 10 * k + i;
        l.betrag3 = k;
        l.ostProzent = 1000;
        r.leistungen.push_back(l);
    }
    return r;
}

Datei datei(int rechnungen, const std::function<void(int, Rechnung&)>& aendere = {}) {
    Datei d;
    for (int i = 0; i < rechnungen; ++i) {
        Rechnung r = rechnung(i);
        if (aendere)
            aendere(i, r);
        d.rechnungen.push_back(r);
    }
    return d;
}

// Reduces every invoice by 6a 25 % and Ost.
void mindernd(int, Rechnung& r) {
    r.kennz6a = 1;
    r.prozent6a = "2500";
    r.marker6a = "M";
    r.ostmind = "M";
}

// Overwrites the bytes of data record s (0-based, after the header record) from offset pos on.
std::string flicke(std::string bytes, int s, std::size_t pos, const std::string& neu) {
    bytes.replace(static_cast<std::size_t>(s + 1) * 128 + pos, neu.size(), neu);
    return bytes;
}

// Data record s (0-based, after the header record).
std::string satz_von(const std::string& bytes, int s) {
    return bytes.substr(static_cast<std::size_t>(s + 1) * 128, 128);
}

struct Fall {
    const char* name;
    std::function<std::string()> bytes;
    bool mehrereTeile; // the load runs on several ranges (no range depends on the one before it)
};

// A reduced file whose declared total is what the load recomputes, so that it loads whole.
std::string gemindert(int rechnungen) {
    Datei d = datei(rechnungen, mindernd);
    std::int64_t summe = 0;
    for (const Rechnung& r : d.rechnungen)
        for (const Leistung& l : r.leistungen)
            summe += ApplyMinderung(ApplyMinderung(l.betrag, 25), 10) + l.betrag3;
    d.deklGesamt = summe;
    return d.bytes();
}

const Fall kFaelle[] = {
    {"Plain", [] { return datei(12).bytes(); }, true},
    {"Reduced", [] { return gemindert(12); }, true},
    {"GroupsOf0100", [] { return datei(12, [](int i, Rechnung& r) { r.mit0100 = i % 2 == 0; }).bytes(); },
     true},
    // Invoices without 0300 take the 6a values of the one before them, across ranges too.
    {"InvoicesWithout0300",
     [] {
         return datei(12,
                      [](int i, Rechnung& r) {
                          mindernd(i, r);
                          r.mit0300 = i % 3 == 0;
                      })
             .bytes();
     },
     false},
    {"OstFlagChangesInALaterInvoice",
     [] { return datei(12, [](int i, Rechnung& r) { r.ostmind = i < 9 ? "M" : "I"; }).bytes(); }, false},
    {"OstFlagSetFromTheMiddleOn",
     [] { return datei(12, [](int i, Rechnung& r) { r.ostmind = i < 6 ? " " : "M"; }).bytes(); }, false},
    {"InvoiceWithout0900InTheMiddle",
     [] { return datei(12, [](int i, Rechnung& r) { r.mit0900 = i != 7; }).bytes(); }, false},
    {"LastInvoiceWithout0900",
     [] { return datei(12, [](int i, Rechnung& r) { r.mit0900 = i != 11; }).bytes(); }, false},
    {"FieldCheckFailsInALateInvoice",
     [] {
         return datei(12,
                      [](int i, Rechnung& r) { r.leistungen[1].datum = i == 10 ? "2015x301" : "20150301"; })
             .bytes();
     },
     true},
    {"FieldChecksFailInTwoRanges",
     [] {
         return datei(12,
                      [](int i, Rechnung& r) {
                          r.leistungen[2].datum = i == 4 || i == 10 ? "20151399" : "20150301";
                      })
             .bytes();
     },
     true},
    // Reduced lines are checked rebuilt: a kept field that fails, in two ranges.
    {"FieldChecksFailInReducedLinesOfTwoRanges",
     [] {
         return datei(12,
                      [](int i, Rechnung& r) {
                          mindernd(i, r);
                          r.leistungen[1].datum = i == 3 || i == 10 ? "2015x301" : "20150301";
                      })
             .bytes();
     },
     true},
    {"CustomerNumberWrongLate", [] { return flicke(datei(12).bytes(), 60, 0, "999999"); }, false},
    {"SystemInvoiceNumberWrongLate", [] { return flicke(datei(12).bytes(), 61, 6, "X00001"); }, false},
    {"UnknownTypeLate", [] { return flicke(datei(12).bytes(), 50, 12, "555"); }, false},
    {"ZeroByteLate", [] { return flicke(datei(12).bytes(), 70, 40, std::string(1, '\0')); }, false},
    {"InvoiceCountDeclaredWrong",
     [] {
         Datei d = datei(12);
         d.deklRechnungen = 11;
         return d.bytes();
     },
     true},
    {"ServiceValueOutsideItsGroupLate",
     [] {
         return datei(12,
                      [](int i, Rechnung& r) {
                          r.gruppe = "Standard";
                          r.leistungen[0].wert = i == 9 ? 500 : 100;
                      })
             .bytes();
     },
     false},
    // A service between an invoice's 0100 and its 0200 is checked against the group of the
    // invoice before it.
    {"ServiceBeforeThe0200OfA0100Group",
     [] {
         std::string b = datei(12, [](int i, Rechnung& r) {
                             r.mit0100 = true;
                             r.gruppe = "Standard";
                             r.leistungen[0].wert = i == 7 ? 500 : 100;
                         }).bytes();
         const int erster = 8 * 7; // 0100, 0200, 0201, 0300, three 0700, 0900 per invoice
         // 0100, 0300, the service of value 500, 0200, three services of value 100, 0900
         const std::string r0200 = satz_von(b, erster + 1), r0300 = satz_von(b, erster + 3),
                           schlecht = satz_von(b, erster + 4), gut = satz_von(b, erster + 5);
         b = flicke(b, erster + 1, 0, r0300);
         b = flicke(b, erster + 2, 0, schlecht);
         b = flicke(b, erster + 3, 0, r0200);
         return flicke(b, erster + 4, 0, gut);
     },
     false},
    {"NegativeServicesReduced",
     [] {
         return datei(12,
                      [](int i, Rechnung& r) {
                          mindernd(i, r);
                          r.leistungen[0].betrag = -9999999;
                      })
             .bytes();
     },
     true},
};

class QVLThreads : public ::testing::TestWithParam<Fall> {
protected:
    void SetUp() override {
        GetZiffernChecks().Clear();
        GetZiffernChecks().AddGruppe(fixtures::qvl::txt("Standard", 40), "0101=50-150");
    }
    void TearDown() override { GetZiffernChecks().Clear(); }
};

} // namespace

TEST_P(QVLThreads, GiveWhatOnePassGives) {
    const Fall& fall = GetParam();
    const fs::path dir = scratch(std::string("qvl_threads_") + fall.name);
    const fs::path pfad = dir / "M12345.001";
    write_file(pfad, fall.bytes());
    auto oeffne = [&] { return std::make_unique<QVLrzDatei>(pfad.string(), 1, false, 0, 0); };
    std::int32_t einer = 0, mehrere = 0;
    const std::string erwartet = fixtures::load_outcome<QVLrzDatei>(oeffne, 1 << 30, &einer);
    const std::string ergebnis = fixtures::load_outcome<QVLrzDatei>(oeffne, 1, &mehrere);
    EXPECT_EQ(ergebnis, erwartet);
    EXPECT_EQ(einer, 1);
    if (fall.mehrereTeile) {
        EXPECT_GT(mehrere, 2) << "the load did not run on several ranges";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QVLThreads, ::testing::ValuesIn(kFaelle),
                         [](const ::testing::TestParamInfo<Fall>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// Loads the file at pfad with ranges of at least mindestSaetze records; the file object after the
// load, which may have raised, or null when opening the file raised (no load ran).
std::unique_ptr<QVLrzDatei> lade(const fs::path& pfad, std::int32_t mindestSaetze) {
    const std::int32_t vorher = CSatzDatei::s_mindestSaetzeProTeil;
    CSatzDatei::s_mindestSaetzeProTeil = mindestSaetze;
    std::unique_ptr<QVLrzDatei> d;
    try {
        d = std::make_unique<QVLrzDatei>(pfad.string(), 1, false, 0, 0);
        d->LoadAll();
    } catch (const CQuzException&) {
    } catch (const CSatzLayoutException&) {
    }
    CSatzDatei::s_mindestSaetzeProTeil = vorher;
    return d;
}

// What a load on several ranges must show: it ran on several, each exactly once, and stepped over
// no data record twice.
void pruefe_einmal(const QVLrzDatei* datei) {
    if (!datei)
        return; // refused when opened: no load ran
    const QVLrzDatei& d = *datei;
    EXPECT_GT(d.m_loadStats.ranges, 2) << "the load did not run on several ranges";
    EXPECT_EQ(d.m_loadStats.ranges, d.m_geladeneTeile);
    EXPECT_EQ(d.m_loadStats.rangeRuns, d.m_loadStats.ranges) << "a range ran more than once";
    EXPECT_LE(d.m_loadStats.recordSteps, d.m_saetze - 2) << "a record was stepped over twice";
}

} // namespace

// Faults, values carried over range borders and failed checks after the last record alike: the
// ranges of the load run once, in parallel, and are never run again as one pass.
TEST_P(QVLThreads, EveryRangeRunsOnce) {
    const Fall& fall = GetParam();
    const fs::path pfad = scratch(std::string("qvl_once_") + fall.name) / "M12345.001";
    write_file(pfad, fall.bytes());
    const auto d = lade(pfad, 1);
    if (!d)
        GTEST_SKIP() << "the file is refused when opened: no load runs";
    pruefe_einmal(d.get());
}

// A fault placed at each data record in turn, so that it falls at, before and after every range
// border: the load on several ranges raises what one pass raises and leaves what it leaves.
TEST(QVLThreadsEveryRecord, AFaultAnywhereGivesWhatOnePassGives) {
    GetZiffernChecks().Clear();
    GetZiffernChecks().AddGruppe(fixtures::qvl::txt("Standard", 40), "0101=50-150");
    const std::string gut = datei(6, [](int i, Rechnung& r) {
                                mindernd(i, r);
                                r.gruppe = "Standard";
                                r.leistungen[0].wert = 100;
                                r.mit0100 = i % 2 == 1;
                            }).bytes();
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
    for (const Fehler& f : kFehler) {
        for (int s = 0; s < saetze; ++s) {
            SCOPED_TRACE(testing::Message() << f.name << " at data record " << s);
            const fs::path pfad = scratch("qvl_every_record") / "M12345.001";
            write_file(pfad, flicke(gut, s, f.pos, f.neu));
            auto oeffne = [&] { return std::make_unique<QVLrzDatei>(pfad.string(), 1, false, 0, 0); };
            ASSERT_EQ(fixtures::load_outcome<QVLrzDatei>(oeffne, 1, nullptr),
                      fixtures::load_outcome<QVLrzDatei>(oeffne, 1 << 30, nullptr));
            pruefe_einmal(lade(pfad, 1).get());
        }
    }
    GetZiffernChecks().Clear();
}
