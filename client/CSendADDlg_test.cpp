#include "client/CSendADDlg.h"

#include "client/app/CClientApp.h"
#include "client/app/test_hives.h"
#include "model/CAbrechnungSpool.h"
#include "model/CQuzException.h"
#include "platform/prompt.h"
#include "tests/server/FakeServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using platform::PromptIcon;

namespace {

// A test's billing directory, settings and (when asked) billing server.
struct SendFixture {
    TestHives hives;
    fs::path billing;
    CClientApp app;

    explicit SendFixture(const std::string& name) : hives(name) {
        billing = hives.dir / "billing";
        fs::create_directories(billing);
        app.WriteProfileString("Abrechnungsversand", "spooldir", billing.string());
        app.WriteProfileString("General", "LoginSuccess", "1");
    }

    void chz(int kunde = 123456, int stapel = 17, const char* total = "1234.56") {
        std::ofstream(billing / "STAPEL.CHZ") << "[Allgemein]\r\nKuNr=" << kunde << "\r\nStapelNr=" << stapel
                                              << "\r\nDatum=17.12.2026\r\nAnzRech=3\r\nTotalNetto=" << total
                                              << "\r\n";
    }

    // A logged-in session against the server: the login dialog is never needed.
    void session(const std::string& id) {
        app.m_loginContext.m_sessionId = id;
        app.m_loginContext.m_loggedIn = true;
        app.SetContractList("123456=Praxis Muster");
    }
};

// Runs the dialog's event loop until it closed (or the time is up).
int run_dialog(CSendADDlg& dlg, std::function<void()> afterShow = {}, int timeoutMs = 15000) {
    if (afterShow)
        QTimer::singleShot(0, &dlg, afterShow);
    QTimer::singleShot(timeoutMs, &dlg, [&] { dlg.done(99); });
    return dlg.DoModal();
}

std::vector<std::string> texts(const platform::ScriptedPrompts& p) {
    std::vector<std::string> out;
    for (const auto& s : p.shown())
        out.push_back(s.text);
    return out;
}

} // namespace

TEST(CSendADDlg, TransferTimeAndSizeTexts) {
    EXPECT_EQ(CSendADDlg::TransferZeitText(750000), "2 min (Größe: 733 KB)");
    EXPECT_EQ(CSendADDlg::DateiGroesseText(750000), "733 KB");
    EXPECT_EQ(CSendADDlg::TransferZeitText(100000), "0 min 30 s (Größe: 98 KB)");
    EXPECT_EQ(CSendADDlg::TransferZeitText(3LL << 31), "14317 min (Größe: 6291457 KB)");
}

TEST(CSendADDlg, CurrencyAgainstTheCutOverDates) {
    SendFixture f("send_currency");
    CSendADDlg dlg(true, f.billing.string(), 1);
    platform::ScriptedPrompts prompts;
    EXPECT_TRUE(dlg.CheckVersandWaehrung(2)); // CHF always
    EXPECT_TRUE(dlg.CheckVersandWaehrung(1)); // EUR after 2002
    EXPECT_FALSE(dlg.CheckVersandWaehrung(0));
    f.app.WriteProfileString("AbrechnungsVersand", "DEMNachUmstellung", "1");
    EXPECT_TRUE(dlg.CheckVersandWaehrung(0));
    f.app.WriteProfileString("AbrechnungsVersand", "DEMNachUmstellung", "2");
    EXPECT_TRUE(dlg.CheckVersandWaehrung(0));
    f.app.WriteProfileString("AbrechnungsVersand", "FirstEURDate", "29991231");
    EXPECT_FALSE(dlg.CheckVersandWaehrung(1));
    EXPECT_EQ(texts(prompts), (std::vector<std::string>{
                                  "Diese Abrechnung wurde in DM erstellt!\nEin Versand an tarnovel ist nicht mehr möglich.",
                                  "Diese Abrechnung wurde in DM erstellt!\nEine automatische Verarbeitung durch "
                                  "tarnovel ist nicht möglich.",
                                  "Diese Abrechnung wurde in Euro erstellt!\nEin Versand an tarnovel ist noch nicht "
                                  "möglich.",
                              }));
    EXPECT_THROW(dlg.CheckVersandWaehrung(7), CQuzException);
}

TEST(CSendADDlg, NothingToSendAndUnsupportedKindsCloseWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay;
        std::string expected;
    } cases[] = {
        {"empty", [](const fs::path&) {}, "Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(Verzeichnis: "},
        {"unknown", [](const fs::path& d) { std::ofstream(d / "RZ0001.001") << "irgendwas"; },
         "Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(interner Code: -1; Verzeichnis: "},
        {"QVL", [](const fs::path& d) {
             // 128-byte records: header "000", a service record, the end record "990" with its currency.
             auto satz = [](const char* art, const char* waehrung) {
                 std::string s(128, ' ');
                 s.replace(0, 6, "123456");
                 s.replace(12, 3, art);
                 s.replace(29, 4, waehrung);
                 return s;
             };
             std::ofstream(d / "M12345.001") << satz("000", "    ") << satz("100", "    ") << satz("990", "EUR ");
         },
         "Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!"},
    };
    for (const auto& c : cases) {
        SendFixture f(std::string("send_refuse_") + std::to_string(&c - cases));
        c.lay(f.billing);
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        EXPECT_EQ(run_dialog(dlg), QDialog::Rejected) << c.name;
        auto shown = texts(prompts);
        ASSERT_EQ(shown.size(), 1u) << c.name;
        if (c.expected.find("Verzeichnis") != std::string::npos)
            EXPECT_EQ(shown[0], c.expected + f.billing.string() + ")") << c.name;
        else
            EXPECT_EQ(shown[0], c.expected) << c.name;
        EXPECT_EQ(dlg.m_pSpool, nullptr);
    }
}

