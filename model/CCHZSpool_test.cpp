#include "model/CCHZSpool.h"

#include "client/app/CClientApp.h"
#include "client/app/test_hives.h"
#include "model/CCHZDatei.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

std::string chz(const char* kunde, const char* stapel) {
    return std::string("[Allgemein]\nKuNr=") + kunde + "\nStapelNr=" + stapel +
           "\nDatum=18.08.2015\nAnzRech=4\nTotalNetto=1234.5\n";
}

} // namespace

TEST(CCHZSpool, TheOlderOfTwoBatchesWithItsBookkeeping) {
    TestHives hives("chzspool_hives");
    CClientApp app;
    app.WriteProfileString("Abrechnungsversand", "000042:last_stapel", "16");
    app.WriteProfileString("Abrechnungsversand", "000042:last_send", "20150818:093000");
    fs::path d = scratch("chzspool_two");
    write_file(d / "b.CHZ", chz("42", "17"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_file(d / "a.chz", chz("43", "18"));

    platform::ScriptedPrompts prompts;
    CCHZSpool job(d.string(), true, false, nullptr);
    auto shown = prompts.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "Im Abrechnungsausgangsverzeichnis befinden sich 2 Dateien.\nBitte versenden Sie die "
              "Dateien, indem Sie den Rechnungsversand mehrfach ausführen!");
    EXPECT_EQ(shown[0].caption, "tarnovel");

    EXPECT_FALSE(job.IsEmpty());
    EXPECT_EQ(job.m_sendFilePath, (d / "b.CHZ").string());
    EXPECT_EQ(job.m_uploadFile, (d / "b.~RZ").string());
    EXPECT_EQ(read_file(d / "b.~RZ"), chz("42", "17")); // uploaded unchanged
    EXPECT_EQ(job.GetStapelNr(), 17);
    EXPECT_EQ(job.m_rechnungen, 4);
    EXPECT_EQ(job.m_gesamtbetrag, 123450);
    EXPECT_EQ(job.GetGesamtbetragText(',', '.'), "1.234,50");
    EXPECT_EQ(job.m_erstellDatum, "20150818");
    EXPECT_EQ(job.GetErstellDatum(), "18.08.2015");
    EXPECT_EQ(job.GetLetzteStapelNr(), 16);
    EXPECT_EQ(job.GetLetzterVersandText(), "18.08.2015 09:30:00");
    EXPECT_EQ(job.m_pDatei->GetVertragsNr(), "000042");
    EXPECT_FALSE(job.HasKontrollDatei());
    EXPECT_THROW(job.Send(), CQuzException);
}

TEST(CCHZSpool, NewCustomerAndEmptyDirectory) {
    TestHives hives("chzspool_new_hives");
    CClientApp app;
    fs::path d = scratch("chzspool_new");
    write_file(d / "x.CHZ", chz("7", "1"));
    platform::ScriptedPrompts prompts;
    CCHZSpool job(d.string(), true, false, nullptr);
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_EQ(job.GetLetzteStapelNr(), -1);
    EXPECT_EQ(job.m_letzterVersand, "");

    fs::path leer = scratch("chzspool_empty");
    CCHZSpool none(leer.string(), true, false, nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.m_pDatei, nullptr);
    EXPECT_EQ(none.GetGesamtbetragText(',', '.'), "(---)");
}

TEST(CCHZSpool, BadBatchRaisesAndStaysInPlace) {
    fs::path d = scratch("chzspool_bad");
    write_file(d / "x.CHZ", "[Allgemein]\nKuNr=1\nStapelNr=2\n");
    try {
        CCHZSpool job(d.string(), true, false, nullptr);
        FAIL();
    } catch (const CQuzException& e) {
        EXPECT_EQ(e.m_code, 34);
        EXPECT_EQ(e.m_text, "Fehler in Abrechnungsdatei: Pflichtfeld Datum fehlt!");
    }
    EXPECT_TRUE(fs::exists(d / "x.CHZ"));

    EXPECT_THROW(CCHZSpool((d / "missing").string(), true, false, nullptr), CQuzException);
}
