#include "dds/CDDSSpool.h"

#include "app/CClientApp.h"
#include "app/ControlFile.h"
#include "platform/test_hives.h"
#include "dds/DDSrzDatei.h"
#include "dds/Kontrolldatei.h"
#include "dds/dds_test_support.h"
#include "model/CQuzException.h"
#include "model/test_support.h"
#include "net/net_test_support.h"
#include "platform/ini.h"
#include "platform/prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace test_support;
using ddstest::fange;
using fixtures::DdsDatei;

namespace {

// Fields left at their defaults are relied on below: one invoice over 1000 cents, dated
// 15.01.2024, for contract 123456.
DdsDatei batch02(int stapel) {
    DdsDatei f;
    f.iface = "02";
    f.stapel = stapel;
    return f;
}

// Sorted because a directory iterator gives no defined order, while the tests compare whole lists
// and pick entries by index.
std::vector<std::string> namen(const fs::path& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A billing directory with a private temporary directory and settings of its own.
struct Abrechnung {
    // temp is built from d, so d has to stay declared before it: members are initialised in
    // declaration order, not in the order of this list. The temporary directory lies beside d, not
    // in it, so namen(d) does not see it.
    explicit Abrechnung(const std::string& name)
        : hives(name + "_hives"), d(scratch(name)), temp(d.parent_path() / (name + "_run")) {}
    std::string pfad(const std::string& n) const { return (d / n).string(); }
    // Batch 1234 of interface "03" with its attachments and control file.
    void mitKontrolldatei() const {
        // The number in brackets binds an attachment to its invoice and the number after the comma
        // is its index there: a.tif and b.tif go to R000000001 as 1 and 2, c.pdf to R000000002
        // without an index.
        write_file(d / "RZ1234.001", ddstest::batch03().bytes());
        write_file(d / "a.tif", std::string(300, 'a'));
        write_file(d / "b.tif", "b");
        write_file(d / "c.pdf", "%PDF");
        write_file(d / "tnvlabr.ini", ddstest::kontrolldatei({pfad("a.tif") + " [R000000001],1",
                                                              pfad("b.tif") + " [R000000001],2",
                                                              pfad("c.pdf") + " [R000000002]"}));
    }
    // The default "<fehlt>" tells a status that was never written from one that was written with
    // some value.
    std::string status() const {
        return platform::ini_get_string(pfad("tnvlabr.ini"), "Rueckgabe", "Status", "<fehlt>");
    }

    // Declared first, so the settings of the test are in place before the directories and are
    // taken down after them.
    TestHives hives;
    fs::path d;
    PrivateTemp temp;
};

} // namespace

TEST(CDDSSpool, OldestOfSeveralFilesWithItsBookkeeping) {
    Abrechnung a("ddsspool_two");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "123456:last_stapel", "6"));
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "123456:last_send", "20150818:093000"));
    write_file(a.d / "RZ0007.001", batch02(7).bytes());
    // The pause gives the files different times. The older one has the higher number, so a choice
    // by name would take RZ0001 and fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_file(a.d / "RZ0001.001", batch02(1).bytes());

    platform::ScriptedPrompts prompts;
    CDDSSpool job(1, a.d.string(), 0, 0, nullptr);
    // The constructor prompts when it counts more than one file, and still goes on to load the
    // oldest.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text,
              "Im Abrechnungsausgangsverzeichnis befinden sich 2 Dateien.\nBitte versenden Sie die "
              "Dateien, indem Sie den Rechnungsversand mehrfach ausführen!");
    EXPECT_FALSE(job.IsEmpty());
    EXPECT_EQ(job.m_sendFilePath, a.pfad("RZ0007.001"));
    EXPECT_EQ(job.m_uploadFile, a.pfad("RZ0007.~RZ"));
    EXPECT_EQ(read_file(a.d / "RZ0007.~RZ"), batch02(7).bytes());
    EXPECT_EQ(job.GetStapelNr(), 7);
    EXPECT_EQ(job.m_rechnungen, 1);
    EXPECT_EQ(job.m_gesamtbetrag, 1000);
    EXPECT_EQ(job.GetErstellDatum(), "15.01.2024");
    EXPECT_EQ(job.GetLetzteStapelNr(), 6);
    // The stored form "20150818:093000" is date, colon and time without separators; the text for
    // display is derived from it.
    EXPECT_EQ(job.GetLetzterVersandText(), "18.08.2015 09:30:00");
    EXPECT_EQ(job.m_pDatei->GetTyp(), "DA");
    EXPECT_FALSE(job.HasKontrollDatei());
    EXPECT_FALSE(job.m_entschluesselt);
    EXPECT_EQ(job.m_wechsellaufwerk, 0);

    // Without a batch the constructor returns before it looks up the contract's settings, so the
    // last batch number keeps the -1 set at the start.
    Abrechnung leer("ddsspool_empty");
    CDDSSpool none(1, leer.d.string(), 0, 0, nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.GetLetzteStapelNr(), -1);
    EXPECT_EQ(none.m_letzterVersand, "");
}