TEST(CSendADDlg, ShowsTheChzBatch) {
    SendFixture f("send_show");
    f.chz(42, 17);
    f.app.WriteProfileString("Abrechnungsversand", "BetragErgText", "inkl. MwSt");
    f.session("s1");
    CSendADDlg dlg(true, f.billing.string(), 1);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.m_labelTeilnehmer, "Teilnehmernummer / Stapel:");
    EXPECT_EQ(dlg.m_teilnehmer, "000042 / 17");
    EXPECT_EQ(dlg.m_betrag, "1.234,56 CHF    (inkl. MwSt)");
    EXPECT_EQ(dlg.m_rechnungen, "3");
    EXPECT_EQ(dlg.m_datum, "17.12.2026");
    EXPECT_EQ(dlg.m_letzteStapelNr, ""); // nothing sent before
    EXPECT_FALSE(dlg.m_dateiGroesse.empty());
}

class SendOverTheWire : public ::testing::Test {
protected:
    void SetUp() override {
        certs = testserver::FakeServer::certificates(fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "send_certs");
        ::setenv("TRNVL_TEST_CA_FILE", testserver::FakeServer::caFile(certs).c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TRNVL_TEST_CA_FILE"); }

    std::unique_ptr<testserver::FakeServer> server(const std::string& name, const std::string& scenario = "{}") {
        testserver::Options o;
        o.dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / (name + "_server");
        o.certDir = certs;
        o.tls = testserver::Tls::trusted;
        o.scenario = scenario;
        return std::make_unique<testserver::FakeServer>(o);
    }

    fs::path certs;
};

TEST_F(SendOverTheWire, ChzBatchIsUploadedBookedAndMarked) {
    SendFixture f("send_chz");
    auto srv = server("send_chz", R"({"sessions": ["sess-1"]})");
    f.chz(123456, 17);
    f.session("sess-1");
    f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload"));
    f.app.WriteProfileString("Abrechnungsversand", "AliveURL", srv->httpsUrl("/alive"));
    std::string batch = platform::read_file(f.billing / "STAPEL.CHZ");

    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    std::string nextPage;
    dlg.m_openNextPage = [&](const std::string& url) { nextPage = url; };
    run_dialog(dlg, [&] { dlg.m_btnVersenden->click(); });

    EXPECT_TRUE(texts(prompts).empty()) << texts(prompts)[0];
    auto log = srv->requests();
    ASSERT_FALSE(log.empty());
    const auto& up = log.back();
    EXPECT_EQ(up.path, "/upload");
    EXPECT_EQ(up.upload, "booked");
    EXPECT_NE(up.query.find("vertnr=123456&ean_party=-1&stpnr=17&typ=CZ&session-id=sess-1&nichtbuchen=0"),
              std::string::npos)
        << up.query;
    EXPECT_EQ(up.bodyLen, static_cast<std::int64_t>(batch.size()));
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel"), "17");
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_send").size(), 15u);
    EXPECT_FALSE(fs::exists(f.billing / "STAPEL.CHZ")); // sent: only its mark stays
    EXPECT_EQ(nextPage, srv->httpsUrl("/next"));
}

TEST_F(SendOverTheWire, RefusalsBeforeTheUploadKeepTheBatch) {
    {
        SendFixture f("send_too_big");
        auto srv = server("send_too_big", R"({"sessions": ["s"]})");
        f.chz();
        f.session("s");
        f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload"));
        f.app.WriteProfileString("AbrechnungsVersand", "MaxDateiGroesse", "10");
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.m_btnVersenden->click();
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_NE(prompts.shown()[0].text.find("ist zu groß für die Übertragung an tarnovel."), std::string::npos);
        EXPECT_TRUE(dlg.m_btnVersenden->isEnabled()); // stays open for another try
        EXPECT_TRUE(srv->requests().empty());
    }
    {
        SendFixture f("send_foreign");
        auto srv = server("send_foreign", R"({"sessions": ["s"]})");
        f.chz(999999);
        f.session("s");
        f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload"));
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        run_dialog(dlg, [&] { dlg.m_btnVersenden->click(); });
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].text, "Diese Datei kann unter diesem\nBenutzernamen nicht versendet werden!");
        EXPECT_TRUE(srv->requests().empty());
        EXPECT_TRUE(fs::exists(f.billing / "STAPEL.CHZ"));
    }
}

TEST_F(SendOverTheWire, ExpiredSessionBooksNothing) {
    SendFixture f("send_expired");
    auto srv = server("send_expired", R"({"sessions": []})"); // the server knows no session
    f.chz();
    f.session("alt");
    f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload"));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    run_dialog(dlg, [&] { dlg.m_btnVersenden->click(); });
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text, "Die Sitzung ist wegen Zeitüberschreitung abgelaufen!");
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel", "none"), "none");
    EXPECT_TRUE(fs::exists(f.billing / "STAPEL.CHZ"));
}
