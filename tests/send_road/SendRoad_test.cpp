// The send road of every batch kind, as one contract: a confirmed send books once, marks the
// batch and writes its bookkeeping; a refused one changes nothing; a client killed at any point
// after the server has the batch leaves either a booking that the next opening finishes, or a
// batch in doubt that is not sent again without asking.

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "dds/CDDSSpool.h"
#include "dds/dds_test_support.h"
#include "model/BookedBatch.h"
#include "model/CCHASpool.h"
#include "model/CCHZSpool.h"
#include "model/COstabschlagTabelle.h"
#include "model/CZiffernChecks.h"
#include "model/test_support.h"
#include "net/net_test_support.h"
#include "platform/ini.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "qvl_pad/CPADSpool.h"
#include "qvl_pad/CQVLSpool.h"
#include "tests/fixtures/cha_invoice.h"
#include "tests/fixtures/pad_file.h"
#include "tests/fixtures/qvl_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// One batch kind: how its batch lies in the billing directory and how its job is opened.
struct Kind {
    const char* name;
    std::function<void(const fs::path& dir)> lay;
    std::function<std::unique_ptr<CAbrechnungSpool>(const fs::path& dir, platform::MessageTarget* owner)>
        open;
    std::string prefix;              // of the bookkeeping keys
    std::string stapel;              // the last batch number booked from empty settings
    std::vector<std::string> marked; // the billing directory once the batch is marked as sent
    // What else a booked batch leaves (the control file's answer); empty: nothing.
    std::function<void(const fs::path& dir)> booked;
    // The batch's first file, which the question names.
    std::string label;
};

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

COstabschlagTabelle g_ost;

// The records of "Tmp": of a booking, or of a batch in doubt.
std::vector<std::string> records(const fs::path& d) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d / "Tmp", ec))
        if (!e.path().filename().string().starts_with("CHA_"))
            out.push_back(e.path().filename().string());
    return out;
}

// The billing directory's entries; "Tmp" apart (an upload archive of a send that did not finish
// stays there) and empty folders too.
std::vector<std::string> names(const fs::path& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d))
        if (!(e.is_directory() && (fs::is_empty(e.path()) || e.path().filename() == "Tmp")))
            out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

fixtures::qvl::Datei qvl() {
    fixtures::qvl::Datei d;
    d.kunde = "012345";
    d.stapel = 7;
    d.datum = "20140301";
    fixtures::qvl::Rechnung r;
    r.leistungen = {fixtures::qvl::Leistung{}};
    d.rechnungen = {r};
    return d;
}

fixtures::pad::Datei pad() {
    fixtures::pad::Datei d;
    d.datum = "010314";
    fixtures::pad::Rechnung r;
    r.leistungen = {fixtures::pad::Leistung{}};
    d.rechnungen = {r};
    return d;
}

std::string kontroll(const fs::path& d, const char* section, const char* key) {
    return platform::ini_get_string(d / "tnvlabr.ini", section, key, "<fehlt>");
}