// The rule under test: a control file takes precedence over a billing file in the same directory
// unless that file is of interface "02". The type "DA" stands for interface "02" here, "DX" for
// "03".
TEST(CDDSSpool, WhichFileIsTheSource) {
    struct Case {
        const char* name;
        std::function<void(const Abrechnung&)> lege;
        bool kontroll;
        std::string typ;
    };
    const Case cases[] = {
        {"control file alone", [](const Abrechnung& a) { a.mitKontrolldatei(); }, true, "DX"},
        {"interface 02 beside a control file",
         [](const Abrechnung& a) {
             // The "03" batch is swapped for an "02" one while tnvlabr.ini stays, so FindSpoolFile
             // finds an "02" file and never looks for the control file.
             a.mitKontrolldatei();
             fs::remove(a.d / "RZ1234.001");
             write_file(a.d / "RZ0001.001", batch02(1).bytes());
         },
         false, "DA"},
        {"interface 03 beside a control file", [](const Abrechnung& a) { a.mitKontrolldatei(); }, true, "DX"},
        {"interface 03 alone",
         [](const Abrechnung& a) {
             DdsDatei f;
             write_file(a.d / "RZ0002.001", f.bytes());
         },
         false, "DX"},
    };
    for (const Case& c : cases) {
        // The name is the same in each round, so this relies on scratch handing out an empty
        // directory: a control file left by the third case would change the outcome of the fourth.
        Abrechnung a("ddsspool_source");
        c.lege(a);
        platform::ScriptedPrompts prompts;
        CDDSSpool job(1, a.d.string(), 0, 1, nullptr);
        ASSERT_FALSE(job.IsEmpty()) << c.name;
        EXPECT_EQ(job.HasKontrollDatei(), c.kontroll) << c.name;
        EXPECT_EQ(job.m_pDatei->GetTyp(), c.typ) << c.name;
        if (c.kontroll) {
            EXPECT_EQ(job.GetKontrollDatei(), a.pfad("tnvlabr.ini"));
            EXPECT_EQ(job.m_sendFilePath, a.pfad("RZ1234.001"));
            // With a control file the two paths part: the billing file in the directory is what
            // gets booked and removed, the container written at intake is what goes to the server.
            EXPECT_EQ(job.m_uploadFile, job.m_pDatei->GetDateiPfad()); // the container
            EXPECT_NE(job.m_uploadFile, job.m_sendFilePath);
            EXPECT_EQ(a.status(), "-1"); // before processing; success is written by the send
            EXPECT_EQ(job.GetStapelNr(), 1234);
        }
    }
}

TEST(CDDSSpool, ControlFileErrorsAreMarked) {
    Abrechnung a("ddsspool_marked");
    a.mitKontrolldatei();
    // The control file still names b.tif, so loading fails after the status -1 was written, and
    // the constructor marks the error before passing it on.
    fs::remove(a.d / "b.tif");
    CQuzException e = fange([&] { CDDSSpool job(1, a.d.string(), 0, 1, nullptr); });
    EXPECT_TRUE(e.IsSteuerdateiFehler());
    // The mark fills the high half and leaves the original code in the low half: -1 becomes
    // 0xCCCCFFFF, whose low half equals -1 & 0xFFFF. The cast avoids comparing a negative number
    // with an unsigned one.
    EXPECT_EQ(static_cast<std::uint32_t>(e.m_code) & 0xFFFF0000u, 0xCCCC0000u);
    EXPECT_EQ(e.m_code & 0xFFFF, -1 & 0xFFFF); // the unreadable attachment file
    EXPECT_EQ(e.m_kontext, a.pfad("tnvlabr.ini"));

    // A key of the control file missing: status 27 written, the error marked.
    write_file(a.d / "b.tif", "b");
    // The new content has no Rueckgabe section, so the status read below can only come from the
    // job constructed next.
    write_file(a.d / "tnvlabr.ini", "[Einstellungen]\r\nStapelnummer=1234\r\n");
    e = fange([&] { CDDSSpool job(1, a.d.string(), 0, 1, nullptr); });
    EXPECT_EQ(e.m_code & 0xFFFF, 27);
    EXPECT_TRUE(e.IsSteuerdateiFehler());
    EXPECT_EQ(a.status(), "27");

    // A batch already sent leaves the job empty and the control file untouched.
    write_file(a.d / "tnvlabr.ini", "[Einstellungen]\r\nStapelnummer= (Nr. 1234 wurde versendet !)\r\n");
    // CheckStapelnummer answers false before WriteRueckgabe is reached, which is why no status
    // appears, not even the -1 of an unfinished batch.
    CDDSSpool sent(1, a.d.string(), 0, 1, nullptr);
    EXPECT_TRUE(sent.IsEmpty());
    EXPECT_EQ(a.status(), "<fehlt>");
}

