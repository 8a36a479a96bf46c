#include "model/CCHASpool.h"

#include "client/app/CClientApp.h"
#include "client/app/test_hives.h"
#include "model/CCHADatei.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "platform/prompt.h"
#include "tests/fixtures/cha_invoice.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

std::string invoice(const char* stamp) {
    fixtures::ChaInvoice inv;
    inv.invoiceTimestamp = stamp;
    return inv.xml();
}

} // namespace

TEST(CCHASpool, TheFolderAsOneArchive) {
    TestHives hives("chaspool_hives");
    CClientApp app;
    fs::path d = scratch("chaspool_folder");
    write_file(d / "a.xml", invoice("1425211200"));
    write_file(d / "b.xml", invoice("1425211200"));

    CCHASpool job(d.string(), true, false, nullptr);
    EXPECT_FALSE(job.IsEmpty());
    const std::string archiv = *job.m_pDatei->GetVersandName();
    EXPECT_EQ(job.m_uploadFile, archiv);
    EXPECT_EQ(job.m_sendFilePath, archiv);
    ASSERT_NE(job.m_pSendFile, nullptr);
    EXPECT_EQ(job.m_pSendFile->path(), archiv);
    EXPECT_EQ(job.m_workFile, ""); // no work copy
    EXPECT_EQ(job.GetStapelNr(), -1);
    EXPECT_EQ(job.m_rechnungen, 2);
    EXPECT_EQ(job.m_gesamtbetrag, 24690);
    EXPECT_EQ(job.GetGesamtbetragText(',', '.'), "246,90");
    EXPECT_EQ(job.GetErstellDatum(), static_cast<CCHADatei&>(*job.m_pDatei).m_datum);
    EXPECT_EQ(job.GetLetzteStapelNr(), 0); // a new sender starts at 0
    EXPECT_EQ(job.m_letzterVersand, "");
    EXPECT_FALSE(job.HasKontrollDatei());
    EXPECT_THROW(job.Send(), CQuzException);

    app.WriteProfileString("Abrechnungsversand", "7601000000001:last_stapel", "5");
    EXPECT_EQ(job.GetLetzteStapelNr(), 5);

    // Cancelled before sending: the archive goes, the invoices stay.
    job.CleanupSendFile();
    EXPECT_FALSE(fs::exists(archiv));
    EXPECT_EQ(job.m_pDatei->GetDateiGroesse(), -1);
    EXPECT_TRUE(fs::exists(d / "a.xml"));

    // Sent: the invoices move into "Sent", whatever path is given.
    job.MarkSent("ignored");
    EXPECT_TRUE(fs::exists(d / "Sent" / "a.xml"));
    EXPECT_TRUE(fs::exists(d / "Sent" / "b.xml"));
    EXPECT_FALSE(fs::exists(d / "a.xml"));
}

TEST(CCHASpool, LastSendUnderTheSenderEan) {
    TestHives hives("chaspool_last_hives");
    CClientApp app;
    app.WriteProfileString("Abrechnungsversand", "7601000000001:last_send", "20150818:093000");
    fs::path d = scratch("chaspool_last");
    write_file(d / "a.xml", invoice("1425211200"));
    CCHASpool job(d.string(), true, false, nullptr);
    EXPECT_EQ(job.GetLetzterVersandText(), "18.08.2015 09:30:00");
}

TEST(CCHASpool, OnlyBadInvoicesLeaveTheJobEmpty) {
    fs::path d = scratch("chaspool_empty");
    write_file(d / "a.xml", "<broken");
    platform::ScriptedPrompts prompts;
    CCHASpool job(d.string(), true, false, nullptr);
    EXPECT_TRUE(job.IsEmpty());
    EXPECT_EQ(job.m_pSendFile, nullptr);
    EXPECT_EQ(job.m_uploadFile, "");
    EXPECT_EQ(prompts.shown().size(), 1u);
    job.CleanupSendFile(); // nothing to remove
}
