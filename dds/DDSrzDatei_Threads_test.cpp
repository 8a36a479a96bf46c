// A DDS-RZ file loaded on several threads gives what one pass gives: invoices, amounts, texts,
// attachment counts, field checks, the first error and what stays after it, for files whose
// ranges depend on each other (the 0850 index that counts on over the file, an invoice without
// 0200 where a range begins, more invoices than declared) and for faults in later ranges.
#include "dds/DDSrz3Datei.h"

#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "tests/fixtures/dds_file.h"
#include "tests/fixtures/load_outcome.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace test_support;
using fixtures::dds_num;
using fixtures::DdsDatei;
using fixtures::DdsRechnung;

namespace {

DdsDatei datei(int rechnungen, const std::function<void(int, DdsRechnung&)>& aendere = {}) {
    DdsDatei d;
    d.rechnungen.clear();
    for (int i = 0; i < rechnungen; ++i) {
        DdsRechnung r("R" + dds_num(i, 9), 1000 + i);
        r.saetze = {{"0300", ""}, {"0300", ""}};
        if (aendere)
            aendere(i, r);
        d.rechnungen.push_back(r);
    }
    return d;
}

// Overwrites the bytes of data record s from offset pos on.
std::string flicke(std::string bytes, int s, std::size_t pos, const std::string& neu) {
    bytes.replace(static_cast<std::size_t>(s) * 256 + pos, neu.size(), neu);
    return bytes;
}

struct Fall {
    const char* name;
    std::function<std::string()> bytes;
    bool mehrereTeile; // the load runs on several ranges
};

// Two attachments per invoice, indexed on over the file; from invoice ohneIndex on the indexes
// skip five.
DdsDatei mit_anlagen(int rechnungen, int ohneIndex = -1) {
    int index = 0;
    return datei(rechnungen, [&](int i, DdsRechnung& r) {
        for (int k = 0; k < 2; ++k) {
            ++index;
            r.saetze.push_back({"0850", dds_num(ohneIndex >= 0 && i >= ohneIndex ? index + 5 : index, 5)});
        }
    });
}

const Fall kFaelle[] = {
    {"Plain", [] { return datei(12).bytes(); }, true},
    {"AttachmentIndexCountsOn", [] { return mit_anlagen(12).bytes(); }, true},
    {"AttachmentIndexWrongLate", [] { return mit_anlagen(12, 9).bytes(); }, false},
    {"FlaggedInvoiceHeaders",
     [] {
         return datei(12,
                      [](int i, DdsRechnung& r) {
                          if (i % 3 == 1)
                              r.saetze.push_back({"0100", "", "51"});
                      })
             .bytes();
     },
     true},
    {"InvoiceWithout0200InTheMiddle",
     [] { return datei(12, [](int i, DdsRechnung& r) { r.mit0200 = i != 6; }).bytes(); }, false},
    {"LastInvoiceWithout0200",
     [] { return datei(12, [](int i, DdsRechnung& r) { r.mit0200 = i != 11; }).bytes(); }, false},
    {"MoreInvoicesThanDeclared",
     [] {
         DdsDatei d = datei(12);
         d.rechnungenText = dds_num(9, 4);
         return d.bytes();
     },
     false},
    {"FewerInvoicesThanDeclared",
     [] {
         DdsDatei d = datei(12);
         d.rechnungenText = dds_num(14, 4);
         return d.bytes();
     },
     true},
    {"FieldCheckFailsLate",
     [] {
         return flicke(datei(12).bytes(), 50, 30 + 58, "12345X7890"); // the amount of a 0200
     },
     true},
    {"CustomerNumberWrongLate", [] { return flicke(datei(12).bytes(), 45, 0, "99999999"); }, false},
    {"RunningNumberWrongLate", [] { return flicke(datei(12).bytes(), 47, 26, "0009"); }, false},
    {"SystemInvoiceNumberWrongLate", [] { return flicke(datei(12).bytes(), 52, 10, "X000000001"); }, false},
    {"RecordEndWrongLate", [] { return flicke(datei(12).bytes(), 55, 254, "xx"); }, false},
};

class DDSThreads : public ::testing::TestWithParam<Fall> {
protected:
    void SetUp() override { GetZiffernChecks().Clear(); }
};

} // namespace