const Kind kKinds[] = {
    {"CHZ",
     [](const fs::path& d) {
         write_file(d / "STAPEL41.CHZ", "[Allgemein]\r\nKuNr=123456\r\nStapelNr=41\r\nDatum=01.03."
                                        "2015\r\nAnzRech=3\r\nTotalNetto=1234.56\r\n");
     },
     [](const fs::path& d, platform::MessageTarget* o) {
         return std::make_unique<CCHZSpool>(d.string(), true, false, o);
     },
     "123456",
     "41",
     {"STAPEL41.~RZ"},
     {},
     "STAPEL41.CHZ"},
    {"CHA",
     [](const fs::path& d) {
         for (const char* n : {"r1.xml", "r2.xml", "r3.xml"})
             write_file(d / n, fixtures::ChaInvoice{}.xml());
     },
     [](const fs::path& d, platform::MessageTarget* o) {
         return std::make_unique<CCHASpool>(d.string(), true, false, o);
     },
     "7601000000001",
     "1",
     {"Sent/"},
     [](const fs::path& d) {
         EXPECT_EQ(names(d / "Sent"), (std::vector<std::string>{"r1.xml", "r2.xml", "r3.xml"}));
     },
     "7601000000001 (3 XML)"},
    {"QVL",
     [](const fs::path& d) { write_file(d / "M12345.001", qvl().bytes()); },
     [](const fs::path& d, platform::MessageTarget* o) {
         return std::make_unique<CQVLSpool>(d.string(), 1, false, 0, o);
     },
     "012345",
     "7",
     {"M12345.~RZ"},
     {},
     "M12345.001"},
    {"PAD",
     [](const fs::path& d) { write_file(d / "PV012345.DAT", pad().bytes()); },
     [](const fs::path& d, platform::MessageTarget* o) {
         return std::make_unique<CPADSpool>(d.string(), 1, false, &g_ost, 0.0, 0, o);
     },
     "012345",
     "1",
     {"PV012345_001.~RZ"},
     {},
     "PV012345.DAT"},
    {"DDS-RZ",
     [](const fs::path& d) {
         fixtures::DdsDatei f;
         f.iface = "02";
         f.stapel = 7;
         write_file(d / "RZ0007.001", f.bytes());
     },
     [](const fs::path& d, platform::MessageTarget* o) {
         return std::make_unique<CDDSSpool>(1, d.string(), 0, 0, o);
     },
     "123456",
     "7",
     {"RZ0007.~RZ"},
     {},
     "RZ0007.001"},
    {"DDS-RZ with control file",
     [](const fs::path& d) {
         write_file(d / "RZ1234.001", ddstest::batch03().bytes());
         write_file(d / "a.tif", "a");
         write_file(d / "b.tif", "b");
         write_file(d / "c.pdf", "%PDF");
         write_file(d / "tnvlabr.ini", ddstest::kontrolldatei({(d / "a.tif").string() + " [R000000001],1",
                                                               (d / "b.tif").string() + " [R000000001],2",
                                                               (d / "c.pdf").string() + " [R000000002]"}));
     },
     [](const fs::path& d, platform::MessageTarget* o) {
         return std::make_unique<CDDSSpool>(1, d.string(), 0, 1, o);
     },
     "123456",
     "1234",
     {"RZ1234.~RZ", "a.tif", "b.tif", "c.pdf", "tnvlabr.ini"},
     [](const fs::path& d) {
         EXPECT_EQ(kontroll(d, "Rueckgabe", "Status"), "0");
         EXPECT_EQ(kontroll(d, "Einstellungen", "STAPELNUMMER"), "(Nr. 1234 wurde versendet !)");
     },
     "RZ1234.001"},
};

class SendRoad : public nettest::NetTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        NetTest::SetUp();
        GetZiffernChecks().Clear();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        name_ = name;
        hives = std::make_unique<TestHives>("road_" + name);
        app = std::make_unique<CClientApp>();
        app->m_userAgent = "tarnovel-Client test";
        app->m_loginContext.m_sessionId = "S1";
        dir = scratch("road_dir_" + name);
        temp = std::make_unique<PrivateTemp>(scratch("road_run_" + name));
        GetParam().lay(dir);
        before = names(dir);
    }
    void TearDown() override {
        app.reset();
        hives.reset();
        NetTest::TearDown();
    }
    std::unique_ptr<testserver::FakeServer> server(const std::string& scenario = "") {
        auto srv = std::make_unique<testserver::FakeServer>(
            nettest::serverOptions(scratch("road_srv_" + name_), R"({"sessions": ["S1"])" + scenario + "}"));
        EXPECT_TRUE(app->WriteProfileString("Abrechnungsversand", "URL", srv->url("/upload")));
        return srv;
    }
    std::unique_ptr<CAbrechnungSpool> open() { return GetParam().open(dir, &window); }
    void sendAndFinish(CAbrechnungSpool& job) {
        job.Send();
        auto msgs = window.until(WM_UPLOAD_DONE);
        ASSERT_FALSE(msgs.empty());
        ASSERT_EQ(msgs.back().id, WM_UPLOAD_DONE);
        job.OnSendDone();
    }
    std::string setting(const std::string& key) const {
        return app->GetProfileString("Abrechnungsversand", GetParam().prefix + key, "<fehlt>");
    }
    static int booked(const testserver::FakeServer& srv) {
        auto log = srv.requests();
        return static_cast<int>(
            std::count_if(log.begin(), log.end(), [](const auto& r) { return r.upload == "booked"; }));
    }
    // Runs a whole send in a process of its own that stops at the halt point and is killed there
    // with -9, as a user's kill would.
    void sendKilledAt(const std::string& halt) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("TRNVL_TEST_HALT_AT", halt.c_str(), 1);
            try {
                auto job = open();
                sendAndFinish(*job);
            } catch (...) {
            }
            ::_exit(3); // the halt point was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << halt << ": the send ended without stopping there";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }

    std::string name_;
    std::unique_ptr<TestHives> hives;
    std::unique_ptr<CClientApp> app;
    std::unique_ptr<PrivateTemp> temp;
    fs::path dir;
    std::vector<std::string> before;
    nettest::RecordingTarget window;
};

} // namespace