TEST(CDDSSpool, EncipheredDeliveryAndWrongKind) {
    Abrechnung a("ddsspool_vdds");
    const std::string plain = batch02(3).bytes();
    const std::string delivery = ddstest::vdds(plain);
    write_file(a.d / "RZ0003.001", delivery);
    CDDSSpool job(1, a.d.string(), 0, 0, nullptr);
    EXPECT_TRUE(job.m_entschluesselt);
    EXPECT_EQ(read_file(a.d / "RZ0003.001"), plain);
    EXPECT_EQ(read_file(a.d / "RZ0003.~RZ"), plain);
    EXPECT_EQ(job.GetStapelNr(), 3);
    // Sorted, the names are RZ0003.001, RZ0003.001_<time>_VDDSenc and RZ0003.~RZ, since "0" comes
    // before "~". The delivery kept aside is therefore entry 1.
    auto n = namen(a.d);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_TRUE(n[1].starts_with("RZ0003.001_") && n[1].ends_with("_VDDSenc")) << n[1];
    EXPECT_EQ(read_file(a.d / n[1]), delivery);

    Abrechnung b("ddsspool_kind");
    DdsDatei f = batch02(4);
    write_file(b.d / "RZ0004.001", fixtures::dds_container("00123456", "02", f.bytes(), {{"x.tif", "tif"}}));
    CQuzException e = fange([&] { CDDSSpool k(1, b.d.string(), 0, 0, nullptr); });
    // Plain -1 without the 0xCCCC mark, because no control file took part in this delivery.
    EXPECT_EQ(e.m_code, -1);
    EXPECT_EQ(e.m_text, "Die Datei \"" + b.pfad("RZ0004.001") +
                            "\" im Spoolverzeichniss entspricht keinem zulässigen DDS-Format!");
}

// --- sending ---------------------------------------------------------------------------------

namespace {

// Fixture for real sends: a billing directory per test, an application object with a logged-in
// session, and a window that records the messages of the upload.
class CDDSSpoolSend : public nettest::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        a = std::make_unique<Abrechnung>("ddssend_" + name);
        app = std::make_unique<CClientApp>();
        app->m_userAgent = "tarnovel-Client test";
        // Must match a session in the server's list below, as the upload sends it as session-id.
        app->m_loginContext.m_sessionId = "S1";
    }
    // Reverse order of SetUp: the application goes before the settings and directories it works
    // with.
    void TearDown() override {
        app.reset();
        a.reset();
        NetTest::TearDown();
    }
    // scenario is spliced in before the closing brace, so it must be empty or start with a comma,
    // as in {"sessions": ["S1"], "upload_answer": "..."}. The call also stores the upload address,
    // so it has to come before Send.
    std::unique_ptr<testserver::FakeServer> server(const std::string& scenario = "") {
        auto srv = std::make_unique<testserver::FakeServer>(nettest::serverOptions(
            scratch("ddssend_srv_" + name), R"({"sessions": ["S1"])" + scenario + "}"));
        EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "URL", srv->url("/upload")));
        return srv;
    }
    // Send reports its end by a message to the owner window. The recording window only collects
    // it, so OnSendDone is called by hand, and booking happens there. A failed ASSERT leaves this
    // helper but not the calling test.
    void sendAndFinish(CDDSSpool& job) {
        job.Send();
        auto msgs = window.until(WM_UPLOAD_DONE);
        ASSERT_FALSE(msgs.empty());
        ASSERT_EQ(msgs.back().id, WM_UPLOAD_DONE);
        job.OnSendDone();
    }
    std::string setting(const std::string& key) const {
        return app->GetProfileString("Abrechnungsversand", key, "<fehlt>");
    }

    std::string name;
    std::unique_ptr<Abrechnung> a;
    std::unique_ptr<CClientApp> app;
    // Jobs keep its address as their owner. As a fixture member it outlives the jobs, which are
    // local to the test bodies.
    nettest::RecordingTarget window;
};

} // namespace

