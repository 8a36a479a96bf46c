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