TEST_P(SendRoad, ConfirmedSendIsBookedOnceMarkedAndKept) {
    auto srv = server();
    platform::ScriptedPrompts prompts;
    auto job = open();
    ASSERT_FALSE(job->IsEmpty());
    sendAndFinish(*job);
    for (const auto& p : prompts.shown())
        ADD_FAILURE() << p.text;
    EXPECT_EQ(booked(*srv), 1);
    EXPECT_EQ(names(dir), GetParam().marked);
    EXPECT_EQ(records(dir), std::vector<std::string>{});
    if (GetParam().booked)
        GetParam().booked(dir);
    EXPECT_EQ(setting(":last_stapel"), GetParam().stapel);
    EXPECT_EQ(setting(":last_send"), job->m_letzterVersand);
    EXPECT_EQ(job->m_nextUrl, srv->url("/next"));
    // Nothing is left to send from the directory.
    EXPECT_TRUE(open()->IsEmpty());
}

TEST_P(SendRoad, RefusedSendChangesNothingAndLeavesNoDoubt) {
    auto srv = server(R"(, "upload_answer": "Stapel abgelehnt\r\n")");
    platform::ScriptedPrompts prompts;
    auto job = open();
    const auto opened = names(dir); // with its work copy
    sendAndFinish(*job);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
    EXPECT_EQ(setting(":last_stapel"), "<fehlt>");
    EXPECT_EQ(setting(":last_send"), "<fehlt>");
    job.reset();
    auto again = open();
    EXPECT_EQ(names(dir), opened);
    // The server answered: the next send goes out without a question.
    EXPECT_TRUE(again->ConfirmResend());
    EXPECT_EQ(prompts.shown().size(), 1u);
}

// Killed once the server has booked the batch: before anything is marked, or between the marks
// and the bookkeeping. The next opening finishes both, and nothing is sent again.
class SendRoadKilled : public SendRoad {
protected:
    void killedAfterTheBooking(const char* halt) {
        auto srv = server();
        sendKilledAt(halt);
        EXPECT_EQ(booked(*srv), 1);
        EXPECT_TRUE(fs::exists(BookedBatch::RecordPath(dir.string())));

        platform::ScriptedPrompts prompts;
        auto next = open();
        EXPECT_TRUE(next->IsEmpty());
        for (const auto& p : prompts.shown())
            ADD_FAILURE() << p.text;
        EXPECT_EQ(names(dir), GetParam().marked);
        EXPECT_EQ(records(dir), std::vector<std::string>{});
        if (GetParam().booked)
            GetParam().booked(dir);
        EXPECT_EQ(setting(":last_stapel"), GetParam().stapel);
        EXPECT_EQ(setting(":last_send").size(), 15u) << setting(":last_send");
        EXPECT_EQ(booked(*srv), 1);
    }
};

TEST_P(SendRoadKilled, BeforeTheMarks) {
    killedAfterTheBooking("booked:1");
}

TEST_P(SendRoadKilled, BetweenTheMarksAndTheBookkeeping) {
    killedAfterTheBooking("marked:1");
}