TEST_F(CDDSSpoolSend, PlainBatchIsBookedAndMarked) {
    auto srv = server();
    write_file(a->d / "RZ0007.001", batch02(7).bytes());
    platform::ScriptedPrompts prompts;
    CDDSSpool job(1, a->d.string(), 0, 0, &window);
    sendAndFinish(job);
    // A clean send raises no prompt; any that came is reported with its text instead of a bare
    // count.
    for (const auto& p : prompts.shown())
        ADD_FAILURE() << p.text;
    auto log = srv->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].query, "vertnr=123456&ean_party=-1&stpnr=7&typ=DA&session-id=S1&nichtbuchen=0");
    EXPECT_EQ(log[0].upload, "booked");
    // The work copy can still be hashed after the send, whereas the source RZ0007.001 is removed
    // by the booking.
    EXPECT_EQ(log[0].bodySha256, testserver::sha256Hex(a->d / "RZ0007.~RZ"));
    EXPECT_EQ(setting("123456:last_stapel"), "7");
    EXPECT_EQ(setting("123456:last_send"), job.m_letzterVersand);
    // AfterBooked moves the number to the last batch sent and sets the current one to 0.
    EXPECT_EQ(job.GetStapelNr(), 0);
    EXPECT_EQ(job.m_nextUrl, srv->url("/next"));
    EXPECT_EQ(job.m_pDatei, nullptr);
    EXPECT_EQ(namen(a->d), std::vector<std::string>{"RZ0007.~RZ"}); // the work copy marks the batch as sent
}

// For a deciphered batch MarkBooked removes the work copy as well as the source, so of the three
// files only the enciphered original remains and no plain text is left in the directory.
TEST_F(CDDSSpoolSend, EncipheredBatchLeavesOnlyTheDelivery) {
    auto srv = server();
    write_file(a->d / "RZ0003.001", ddstest::vdds(batch02(3).bytes()));
    platform::ScriptedPrompts prompts;
    CDDSSpool job(1, a->d.string(), 0, 0, &window);
    sendAndFinish(job);
    EXPECT_EQ(srv->requests().at(0).upload, "booked");
    auto n = namen(a->d);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(n[0].ends_with("_VDDSenc")) << n[0];
}

TEST_F(CDDSSpoolSend, ControlFileBatchSendsTheContainerAndAnswersTheControlFile) {
    auto srv = server();
    a->mitKontrolldatei();
    // Shares its stem with a.tif, which makes it that attachment's side INI. It has to exist
    // before the job loads the batch.
    write_file(a->d / "a.ini", "[RZRECHNUNG]\r\nRechnungsnummer=R000000001\r\n");
    platform::ScriptedPrompts prompts;
    CDDSSpool job(1, a->d.string(), 0, 1, &window);
    // Path and hash are taken before the send, because the booking deletes the container.
    const std::string container = job.m_uploadFile;
    const std::string hash = testserver::sha256Hex(container);
    sendAndFinish(job);
    for (const auto& p : prompts.shown())
        ADD_FAILURE() << p.text;
    auto log = srv->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].query, "vertnr=123456&ean_party=-1&stpnr=1234&typ=DX&session-id=S1&nichtbuchen=0");
    EXPECT_EQ(log[0].bodySha256, hash);
    const std::string steuer = a->pfad("tnvlabr.ini");
    EXPECT_EQ(a->status(), "0");
    EXPECT_EQ(platform::ini_get_string(steuer, "Einstellungen", "STAPELNUMMER", ""),
              "(Nr. 1234 wurde versendet !)");
    EXPECT_FALSE(fs::exists(container));
    EXPECT_FALSE(fs::exists(a->d / "RZ1234.001"));
    // The upload was the container, so MarkBooked makes this copy from the batch file first and
    // removes the batch file after that.
    EXPECT_EQ(read_file(a->d / "RZ1234.~RZ"), ddstest::batch03().bytes());
    // The side INI of an attachment is renamed, so that it goes with no later batch.
    EXPECT_FALSE(fs::exists(a->d / "a.ini"));
    EXPECT_EQ(read_file(a->d / "a.~NI"), "[RZRECHNUNG]\r\nRechnungsnummer=R000000001\r\n");
    // The same control file is not taken in again.
    CDDSSpool again(1, a->d.string(), 0, 1, &window);
    EXPECT_TRUE(again.IsEmpty());
}