TEST_P(DDSThreads, GiveWhatOnePassGives) {
    const Fall& fall = GetParam();
    const fs::path dir = scratch(std::string("dds_threads_") + fall.name);
    const fs::path pfad = dir / "RZ0001.001";
    write_file(pfad, fall.bytes());
    auto oeffne = [&] { return std::make_unique<DDSrz3Datei>(pfad.string(), 0, 0); };
    std::int32_t einer = 0, mehrere = 0;
    const std::string erwartet = fixtures::load_outcome<DDSrz3Datei>(oeffne, 1 << 30, &einer);
    const std::string ergebnis = fixtures::load_outcome<DDSrz3Datei>(oeffne, 1, &mehrere);
    EXPECT_EQ(ergebnis, erwartet);
    EXPECT_LE(einer, 1);
    if (fall.mehrereTeile) {
        EXPECT_GT(mehrere, 2) << "the load did not run on several ranges";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DDSThreads, ::testing::ValuesIn(kFaelle),
                         [](const ::testing::TestParamInfo<Fall>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// Loads the file at pfad with ranges of at least mindestSaetze records; the file object after the
// load, which may have raised, or null when opening the file raised (no load ran).
std::unique_ptr<DDSrz3Datei> lade(const fs::path& pfad, std::int32_t mindestSaetze) {
    const std::int32_t vorher = CSatzDatei::s_mindestSaetzeProTeil;
    CSatzDatei::s_mindestSaetzeProTeil = mindestSaetze;
    std::unique_ptr<DDSrz3Datei> d;
    try {
        d = std::make_unique<DDSrz3Datei>(pfad.string(), 0, 0);
        d->LoadAll();
    } catch (const CQuzException&) {
    } catch (const CSatzLayoutException&) {
    }
    CSatzDatei::s_mindestSaetzeProTeil = vorher;
    return d;
}

// What a load on several ranges must show: it ran on several, each exactly once, and stepped over
// no data record twice.
void pruefe_einmal(const DDSrz3Datei* datei) {
    if (!datei)
        return; // refused when opened: no load ran
    const DDSrz3Datei& d = *datei;
    EXPECT_GT(d.m_loadStats.ranges, 2) << "the load did not run on several ranges";
    EXPECT_EQ(d.m_loadStats.ranges, d.m_geladeneTeile);
    EXPECT_EQ(d.m_loadStats.rangeRuns, d.m_loadStats.ranges) << "a range ran more than once";
    EXPECT_LE(d.m_loadStats.recordSteps, d.m_saetze - 1) << "a record was stepped over twice";
}

} // namespace

// Faults, values carried over range borders and failed checks after the last record alike: the
// ranges of the load run once, in parallel, and are never run again as one pass.
TEST_P(DDSThreads, EveryRangeRunsOnce) {
    const Fall& fall = GetParam();
    const fs::path pfad = scratch(std::string("dds_once_") + fall.name) / "RZ0001.001";
    write_file(pfad, fall.bytes());
    const auto d = lade(pfad, 1);
    if (!d)
        GTEST_SKIP() << "the file is refused when opened: no load runs";
    pruefe_einmal(d.get());
}

// A fault placed at each data record in turn, so that it falls at, before and after every range
// border: the load on several ranges raises what one pass raises and leaves what it leaves.
TEST(DDSThreadsEveryRecord, AFaultAnywhereGivesWhatOnePassGives) {
    GetZiffernChecks().Clear();
    const std::string gut = mit_anlagen(6).bytes();
    const int saetze = static_cast<int>(gut.size() / 256) - 1;
    struct Fehler {
        const char* name;
        std::size_t pos;
        std::string neu;
    };
    const Fehler kFehler[] = {
        {"UnknownType", 22, "5555"},     {"CustomerNumber", 0, "99999999"}, {"SystemInvoiceNumber", 10, "X"},
        {"TypeBecomes0200", 22, "0200"}, {"TypeBecomes0850", 22, "0850"},   {"FlaggedAsHeader", 20, "51"},
        {"RunningNumber", 26, "0099"},   {"FieldContent", 30, "\x01"},
    };
    for (const Fehler& f : kFehler) {
        for (int s = 0; s < saetze; ++s) {
            SCOPED_TRACE(testing::Message() << f.name << " at data record " << s);
            const fs::path pfad = scratch("dds_every_record") / "RZ0001.001";
            write_file(pfad, flicke(gut, s, f.pos, f.neu));
            auto oeffne = [&] { return std::make_unique<DDSrz3Datei>(pfad.string(), 0, 0); };
            ASSERT_EQ(fixtures::load_outcome<DDSrz3Datei>(oeffne, 1, nullptr),
                      fixtures::load_outcome<DDSrz3Datei>(oeffne, 1 << 30, nullptr));
            pruefe_einmal(lade(pfad, 1).get());
        }
    }
}