// Killed after the last byte went out, before the answer came: the server may have booked the
// batch. The next send asks first; No keeps the batch, Yes sends it once more.
TEST_P(SendRoad, KilledAfterTheLastByteAsksBeforeSendingAgain) {
    auto srv = server(R"(, "endpoints": {"/upload": {"delay": 1}})");
    sendKilledAt("body-sent:1");
    srv->waitForRequests(1);
    EXPECT_EQ(booked(*srv), 1);

    platform::ScriptedPrompts prompts;
    prompts.push_answer(platform::PromptAnswer::no);
    auto job = open();
    ASSERT_FALSE(job->IsEmpty());
    EXPECT_FALSE(job->ConfirmResend());
    ASSERT_EQ(prompts.shown().size(), 1u);
    const platform::Prompt frage = prompts.shown()[0];
    const std::string anfang = je_ausgabe("Die Abrechnung ", "La facturation ") + GetParam().label +
                               je_ausgabe(" wurde am ", " a été entièrement transmise au serveur le ");
    EXPECT_EQ(frage.text.substr(0, anfang.size()), anfang);
    EXPECT_NE(frage.text.find(je_ausgabe(
                  " vollständig an den Server übertragen, seine Antwort ist aber nicht eingegangen. "
                  "Möglicherweise wurde sie bereits verbucht.\n\nBitte prüfen Sie im Portal, ob die "
                  "Abrechnung angekommen ist.\nSoll sie trotzdem erneut gesendet werden?",
                  ", mais sa réponse n’est pas parvenue. Elle a peut-être déjà été comptabilisée.\n\n"
                  "Veuillez vérifier dans le portail si la facturation est arrivée.\n"
                  "Faut-il quand même l’envoyer à nouveau?")),
              std::string::npos)
        << frage.text;
    EXPECT_EQ(frage.buttons, platform::PromptButtons::yes_no);
    EXPECT_TRUE(frage.defaultNo);
    job.reset();
    EXPECT_EQ(setting(":last_stapel"), "<fehlt>");

    // A second opening asks again; Yes sends the batch once more and settles the doubt.
    prompts.push_answer(platform::PromptAnswer::yes);
    job = open();
    ASSERT_TRUE(job->ConfirmResend());
    EXPECT_EQ(prompts.shown().size(), 2u);
    srv->setScenario(R"({"sessions": ["S1"]})");
    sendAndFinish(*job);
    EXPECT_EQ(booked(*srv), 2);
    EXPECT_EQ(names(dir), GetParam().marked);
    EXPECT_EQ(records(dir), std::vector<std::string>{});
    EXPECT_EQ(setting(":last_stapel"), GetParam().stapel);
}

// A batch in doubt is known by what the server received, whatever became of its files before the
// next start: touched, copied to another name, parked while another batch went out, or changed
// under the same number. Each row asks (the same batch, or a changed one) or sends without asking.
class InDoubt : public SendRoad {
public:
    enum class Ask { none, same, changed };
    static std::string invoice(const char* amountDue) {
        fixtures::ChaInvoice r;
        r.amountDue = amountDue;
        return r.xml();
    }
    // Moves the batch's files (not the records, not the work copies) between two folders.
    void moveBatch(const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(from))
            if (e.is_regular_file() && !e.path().filename().string().ends_with(".~RZ"))
                fs::rename(e.path(), to / e.path().filename());
    }
    void touch() {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                fs::last_write_time(e.path(), fs::last_write_time(e.path()) + std::chrono::seconds(5));
    }
    void copyToOtherNames() {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && !e.path().filename().string().ends_with(".~RZ")) {
                fs::copy_file(e.path(), dir / ("kopie-" + e.path().filename().string()));
                fs::remove(e.path());
            }
    }
    // Another batch of the same customer goes out while the batch in doubt is parked.
    void parkAndSendAnother() {
        const fs::path park = dir.parent_path() / (dir.filename().string() + "_park");
        moveBatch(dir, park);
        if (std::string(GetParam().name) == "CHZ")
            write_file(dir / "STAPEL42.CHZ", "[Allgemein]\r\nKuNr=123456\r\nStapelNr=42\r\nDatum=01.03."
                                             "2015\r\nAnzRech=1\r\nTotalNetto=10.00\r\n");
        else
            write_file(dir / "n1.xml", invoice("77.00"));
        platform::ScriptedPrompts prompts;
        auto other = open();
        ASSERT_TRUE(other->ConfirmResend());
        sendAndFinish(*other);
        EXPECT_EQ(prompts.shown().size(), 0u) << prompts.texts().at(0);
        moveBatch(park, dir);
    }
    void change() {
        if (std::string(GetParam().name) == "CHZ")
            write_file(dir / "STAPEL41.CHZ", "[Allgemein]\r\nKuNr=123456\r\nStapelNr=41\r\nDatum=01.03."
                                             "2015\r\nAnzRech=3\r\nTotalNetto=999.99\r\n");
        else
            write_file(dir / "r2.xml", invoice("99.99"));
    }
};