TEST_F(CDDSSpoolSend, RefusedUploadBooksNothing) {
    auto srv = server(R"(, "upload_answer": "Stapel abgelehnt\r\n")");
    a->mitKontrolldatei();
    platform::ScriptedPrompts prompts;
    CDDSSpool job(1, a->d.string(), 0, 1, &window);
    sendAndFinish(job);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text,
              "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\nStapel abgelehnt\r\n");
    // Still the -1 from the constructor: the 0 and the "versendet" entry belong to the booking,
    // which a refusal does not reach. With the plain 1234 kept, the batch can be taken in again.
    EXPECT_EQ(a->status(), "-1");
    EXPECT_EQ(setting("123456:last_stapel"), "<fehlt>");
    EXPECT_TRUE(fs::exists(a->d / "RZ1234.001"));
    EXPECT_EQ(platform::ini_get_string(a->pfad("tnvlabr.ini"), "Einstellungen", "Stapelnummer", ""), "1234");
    EXPECT_EQ(job.GetStapelNr(), 1234);
}

TEST_F(CDDSSpoolSend, SendThroughTheVddsSendInterface) {
    auto srv = server();
    // The practice software's own folder: the batch, two receipts and its control file.
    const fs::path praxis = a->d / "praxis";
    fs::create_directories(praxis);
    DdsDatei f = ddstest::batch03();
    // With the second invoice's records cleared, both receipts are expected at the first invoice
    // below.
    f.rechnungen[1].saetze.clear();
    write_file(praxis / "RZ1234.001", f.bytes());
    write_file(praxis / "x.tif", "x");
    write_file(praxis / "y.pdf", "y");
    const std::string steuer = (praxis / "vdds.ini").string();
    // Unlike the entries in tnvlabr.ini above, ANLAGE1 and ANLAGE2 name no invoice, so their order
    // is all there is to bind them by.
    write_file(steuer, "[SENDEN]\r\nPXID=123456\r\nDatei=" + (praxis / "RZ1234.001").string() +
                           "\r\nANLAGE1=" + (praxis / "x.tif").string() +
                           "\r\nANLAGE2=" + (praxis / "y.pdf").string() + "\r\n");
    ASSERT_EQ(ProbeControlFile(steuer), CONTROLFILE_VDDS_SENDEN);
    platform::ScriptedPrompts prompts;
    // The returned directory holds the tnvlabr.ini made from the practice's file and ends with a
    // separator, as the path check below shows.
    const std::string dir = PrepareVddsSend(steuer);
    ASSERT_FALSE(dir.empty());
    {
        CDDSSpool job(1, dir, 0, 0, &window); // the start-up's send dialog binds in order
        ASSERT_FALSE(job.IsEmpty());
        EXPECT_EQ(job.GetKontrollDatei(), dir + "tnvlabr.ini");
        auto& datei = static_cast<DDSrzDatei&>(*job.m_pDatei);
        ASSERT_EQ(datei.GetDDSRechnung(0)->m_anzahlAnlagen, 2);
        EXPECT_EQ(datei.GetDDSRechnung(0)->m_pAnlagen[1]->m_pfad, (praxis / "y.pdf").string());
        sendAndFinish(job);
    }
    for (const auto& p : prompts.shown())
        ADD_FAILURE() << p.text;
    EXPECT_EQ(srv->requests().at(0).upload, "booked");
    // Called after the job's scope has closed; the outcome then stands as ERRORLEVEL in the
    // practice software's own control file.
    EXPECT_TRUE(ReportVddsSendResult(steuer, dir));
    EXPECT_EQ(platform::ini_get_string(steuer, "STATUS", "ERRORLEVEL", "?"), "0");
    EXPECT_TRUE(fs::exists(praxis / "RZ1234.001")); // the practice software's files stay its own
}