TEST_P(InDoubt, KnownByItsContentWhateverBecameOfItsFiles) {
    const struct {
        const char* name;
        const char* kill;
        void (InDoubt::*fate)();
        Ask ask;
        int uploads; // of the batch in doubt and the batch sent meanwhile, before the question
    } rows[] = {
        {"untouched", "body-sent:1", nullptr, Ask::same, 1},
        {"touched", "body-sent:1", &InDoubt::touch, Ask::same, 1},
        {"copied to other names", "body-sent:1", &InDoubt::copyToOtherNames, Ask::same, 1},
        {"parked and back", "body-sent:1", &InDoubt::parkAndSendAnother, Ask::same, 2},
        {"changed", "body-sent:1", &InDoubt::change, Ask::changed, 1},
        // Booked, killed before its files were marked: the next opening marks it, touched or not.
        {"booked, then touched", "booked:1", &InDoubt::touch, Ask::none, 1},
    };
    const std::string base = name_;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string tag = row.name;
        std::replace_if(
            tag.begin(), tag.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        name_ = base + "_" + tag;
        dir = scratch("doubt_" + name_);
        GetParam().lay(dir);
        auto srv = server(R"(, "endpoints": {"/upload": {"delay": 1}})");
        sendKilledAt(row.kill);
        srv->waitForRequests(1);
        srv->setScenario(R"({"sessions": ["S1"]})");
        if (row.fate)
            (this->*row.fate)();
        EXPECT_EQ(booked(*srv), row.uploads);

        platform::ScriptedPrompts prompts;
        prompts.push_answer(platform::PromptAnswer::no);
        auto job = open();
        if (row.ask == Ask::none) {
            EXPECT_TRUE(job->IsEmpty());
            EXPECT_TRUE(job->ConfirmResend());
            EXPECT_EQ(prompts.shown().size(), 0u);
            continue;
        }
        ASSERT_FALSE(job->IsEmpty());
        EXPECT_FALSE(job->ConfirmResend());
        ASSERT_EQ(prompts.shown().size(), 1u);
        const std::string frage = prompts.shown()[0].text;
        EXPECT_NE(frage.find(GetParam().label), std::string::npos) << frage;
        const bool geaendert = frage.find(je_ausgabe("wurde seither aber geändert",
                                                     "elle a été modifiée depuis")) != std::string::npos;
        EXPECT_EQ(geaendert, row.ask == Ask::changed) << frage;
        EXPECT_EQ(booked(*srv), row.uploads);
    }
}

// A server that stops reading a batch of 2 MiB early, or resets the connection after half of it,
// while the connection's buffers take the rest: the no-progress limit (1 s here) holds until the
// server has every byte, the send fails plainly, and the next send of the batch asks nothing.
class TailOfTheBody : public SendRoad {};

TEST_P(TailOfTheBody, ServerWithoutTheWholeBodyLeavesNoDoubt) {
    const struct {
        const char* name;
        const char* endpoint;
    } rows[] = {
        {"stops reading", R"({"stall": "request_body", "after_bytes": 65536, "stall_seconds": 20})"},
        {"resets", R"({"drop": "mid_request_body", "after_bytes": 1048576})"},
    };
    std::string gross = read_file(dir / "STAPEL41.CHZ") + "[Anhang]\r\n";
    for (int i = 0; gross.size() < 2 * 1024 * 1024; ++i)
        gross += "Zeile" + std::to_string(i) + "=" + std::string(100, 'x') + "\r\n";
    write_file(dir / "STAPEL41.CHZ", gross);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto srv = server(std::string(R"(, "endpoints": {"/upload": )") + row.endpoint + "}");
        platform::ScriptedPrompts prompts;
        auto job = open();
        ASSERT_TRUE(job->ConfirmResend());
        const auto start = std::chrono::steady_clock::now();
        sendAndFinish(*job);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        ASSERT_EQ(prompts.shown().size(), 1u); // the failure
        EXPECT_EQ(prompts.shown()[0].icon, platform::PromptIcon::error);
        EXPECT_EQ(records(dir), std::vector<std::string>{});
        job.reset();
        EXPECT_TRUE(open()->ConfirmResend());
        EXPECT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(booked(*srv), 0);
        EXPECT_EQ(setting(":last_stapel"), "<fehlt>");
    }
}

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    std::string n = info.param.name;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SendRoad, ::testing::ValuesIn(kKinds), kindName);
INSTANTIATE_TEST_SUITE_P(EveryKind, SendRoadKilled, ::testing::ValuesIn(kKinds), kindName);
// The kinds the send dialog sends.
INSTANTIATE_TEST_SUITE_P(DialogKinds, InDoubt, ::testing::ValuesIn(kKinds, kKinds + 2), kindName);
// A CHA archive packs its invoices too small to outlast the connection's buffers.
INSTANTIATE_TEST_SUITE_P(Chz, TailOfTheBody, ::testing::ValuesIn(kKinds, kKinds + 1), kindName);
