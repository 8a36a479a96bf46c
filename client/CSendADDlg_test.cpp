/*
 * Drives the send dialog end to end against a billing directory laid out on disk, and for uploads
 * against a local TLS server. A test writes a batch and settings through the fixture, installs
 * scripted prompts in place of message boxes, builds the dialog and then either calls its opening
 * step directly or runs its event loop with a callback that presses the buttons. The outcome is
 * read from the collected messages, the stored settings, the files left in the directory and the
 * server's request log. Files, settings and session have to be in place before the dialog opens,
 * because the opening step reads them.
 */
#include "client/CSendADDlg.h"
#include "dds/dds_test_support.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "model/CAbrechnungSpool.h"
#include "model/CQuzException.h"
#include "model/CRechnung.h"
#include "model/CZiffernChecks.h"
#include "platform/ini.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "qvl_pad/CPADSpool.h"
#include "tests/fixtures/cha_invoice.h"
#include "tests/fixtures/dds_file.h"
#include "tests/fixtures/fifo.h"
#include "tests/fixtures/pad_file.h"
#include "tests/fixtures/qvl_file.h"
#include "tests/server/FakeServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using platform::PromptIcon;

namespace {

// A test's billing directory, settings and (when asked) billing server.
struct SendFixture {
    // Declared before the app on purpose: members are constructed in this order and destroyed in
    // reverse, so the test's own settings exist for the app's whole life.
    TestHives hives;
    fs::path billing;
    CClientApp app;

    // The name becomes the name of the hives, so tests and table cases that build several fixtures
    // give each one a different name, usually with the case's index at the end.
    explicit SendFixture(const std::string& name) : hives(name) {
        billing = hives.dir / "billing";
        fs::create_directories(billing);
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", billing.string()));
        EXPECT_TRUE(app.WriteProfileString("General", "LoginSuccess", "1"));
    }

    // Writes under the fixed name STAPEL.CHZ and replaces a file already there, so a test that
    // wants two batches has to rename the first before it calls this again. The total is written
    // with a decimal point, as in 1234.56, while the dialog shows 1.234,56. The temporary stream
    // closes at the end of the statement, so the file is complete when the method returns.
    void chz(int kunde = 123456, int stapel = 17, const char* total = "1234.56") {
        std::ofstream(billing / "STAPEL.CHZ")
            << "[Allgemein]\r\nKuNr=" << kunde << "\r\nStapelNr=" << stapel
            << "\r\nDatum=17.12.2026\r\nAnzRech=3\r\nTotalNetto=" << total << "\r\n";
    }

    // Appends invoice lines until the batch file holds exactly `size` bytes.
    void padChz(std::size_t size) {
        // Needs the file that chz() wrote. The header and "R0=" take 17 bytes and the line end 2,
        // and the filler makes up the rest: chz(42, 17) leaves 84 bytes, so a target of 5000 needs
        // 5000 - 84 - 17 - 2 = 4897 filler characters.
        fs::path datei = billing / "STAPEL.CHZ";
        std::size_t jetzt = fs::file_size(datei);
        const std::string kopf = "[Rechnungen]\r\nR0=";
        // The subtraction below is unsigned: a target smaller than the present size plus 19 bytes
        // would wrap to a huge count instead of going negative. A failed ASSERT leaves this helper
        // but not the test that called it.
        ASSERT_GE(size, jetzt + kopf.size() + 2);
        std::ofstream(datei, std::ios::app)
            << kopf << std::string(size - jetzt - kopf.size() - 2, 'x') << "\r\n";
        ASSERT_EQ(fs::file_size(datei), size);
    }

    // A batch larger than what the connection's buffers take in (about 16 MB), so that an upload
    // to a server that stops reading is still running when the test acts.
    void bigChz() {
        // Call it after chz(), since it appends only an invoice section and no batch header. The
        // 16000 lines of about 1008 bytes come to roughly 16.1 MB, which stays under the default
        // size limit of 100 MB, so the upload starts instead of being refused.
        std::ofstream more(billing / "STAPEL.CHZ", std::ios::app);
        more << "[Rechnungen]\r\n";
        std::string zeile(1000, 'x');
        for (int i = 0; i < 16000; ++i)
            more << "R" << i << "=" << zeile << "\r\n";
    }

    // A logged-in session against the server: the login dialog is never needed.
    void session(const std::string& id) {
        // The id has to be among the "sessions" of the server's scenario for an upload to be
        // accepted. The contract list holds customer 123456 alone, which is why a batch of
        // customer 999999 is refused on sending, although a batch of customer 42 can still be
        // opened and shown.
        app.m_loginContext.m_sessionId = id;
        app.m_loginContext.m_loggedIn = true;
        app.SetContractList("123456=Praxis Muster");
    }
};

// Runs the dialog's event loop until it closed (or the time is up).
int run_dialog(CSendADDlg& dlg, std::function<void()> afterShow = {}, int timeoutMs = 15000) {
    // Queued before DoModal() starts, the callback runs once an event loop takes over, when the
    // batch is loaded and the buttons react. The dialog is the timer's context object, so Qt drops
    // the call if the dialog is destroyed first, as after a refusal on opening.
    if (afterShow)
        QTimer::singleShot(0, &dlg, afterShow);
    // Ends a dialog that hangs. 99 is neither Accepted (1) nor Rejected (0), so a test that
    // compares the result fails rather than waits for good. This works only while events are
    // processed; a call that blocks the thread also blocks this timer.
    QTimer::singleShot(timeoutMs, &dlg, [&] { dlg.done(99); });
    return dlg.DoModal();
}

// A widget of the dialog by its object name.
template <typename T> T* child(QWidget& dlg, const char* name) {
    // The search goes through all nested children and matches type and object name together, so a
    // control that changes its widget class is no longer found even if its name stays.
    T* w = dlg.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

} // namespace

// The expected texts follow from size / 1024 + 1 for the KB and size / 7500 + 30 for the seconds,
// cut down to quarter minutes. 750000 bytes give 130 s, shown as 2 min; 100000 bytes give 43 s,
// shown as 0 min 30 s. The last size, 6442450944 bytes, does not fit in 32 bits and gives 859023
// s, or 14317 min.
TEST(CSendADDlg, TransferTimeAndSizeTexts) {
    EXPECT_EQ(CSendADDlg::TransferZeitText(750000), "2 min (Größe: 733 KB)");
    EXPECT_EQ(CSendADDlg::DateiGroesseText(750000), "733 KB");
    EXPECT_EQ(CSendADDlg::TransferZeitText(100000), "0 min 30 s (Größe: 98 KB)");
    EXPECT_EQ(CSendADDlg::TransferZeitText(3LL << 31), "14317 min (Größe: 6291457 KB)");
}

// Covers an empty directory and one whose file has no known kind. Both end in a single message and
// a rejected dialog, and the code -1 in the text tells the second case from the first.
TEST(CSendADDlg, NothingToSendAndUnsupportedKindsCloseWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay;
        std::string expected;
    } cases[] = {
        {"empty", [](const fs::path&) {},
         je_ausgabe("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(Verzeichnis: ",
                    "Il n'existe aucun fichier de facturation prêt à l'envoi !\n(Répertoire : ")},
        {"unknown", [](const fs::path& d) { std::ofstream(d / "RZ0001.001") << "irgendwas"; },
         je_ausgabe("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(interner Code: -1; "
                    "Verzeichnis: ",
                    "Il n'existe aucun fichier de facturation prêt à l'envoi !\n(Code interne : -1; "
                    "Répertoire : ")},
    };
    // The loop variable has to be a reference: its address minus the start of the array is the
    // index of the case, which keeps the fixture names apart (send_refuse_0, send_refuse_1).
    for (const auto& c : cases) {
        SendFixture f(std::string("send_refuse_") + std::to_string(&c - cases));
        c.lay(f.billing);
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        EXPECT_EQ(run_dialog(dlg), QDialog::Rejected) << c.name;
        auto shown = prompts.texts();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        // The directory is known only once the fixture exists, so the table holds the text up to
        // "Verzeichnis: " and the path with its closing bracket is added here. The search word
        // goes through je_ausgabe as the texts do, so both follow the same choice of German or
        // French.
        if (c.expected.find(je_ausgabe("Verzeichnis", "Répertoire")) != std::string::npos)
            EXPECT_EQ(shown[0], c.expected + f.billing.string() + ")") << c.name;
        else
            EXPECT_EQ(shown[0], c.expected) << c.name;
        EXPECT_EQ(dlg.m_pSpool, nullptr);
    }
}

// A readable batch of this kind is loaded in full and only then refused as unsupported, while a
// faulty one fails during loading with a message about its content. Whether m_pSpool is set
// afterwards tells the two apart. In both situations the batch file stays where it was.
TEST(CSendADDlg, QvlBatchIsLoadedAndCheckedThenRefused) {
    // These checks are reached through a free function and do not belong to the fixture, so they
    // are emptied first; otherwise rules left by another test could change how this batch loads.
    GetZiffernChecks().Clear();
    // 128-byte records: header "000", a service record, the end record "990" with its currency
    // where the version belongs.
    auto satz = [](const char* art, const char* waehrung) {
        // The replacements keep the record at 128 characters only if the arguments have exactly
        // the replaced length: three for the record type, four for the currency, hence "EUR " with
        // a trailing space. A longer or shorter argument would shift the records that follow,
        // since they are joined without separators.
        std::string s(128, ' ');
        s.replace(0, 6, "123456");
        s.replace(12, 3, art);
        s.replace(29, 4, waehrung);
        return s;
    };
    // The faulty files are copies of the good one, taken once it is complete, and each differs in
    // one point. The first declares 2 invoices but holds 1, which are the two numbers in the
    // expected message; the second adds a record of type 390, which the message names as "0390".
    fixtures::qvl::Datei gut;
    gut.rechnungen.resize(1);
    gut.rechnungen[0].leistungen.resize(1);
    fixtures::qvl::Datei zuViele = gut;
    zuViele.deklRechnungen = 2;
    fixtures::qvl::Datei ohneLayout = gut;
    ohneLayout.rechnungen[0].zusatz = {{"390", "00001000"}};
    const std::string zugriff = "Fehler beim Zugriff auf ";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected; // the message, or its start up to the service line's text
        bool geladen;
    } cases[] = {
        {"valid", gut.bytes(),
         je_ausgabe("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!",
                    "Le répertoire des factures contient un fichier dont le type n'est pas soutenu."),
         true},
        {"no version", satz("000", "    ") + satz("100", "    ") + satz("990", "EUR "),
         zugriff + "{dir}:\nNicht unterstützte Dateiversion: EUR \nBitte wenden Sie sich", false},
        {"invoice count", zuViele.bytes(),
         zugriff + "{dir}:\nRechnungsanzahl falsch! (LOAD_ALL) In Datei gefunden: 1; in Zusammenfassung "
                   "deklariert: 2!\nBitte wenden Sie sich",
         false},
        {"record type without layout", ohneLayout.bytes(),
         zugriff + "{dir}:\n\"0390\"\nBitte wenden Sie sich", false},
    };
    for (const auto& c : cases) {
        SendFixture f(std::string("send_qvl_") + std::to_string(&c - cases));
        std::ofstream(f.billing / "M12345.001", std::ios::binary) << c.bytes;
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        EXPECT_EQ(run_dialog(dlg), QDialog::Rejected) << c.name;
        auto shown = prompts.texts();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        std::string expected = c.expected;
        // "{dir}" stands for the billing directory, which differs per case and is not known when
        // the table is built. Five is the length of the placeholder.
        if (auto p = expected.find("{dir}"); p != std::string::npos)
            expected.replace(p, 5, f.billing.string());
        // Compares just the start of the message, because in the loading errors the text about the
        // service line follows and is not part of these cases.
        EXPECT_EQ(shown[0].substr(0, expected.size()), expected) << c.name;
        if (c.geladen) {
            ASSERT_NE(dlg.m_pSpool, nullptr) << c.name;
            ASSERT_NE(dlg.m_pSpool->m_pDatei, nullptr);
            EXPECT_NE(dlg.m_pSpool->m_pDatei->GetRechnung(0), nullptr); // loaded before the refusal
        } else {
            EXPECT_EQ(dlg.m_pSpool, nullptr) << c.name;
        }
        EXPECT_TRUE(fs::exists(f.billing / "M12345.001")) << c.name;
    }
}

// The two batch files show that the work copy RZ0001.~RZ is made while loading, whether the batch
// then proves readable or not. The third case has no batch file at all: the control file alone
// sets the kind, lacks required keys and gets its answer written back into itself.
TEST(CSendADDlg, DdsBatchesAreLoadedThenRefused) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay;
        std::string expected;     // the start of the one message
        std::string steuerStatus; // [Rueckgabe] Status of tnvlabr.ini afterwards; empty: no control file
        std::string workCopy;     // made while loading; empty: none
    } cases[] = {
        {"interface 02",
         [](const fs::path& d) {
             fixtures::DdsDatei f;
             f.iface = "02";
             std::ofstream(d / "RZ0001.001", std::ios::binary) << f.bytes();
         },
         je_ausgabe("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!",
                    "Le répertoire des factures contient un fichier dont le type n'est pas soutenu."),
         "", "RZ0001.~RZ"},
        {"broken interface 02",
         [](const fs::path& d) {
             fixtures::DdsDatei f;
             f.iface = "02";
             // Leaves out one record of the first invoice, so that loading itself fails; the case
             // above differs only in having it and gets as far as the refusal of the kind.
             f.rechnungen[0].mit0200 = false;
             std::ofstream(d / "RZ0001.001", std::ios::binary) << f.bytes();
         },
         "Fehler beim Zugriff auf ", "", "RZ0001.~RZ"},
        {"control file with a key missing",
         [](const fs::path& d) {
             std::ofstream(d / "tnvlabr.ini") << "[Einstellungen]\r\nStapelnummer=1234\r\n";
         },
         "Fehler beim Zugriff auf ", "-943", ""},
    };
    for (const auto& c : cases) {
        SendFixture f(std::string("send_dds_") + std::to_string(&c - cases));
        c.lay(f.billing);
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        EXPECT_EQ(run_dialog(dlg), QDialog::Rejected) << c.name;
        auto shown = prompts.texts();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].substr(0, c.expected.size()), c.expected) << c.name << ": " << shown[0];
        if (!c.workCopy.empty()) {
            EXPECT_TRUE(fs::exists(f.billing / c.workCopy)) << c.name;
        }
        // The program that wrote the control file reads its answer from the section "Rueckgabe",
        // while the user sees the message box. The status is -943 for the incomplete file, and the
        // error text stored there has to appear word for word inside the message.
        if (!c.steuerStatus.empty()) {
            const fs::path steuer = f.billing / "tnvlabr.ini";
            EXPECT_EQ(platform::ini_get_string(steuer, "Rueckgabe", "Status", ""), c.steuerStatus) << c.name;
            const std::string error = platform::ini_get_string(steuer, "Rueckgabe", "Error", "");
            EXPECT_EQ(error, "Falsche oder fehlende Daten in Kontolldatei \"" + steuer.string() +
                                 "\" Section: [Einstellungen]");
            EXPECT_NE(shown[0].find(error), std::string::npos) << shown[0];
        }
    }
}

// A file of a delivery with a control file that is a FIFO or a directory: the opening names it in
// the delivery's error, and the control file is answered with -943 and that error.
TEST(CSendADDlg, DeliveryFileThatIsNoRegularFileIsAnsweredInTheControlFile) {
    // Counts the four combinations of two files and two kinds of obstacle, so that every run gets
    // a billing directory of its own, send_dds_file_0 to send_dds_file_3.
    int n = 0;
    for (const char* datei : {"RZ1234.001", "b.tif"})
        for (const bool verzeichnis : {false, true}) {
            SCOPED_TRACE(std::string(datei) + (verzeichnis ? " (directory)" : " (FIFO)"));
            SendFixture f("send_dds_file_" + std::to_string(n++));
            const fs::path& d = f.billing;
            // The control file first: without a batch file it is the oldest file that names the kind.
            std::ofstream(d / "tnvlabr.ini") << ddstest::kontrolldatei(
                {(d / "a.tif").string() + " [R000000001],1", (d / "b.tif").string() + " [R000000001],2",
                 (d / "c.pdf").string() + " [R000000002]"});
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // file times go by clock ticks
            std::ofstream(d / "RZ1234.001", std::ios::binary) << ddstest::batch03().bytes();
            std::ofstream(d / "a.tif") << std::string(300, 'a');
            std::ofstream(d / "b.tif") << "b";
            std::ofstream(d / "c.pdf") << "%PDF";
            const fs::path pfad = d / datei;
            // The delivery is first laid out complete and one file is then swapped. The regular
            // file has to go before that, as neither a directory nor a FIFO can be created under a
            // name already in use.
            fs::remove(pfad);
            // Lives outside the branch so that the FIFO is still there while the dialog runs; the
            // optional stays empty in the directory case. Opening a FIFO for reading normally
            // blocks until a writer comes, and that would happen inside the opening sequence,
            // where the time limit of run_dialog cannot fire.
            std::optional<fixtures::Fifo> fifo;
            if (verzeichnis)
                fs::create_directory(pfad);
            else
                ASSERT_TRUE(fifo.emplace(pfad).ok());
            platform::ScriptedPrompts prompts;
            CSendADDlg dlg(true, d.string(), 1);
            EXPECT_EQ(run_dialog(dlg), QDialog::Rejected);
            const auto shown = prompts.texts();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_TRUE(shown[0].starts_with("Fehler beim Zugriff auf ")) << shown[0];
            EXPECT_NE(shown[0].find("Dateizugriffsfehler ["), std::string::npos) << shown[0];
            EXPECT_NE(shown[0].find(pfad.string()), std::string::npos) << shown[0];
            const fs::path steuer = d / "tnvlabr.ini";
            EXPECT_EQ(platform::ini_get_string(steuer, "Rueckgabe", "Status", ""), "-943");
            // The path is looked for in the stored error as well as in the message, so both the
            // delivering program and the user learn which of the files could not be read.
            EXPECT_NE(platform::ini_get_string(steuer, "Rueckgabe", "Error", "").find(pfad.string()),
                      std::string::npos);
        }
}

// Checks that the reductions from the settings reach the total before the batch is refused, and
// that an invoice without its closing record fails while loading. The label of the last send and
// the details button are already set up in both cases.
TEST(CSendADDlg, PadBatchIsLoadedWithTheReductionsOfItsSettingsThenRefused) {
    fixtures::pad::Datei gut;
    gut.kunde = "123456";
    gut.rechnungen.resize(1);
    gut.rechnungen[0].kennz6a = 1; // asks for the 6a reduction
    gut.rechnungen[0].leistungen.resize(1);
    fixtures::pad::Datei offen = gut;
    offen.rechnungen[0].mit0900 = false;
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
        bool geladen;
    } cases[] = {
        {"valid", gut.bytes(),
         je_ausgabe("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!",
                    "Le répertoire des factures contient un fichier dont le type n'est pas soutenu."),
         true},
        {"invoice not closed", offen.bytes(),
         "Fehler beim Zugriff auf {dir}:\nRechnungsdatensatz (Satzart 200) fehlt!\nBitte wenden Sie sich",
         false},
    };
    for (const auto& c : cases) {
        SendFixture f(std::string("send_pad_") + std::to_string(&c - cases));
        f.session("s1");
        EXPECT_TRUE(f.app.WriteProfileString("PAD", "Ostabschlag", "20060101=10"));
        // The key starts with the customer number, so it has to match the kunde of the batch
        // above; the 25 % then show up in the job as m_prozent6a.
        EXPECT_TRUE(f.app.WriteProfileString("PAD", "123456:StatMind", "25"));
        std::ofstream(f.billing / "PV123456.DAT", std::ios::binary) << c.bytes;
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        EXPECT_EQ(run_dialog(dlg), QDialog::Rejected) << c.name;
        auto shown = prompts.texts();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        std::string expected = c.expected;
        if (auto p = expected.find("{dir}"); p != std::string::npos)
            expected.replace(p, 5, f.billing.string());
        EXPECT_EQ(shown[0].substr(0, expected.size()), expected) << c.name;
        EXPECT_EQ(dlg.m_labelLetzte, je_ausgabe("Bisher versendete Dateien:", "fichiers transmis :"))
            << c.name;
        // isHidden() reports whether the button itself was hidden. isVisible() would be false for
        // every control of a dialog that is not on screen, whatever the opening sequence decided.
        EXPECT_FALSE(child<QPushButton>(dlg, "details")->isHidden()) << c.name;
        if (c.geladen) {
            auto* job = dynamic_cast<CPADSpool*>(dlg.m_pSpool.get());
            ASSERT_NE(job, nullptr) << c.name;
            EXPECT_EQ(job->m_prozent6a, 25.0);
            // The job points to the dialog's table and holds no copy, so the table has to be
            // filled and alive whenever the job works out its total.
            EXPECT_EQ(job->m_pOstTabelle, &dlg.m_ostTabelle);
            // The reductions are applied one after the other and not added up: 10000 less 25 % is
            // 7500, and less 10 % of that is 6750. A single reduction of 35 % would give 6500.
            EXPECT_EQ(job->m_gesamtbetrag, 6750); // 25 % after 6a, then 10 % Ost
            EXPECT_EQ(
                job->GetRechnungsDetails(),
                "Bei der Ermittlung des Gesamtbetrages wurden\nfolgende Minderungen berücksichtigt:\n\n- "
                "25%-ige Minderung nach 6a, Abs.1 GOÄ bei 1 Rechnung\n- Ostminderung");
        } else {
            EXPECT_EQ(dlg.m_pSpool, nullptr) << c.name;
        }
        EXPECT_TRUE(fs::exists(f.billing / "PV123456.DAT")) << c.name;
    }
}

// Calls the opening step without an event loop, since the texts are complete when OnInitDialog()
// returns. Customer 42 checks that the number is filled up to six digits, 000042.
TEST(CSendADDlg, ShowsTheChzBatch) {
    SendFixture f("send_show");
    f.chz(42, 17);
    f.padChz(5000);
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "BetragErgText", "inkl. MwSt"));
    f.session("s1");
    CSendADDlg dlg(true, f.billing.string(), 1);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.m_labelTeilnehmer, je_ausgabe("Teilnehmernummer / Stapel:", "Client / pile:"));
    EXPECT_EQ(dlg.m_teilnehmer, "000042 / 17");
    // The text from BetragErgText is put in brackets after the amount and four spaces. Without
    // that setting the four spaces stay, which is why the CHA test expects "61,50 CHF    ".
    EXPECT_EQ(dlg.m_betrag, "1.234,56 CHF    (inkl. MwSt)");
    EXPECT_EQ(dlg.m_rechnungen, "3");
    EXPECT_EQ(dlg.m_datum, "17.12.2026");
    EXPECT_EQ(dlg.m_letzteStapelNr, ""); // nothing sent before
    // 5000 bytes: 5000 / 1024 + 1 KB; 5000 / 7500 + 30 = 30 s, shown as its quarter minutes.
    EXPECT_EQ(dlg.m_dateiGroesse, "5 KB");
    EXPECT_EQ(dlg.m_transferZeit, "0 min 30 s (Größe: 5 KB)");
    EXPECT_EQ(child<QLabel>(dlg, "dateiGroesse")->text(), "5 KB");
    EXPECT_EQ(child<QLabel>(dlg, "rechnungen")->text(), "3");
}

TEST(CSendADDlg, ChzBatchHasNoContentListAndNeedsNoAttachments) {
    SendFixture f("send_liste_chz");
    f.chz(42, 17);
    f.padChz(5000);
    f.session("s1");
    CSendADDlg dlg(true, f.billing.string(), 1);
    ASSERT_TRUE(dlg.OnInitDialog());
    // The button is hidden and also has no text, because this kind has no list to show. The
    // attachment check still has to return true, or the sending of such a batch would be held up
    // by decisions nobody can make.
    EXPECT_TRUE(child<QPushButton>(dlg, "liste")->isHidden());
    EXPECT_EQ(child<QPushButton>(dlg, "liste")->text(), "");
    EXPECT_TRUE(dlg.CheckAttachmentsComplete());
}

// The batch lacks its customer number, so loading fails and the cause is named in the message.
// This test compares the whole text, including the telephone number, which comes from the setting
// ServicelineTel written below.
TEST(CSendADDlg, BatchThatCannotBeReadNamesTheDirectoryAndTheServiceline) {
    SendFixture f("send_unreadable");
    std::ofstream(f.billing / "STAPEL.CHZ") << "[Allgemein]\r\nStapelNr=1\r\nDatum=17.12.2026\r\n";
    EXPECT_TRUE(f.app.WriteProfileString("General", "ServicelineTel", "044 000 11 22"));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    EXPECT_EQ(run_dialog(dlg), QDialog::Rejected);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text, "Fehler beim Zugriff auf " + f.billing.string() +
                                           ":\nFehler in Abrechnungsdatei: Pflichtfeld KuNr fehlt!\nBitte "
                                           "wenden Sie sich an die tarnovel-Serviceline\nunter der "
                                           "Telefonnummer 044 000 11 22.");
    EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::error);
    EXPECT_EQ(dlg.m_pSpool, nullptr);
}

// Without a call of session() the opening sequence has to ask for a login, and the runner below
// answers in place of the login dialog. A cancelled login closes without a word; a refused one
// gives an error, with the hint about the password only after three failures.
TEST(CSendADDlg, FailedLoginOnOpeningSaysWhyAndCloses) {
    struct Case {
        const char* name;
        bool threeFailures;
        bool cancelled;
        const char* message; // null: nothing to say, the user cancelled
    } cases[] = {
        {"three failures", true, false,
         je_ausgabe("Die Anmeldung war nicht erfolgreich!\n\nFalls Sie Ihr Kennwort vergessen haben,\nwenden "
                    "Sie sich bitte an die tarnovel-Serviceline.",
                    "La connexion n'a pas pu être établie !\n\nSi vous avez oublié votre mot de passe, "
                    "veuillez vous adresser à la ligne d'assistance tarnovel.")},
        {"refused", false, false,
         je_ausgabe("Die Anmeldung war nicht erfolgreich!", "La connexion n'a pas pu être établie !")},
        {"cancelled", false, true, nullptr},
    };
    for (const auto& c : cases) {
        SendFixture f(std::string("send_login_") + std::to_string(&c - cases));
        f.chz();
        int logins = 0;
        // The return value says whether the user cancelled, and the three failures are passed
        // through the context. In the "refused" case neither is set, and the context still is not
        // logged in. The counter shows that the dialog asks once and does not repeat the login.
        f.app.SetLoginDialogRunner([&](CLoginContext& ctx) {
            ++logins;
            ctx.m_threeFailures = c.threeFailures;
            return c.cancelled;
        });
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        EXPECT_EQ(run_dialog(dlg), QDialog::Rejected) << c.name;
        EXPECT_EQ(logins, 1) << c.name;
        if (c.message) {
            ASSERT_EQ(prompts.shown().size(), 1u) << c.name;
            EXPECT_EQ(prompts.shown()[0].text, c.message) << c.name;
            EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::error) << c.name;
        } else {
            EXPECT_TRUE(prompts.shown().empty()) << c.name;
        }
        EXPECT_TRUE(fs::exists(f.billing / "STAPEL.CHZ")) << c.name;
    }
}

TEST(CSendADDlg, CancelBeforeSendingRemovesTheChaArchiveAndKeepsTheInvoices) {
    SendFixture f("send_cha_cancel");
    for (int i = 1; i <= 2; ++i) {
        fixtures::ChaInvoice inv;
        inv.amountDue = std::to_string(i) + "0.50";
        std::ofstream(f.billing / ("r" + std::to_string(i) + ".xml")) << inv.xml();
    }
    f.session("s");
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    std::string archiv;
    // The archive is packed during opening and removed on closing, so its name and its existence
    // can be checked only from inside the running dialog.
    EXPECT_EQ(run_dialog(dlg,
                         [&] {
                             archiv = *dlg.m_pSpool->m_pDatei->GetVersandName();
                             EXPECT_TRUE(fs::exists(archiv));
                             child<QPushButton>(dlg, "abbrechen")->click();
                         }),
              QDialog::Rejected);
    // Proves that the callback ran. With an empty name the check below would pass for no reason,
    // since no file exists under an empty path.
    ASSERT_FALSE(archiv.empty());
    EXPECT_FALSE(fs::exists(archiv));
    EXPECT_TRUE(fs::exists(f.billing / "r1.xml"));
    EXPECT_TRUE(fs::exists(f.billing / "r2.xml"));
    EXPECT_TRUE(prompts.shown().empty());
}

TEST(CSendADDlg, EnterNeverCancels) {
    SendFixture f("send_enter");
    f.chz();
    f.session("s");
    // The limit counts bytes, so even the small batch of under 100 bytes exceeds 10. That gives a
    // refusal that needs no server and leaves the dialog open, and the number of messages then
    // shows how often "Versenden" was triggered.
    EXPECT_TRUE(f.app.WriteProfileString("AbrechnungsVersand", "MaxDateiGroesse", "10"));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    auto* versenden = child<QPushButton>(dlg, "versenden");
    auto* abbrechen = child<QPushButton>(dlg, "abbrechen");
    versenden->click();
    ASSERT_EQ(prompts.shown().size(), 1u); // too big
    // Disabling "Versenden" moved the focus to "Abbrechen"; Enter there is the default button's,
    // which is "Versenden" again: the refusal repeats, the dialog stays.
    QTest::keyClick(abbrechen, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(prompts.shown().size(), 2u);
    // While "Versenden" is disabled (an upload runs) Enter does nothing at all.
    versenden->setEnabled(false);
    // Return is sent to the focused button and Enter of the number pad to the dialog itself,
    // because Qt treats them as two keys and both can trigger a default button.
    QTest::keyClick(abbrechen, Qt::Key_Return);
    QTest::keyClick(&dlg, Qt::Key_Enter);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(prompts.shown().size(), 2u);
    EXPECT_TRUE(fs::exists(f.billing / "STAPEL.CHZ"));
}

TEST(CSendADDlg, FixedSizeWithValuesInOneColumnAndAStatusLineThatWraps) {
    SendFixture f("send_layout");
    f.chz(42, 17);
    f.session("s");
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    // Layout changes are posted as events. Without handling them here, the sizes and positions
    // read below could be those from before the layout ran.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    const QSize vorher = dlg.size();
    // The compared labels sit in different group boxes, so their own x() values have different
    // origins. Mapping them to the dialog makes them comparable.
    auto links = [&](const char* name) { return child<QLabel>(dlg, name)->mapTo(&dlg, QPoint(0, 0)).x(); };
    // "Anzahl der Rechnungen:" and "Letzte Stapelnummer:" differ in width; their values do not.
    EXPECT_EQ(links("rechnungen"), links("letzteStapelNr"));
    EXPECT_EQ(links("teilnehmer"), links("versendet"));

    std::string lang;
    // Twelve copies make a text far too long for one line. The dialog has to keep its width and
    // the label has to grow in height, as a failed send can deliver such a text.
    for (int i = 0; i < 12; ++i)
        lang += "Beim Versenden ist ein Fehler aufgetreten, die Verbindung wurde getrennt. ";
    dlg.OnStatusText(lang);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.width(), vorher.width());
    auto* status = child<QLabel>(dlg, "status");
    EXPECT_EQ(status->text().toStdString(), lang);
    EXPECT_LE(status->width(), dlg.width());
    EXPECT_GE(status->height(), status->heightForWidth(status->width())); // every wrapped line shows
}

// Adds the TLS server to the tests. The returned server has to be kept by the test for as long as
// the dialog may talk to it, and the dialog's URLs are taken from it, so it is started before the
// settings are written.
class SendOverTheWire : public ::testing::Test {
protected:
    // The environment variable names the CA file of the server's certificates and holds for the
    // whole process, so TearDown removes it again and later tests do not see it.
    void SetUp() override {
        certs = testserver::FakeServer::certificates(fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "send_certs");
        ::setenv("TRNVL_TEST_CA_FILE", testserver::FakeServer::caFile(certs).c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TRNVL_TEST_CA_FILE"); }

    // The scenario is JSON: "sessions" lists the ids the server takes as logged in, and
    // "endpoints" changes the behaviour of single paths, such as a delay, a status or a stall.
    // Directories are kept apart by the name, while the certificates are shared.
    std::unique_ptr<testserver::FakeServer> server(const std::string& name,
                                                   const std::string& scenario = "{}") {
        testserver::Options o;
        o.dir = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / (name + "_server");
        o.certDir = certs;
        o.tls = testserver::Tls::trusted;
        o.scenario = scenario;
        return std::make_unique<testserver::FakeServer>(o);
    }

    // A CHZ batch 18 of customer 123456, logged in, sent to a server whose keep-alive answers
    // after `aliveDelay` seconds.
    std::unique_ptr<testserver::FakeServer> slowAliveServer(SendFixture& f, const std::string& name,
                                                            int aliveDelay) {
        // The delay is put in as a number between two pieces of JSON, and the three closing braces
        // end the endpoint, the endpoints and the whole object.
        auto srv = server(name, R"({"sessions": ["s"], "endpoints": {"/alive": {"delay": )" +
                                    std::to_string(aliveDelay) + "}}}");
        f.chz(123456, 18);
        f.session("s");
        EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
        EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "AliveURL", srv->httpsUrl("/alive")));
        return srv;
    }

    fs::path certs;
};

TEST_F(SendOverTheWire, ChzBatchIsUploadedBookedAndMarked) {
    SendFixture f("send_chz");
    auto srv = server("send_chz", R"({"sessions": ["sess-1"]})");
    f.chz(123456, 17);
    f.session("sess-1");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "AliveURL", srv->httpsUrl("/alive")));
    // Read before the run, because a sent batch is gone afterwards. Its size is then compared with
    // the length of the request body, which shows that the file goes out without additions.
    std::string batch = platform::read_file(f.billing / "STAPEL.CHZ");

    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    std::string nextPage;
    // Takes the place of the desktop's browser, so the test opens no window and learns the
    // address. Returning true means the page was opened; false would bring up a further message.
    dlg.m_openNextPage = [&](const std::string& url) {
        nextPage = url;
        return true;
    };
    run_dialog(dlg, [&] { child<QPushButton>(dlg, "versenden")->click(); });

    // The element [0] is touched only if the expectation fails, as the macro evaluates what
    // follows it just in that case, and then the list is not empty.
    EXPECT_TRUE(prompts.texts().empty()) << prompts.texts()[0];
    auto log = srv->requests();
    ASSERT_FALSE(log.empty());
    const auto& up = log.back();
    EXPECT_EQ(up.path, "/upload");
    EXPECT_EQ(up.upload, "booked");
    // A batch with a customer number sends it as vertnr, with -1 in place of the party's EAN, and
    // its real batch number. The CHA test shows the reverse: the EAN is set and stpnr is -1.
    EXPECT_NE(up.query.find("vertnr=123456&ean_party=-1&stpnr=17&typ=CZ&session-id=sess-1&nichtbuchen=0"),
              std::string::npos)
        << up.query;
    EXPECT_EQ(up.bodyLen, static_cast<std::int64_t>(batch.size()));
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel"), "17");
    // The time of the send differs with each run, so just the length of the stored value is
    // checked.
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
        EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
        EXPECT_TRUE(f.app.WriteProfileString("AbrechnungsVersand", "MaxDateiGroesse", "10"));
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        ASSERT_TRUE(dlg.OnInitDialog());
        // Pressed without a running event loop: the size check answers within the click itself, so
        // the message is there on the next line. The foreign customer below closes the dialog and
        // is therefore run through run_dialog.
        child<QPushButton>(dlg, "versenden")->click();
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_NE(prompts.shown()[0].text.find(je_ausgabe("ist zu groß für die Übertragung an tarnovel.",
                                                          "est trop gros pour être transmis à tarnovel.")),
                  std::string::npos);
        EXPECT_TRUE(child<QPushButton>(dlg, "versenden")->isEnabled()); // stays open for another try
        // The server's log has to be empty, so the refusal is made on the client and not a byte of
        // the batch leaves the machine.
        EXPECT_TRUE(srv->requests().empty());
    }
    {
        SendFixture f("send_foreign");
        auto srv = server("send_foreign", R"({"sessions": ["s"]})");
        f.chz(999999);
        f.session("s");
        EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        run_dialog(dlg, [&] { child<QPushButton>(dlg, "versenden")->click(); });
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].text,
                  je_ausgabe("Diese Datei kann unter diesem\nBenutzernamen nicht versendet werden!",
                             "Ce fichier ne peut pas être envoyé\nsous ce nom d'utilisateur !"));
        EXPECT_TRUE(srv->requests().empty());
        EXPECT_TRUE(fs::exists(f.billing / "STAPEL.CHZ"));
    }
}

// Goes through the ways an upload can end without the server's confirmation. What they share is
// checked after each run: one message, no stored batch number, and an unchanged batch file that
// can be sent again.
TEST_F(SendOverTheWire, FailedUploadsBookNothingAndKeepTheBatch) {
    ::setenv("TRNVL_TEST_LOW_SPEED_TIME_S", "1", 1);
    struct Case {
        const char* name;
        const char* scenario;
        const char* message;
        bool cha = false;
    } cases[] = {
        {"session end", R"({"sessions": []})",
         je_ausgabe("Die Sitzung ist wegen Zeitüberschreitung abgelaufen!",
                    "Votre session a expiré automatiquement, car aucune activité n’a été détectée!")},
        {"HTTP 500", R"({"sessions": ["s"], "endpoints": {"/upload": {"status": 500, "body": "kaputt"}}})",
         je_ausgabe("Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\nEs ist der HTTP-Fehler "
                    "500 aufgetreten!",
                    "Une erreur s’est produite à l’envoi du fichier de facturation:\nL'erreur http 500 est "
                    "apparue ! ")},
        {"no marker", R"({"sessions": ["s"], "upload_answer": "alles gut"})",
         je_ausgabe("Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\nalles gut",
                    "Une erreur s’est produite à l’envoi du fichier de facturation:\nalles gut")},
        // A server that takes the batch and then goes without a word: the batch is in doubt, not booked.
        {"closes without an answer",
         R"({"sessions": ["s"], "endpoints": {"/upload": {"drop": "before_answer"}}})",
         je_ausgabe("Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n",
                    "Une erreur s’est produite à l’envoi du fichier de facturation:\n")},
        // Closing after the refusal neither answers nor cleans up: the archive stays for the next try.
        {"CHA, HTTP 500",
         R"({"sessions": ["s"], "endpoints": {"/upload": {"status": 500, "body": "kaputt"}}})",
         je_ausgabe("Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\nEs ist der HTTP-Fehler "
                    "500 aufgetreten!",
                    "Une erreur s’est produite à l’envoi du fichier de facturation:\nL'erreur http 500 est "
                    "apparue ! "),
         true},
    };
    for (const auto& c : cases) {
        std::string name = std::string("send_fail_") + std::to_string(&c - cases);
        SendFixture f(name);
        auto srv = server(name, c.scenario);
        const fs::path datei = f.billing / (c.cha ? "r1.xml" : "STAPEL.CHZ");
        if (c.cha)
            std::ofstream(datei) << fixtures::ChaInvoice().xml();
        else
            f.chz();
        f.session("s");
        EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
        std::string batch = platform::read_file(datei);
        platform::ScriptedPrompts prompts;
        CSendADDlg dlg(true, f.billing.string(), 1);
        std::string archiv;
        EXPECT_EQ(run_dialog(dlg,
                             [&] {
                                 if (c.cha)
                                     archiv = *dlg.m_pSpool->m_pDatei->GetVersandName();
                                 // The archive's name is noted before the click, since the send
                                 // may close the dialog, and the check after the run needs the
                                 // path.
                                 child<QPushButton>(dlg, "versenden")->click();
                             }),
                  QDialog::Rejected)
            << c.name;
        ASSERT_EQ(prompts.shown().size(), 1u) << c.name;
        // rfind with position 0 matches only at the very start. The table can thus leave out the
        // end of a message, such as the transport error that follows when the server closes
        // without an answer.
        EXPECT_EQ(prompts.shown()[0].text.rfind(c.message, 0), 0u)
            << c.name << ": " << prompts.shown()[0].text;
        // The default "none" tells a value that was never written from one written as empty. A
        // failed send must not leave either.
        EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel", "none"), "none")
            << c.name;
        EXPECT_EQ(platform::read_file(datei), batch) << c.name;
        if (c.cha) {
            EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "7601000000001:last_stapel", "none"),
                      "none");
            ASSERT_FALSE(archiv.empty());
            EXPECT_TRUE(fs::exists(archiv)) << archiv;
            EXPECT_EQ(fs::path(archiv).parent_path().filename(), "Tmp");
        }
    }
    ::unsetenv("TRNVL_TEST_LOW_SPEED_TIME_S");
}

TEST_F(SendOverTheWire, CancelDuringTheUploadLeavesTheBatchUnbooked) {
    SendFixture f("send_cancel");
    // The server stops reading early; the batch is larger than what the connection's buffers take
    // in, so the cancel comes before the last byte was handed over.
    auto srv =
        server("send_cancel", R"({"sessions": ["s"], "endpoints": {"/upload": )"
                              R"({"stall": "request_body", "after_bytes": 65536, "stall_seconds": 20}}})");
    f.chz();
    f.bigChz();
    f.session("s");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    run_dialog(dlg, [&] {
        child<QPushButton>(dlg, "versenden")->click();
        // By 400 ms the server has stopped reading after 65536 bytes and the rest of the 16 MB
        // cannot be handed over, so the cancel meets a running upload. The stall of 20 seconds is
        // longer than the dialog's time limit of 15, so waiting for the server would not pass as a
        // cancel.
        QTimer::singleShot(400, &dlg, [&] {
            EXPECT_TRUE(dlg.m_sending);
            child<QPushButton>(dlg, "abbrechen")->click();
        });
    });
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(
        prompts.shown()[0].text,
        je_ausgabe(
            "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\nDer Versand wurde "
            "abgebrochen!",
            "Une erreur s’est produite à l’envoi du fichier de facturation:\nL'envoi a été abandonné."));
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel", "none"), "none");
    EXPECT_TRUE(fs::exists(f.billing / "STAPEL.CHZ"));
    for (const auto& r : srv->requests())
        EXPECT_NE(r.upload, "booked");
}

// From the portal, "Versenden" asks the server whether the session lives before it sends; a slow
// answer keeps the dialog painting and the program taking events, and the send goes on after it.
TEST_F(SendOverTheWire, SlowSessionCheckDoesNotStopTheWindow) {
    SendFixture f("send_slow_alive");
    auto srv = slowAliveServer(f, "send_slow_alive", 2);
    platform::ScriptedPrompts prompts;
    // The first argument false stands for the start from the portal, which makes "Versenden" check
    // the session first. The tests that pass true upload without that check.
    CSendADDlg dlg(false, f.billing.string(), 1);
    dlg.m_openNextPage = [](const std::string&) { return true; };
    QElapsedTimer uhr;
    // The starting values are ones the expectations below reject, so the test fails if the
    // callback never runs: -1 for the time and the bar, true for the upload, false for the cancel
    // button.
    qint64 tickDuringCheck = -1;
    bool uploadedDuringCheck = true;
    QString statusDuringCheck;
    int progressMaxDuringCheck = -1;
    bool cancelOpenDuringCheck = false;
    run_dialog(dlg, [&] {
        uhr.start();
        child<QPushButton>(dlg, "versenden")->click();
        QTimer::singleShot(300, &dlg, [&] {
            tickDuringCheck = uhr.elapsed();
            statusDuringCheck = child<QLabel>(dlg, "status")->text();
            progressMaxDuringCheck = child<QProgressBar>(dlg, "progress")->maximum();
            cancelOpenDuringCheck = child<QPushButton>(dlg, "abbrechen")->isEnabled();
            uploadedDuringCheck = false;
            for (const auto& r : srv->requests())
                uploadedDuringCheck = uploadedDuringCheck || r.path == "/upload";
            child<QPushButton>(dlg, "versenden")->click(); // pressed again meanwhile: one check, one send
        });
    });
    EXPECT_GE(tickDuringCheck, 0);
    // The timer is set for 300 ms and the server answers after 2 seconds. If the request blocked
    // the event loop, the timer could fire only after about 2000 ms, well above the limit of 1500.
    EXPECT_LT(tickDuringCheck, 1500) << "the event loop stood still during the session check";
    EXPECT_FALSE(uploadedDuringCheck) << "sent before the server said the session lives";
    // The user sees what the dialog waits for: the text, a busy bar, "Abbrechen" open.
    EXPECT_EQ(statusDuringCheck.toStdString(), je_ausgabe("Die Verbindung zum Server wird geprüft...",
                                                          "Vérification de la connexion au serveur..."));
    // A progress bar whose minimum and maximum are both 0 is shown by Qt as busy, without a
    // percentage.
    EXPECT_EQ(progressMaxDuringCheck, 0) << "the bar does not show that the dialog is busy";
    EXPECT_TRUE(cancelOpenDuringCheck);
    EXPECT_TRUE(prompts.texts().empty()) << prompts.texts()[0];
    int alive = 0, booked = 0;
    for (const auto& r : srv->requests()) {
        alive += r.path == "/alive";
        booked += r.upload == "booked";
    }
    // Exactly one request of each kind shows that the second press during the check neither
    // started another check nor queued another send.
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(booked, 1);
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel"), "18");
}

TEST_F(SendOverTheWire, AbbrechenDuringTheSessionCheckSendsNothing) {
    SendFixture f("send_cancel_alive");
    // The answer takes 20 seconds, so a dialog that closes within 5 cannot have waited for it. The
    // time is measured after run_dialog has returned and thus includes the closing.
    auto srv = slowAliveServer(f, "send_cancel_alive", 20);
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(false, f.billing.string(), 1);
    dlg.m_openNextPage = [](const std::string&) { return true; };
    QElapsedTimer uhr;
    run_dialog(dlg, [&] {
        uhr.start();
        child<QPushButton>(dlg, "versenden")->click();
        QTimer::singleShot(500, &dlg,
                           [&] { QTest::mouseClick(child<QPushButton>(dlg, "abbrechen"), Qt::LeftButton); });
    });
    EXPECT_LT(uhr.elapsed(), 5000) << "\"Abbrechen\" waited for the server's answer";
    for (const auto& r : srv->requests())
        EXPECT_NE(r.path, "/upload") << "sent after \"Abbrechen\"";
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel"), "");
    EXPECT_TRUE(std::filesystem::exists(f.billing / "STAPEL.CHZ")) << "the batch did not stay as it was";
}

TEST_F(SendOverTheWire, SessionThatEndsDuringTheUploadCancelsIt) {
    SendFixture f("send_alive");
    auto srv =
        server("send_alive", R"({"sessions": ["s"], "endpoints": {"/upload": )"
                             R"({"stall": "request_body", "after_bytes": 65536, "stall_seconds": 20}}})");
    f.chz();
    f.bigChz();
    f.session("s");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "AliveURL", srv->httpsUrl("/alive")));
    // A short interval lets the keep-alive run while the upload hangs. With the batch stalled for
    // 20 seconds, a result within 10 can come only from the keep-alive, as the limit of run_dialog
    // is 15.
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "AliveTimeout", "1000"));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    QElapsedTimer uhr;
    uhr.start();
    int ergebnis = run_dialog(dlg, [&] {
        child<QPushButton>(dlg, "versenden")->click();
        QTimer::singleShot(300, &dlg, [&] {
            EXPECT_TRUE(dlg.m_sending);
            // The server ends the session while the upload hangs.
            srv->setScenario(R"({"sessions": ["s"], "endpoints": {"/alive": {"body": "0"}, "/upload": )"
                             R"({"stall": "request_body", "after_bytes": 65536, "stall_seconds": 20}}})");
        });
    });
    EXPECT_EQ(ergebnis, QDialog::Rejected);
    EXPECT_LT(uhr.elapsed(), 10000); // closed by the keep-alive, not by the stalled server
    auto shown = prompts.texts();
    ASSERT_FALSE(shown.empty());
    // The end of the session has to be the first message the user sees. The cancelled upload may
    // add its own after it, so the number of messages is left open.
    EXPECT_EQ(shown[0], "Ihre Sitzung ist wegen Zeitüberschreitung abgelaufen!");
    EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::information);
    bool gefragt = false;
    for (const auto& r : srv->requests()) {
        EXPECT_NE(r.upload, "booked");
        // count() comes first because at() throws if the form has no such field, and the log also
        // holds requests without it.
        gefragt = gefragt || (r.path == "/alive" && r.form.count("CurrentSessionId") &&
                              r.form.at("CurrentSessionId") == "s");
    }
    EXPECT_TRUE(gefragt);
    EXPECT_TRUE(f.app.GetSessionId().empty());
    EXPECT_TRUE(fs::exists(f.billing / "STAPEL.CHZ"));
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel", "none"), "none");
}

// Once the server has booked the batch, a failure to open the next page must not look like a
// failed send, or the user would send it twice. The message is therefore an information that names
// the address, and the batch number is stored as usual.
TEST_F(SendOverTheWire, SentBatchWhoseNextPageCannotBeOpenedIsReportedSent) {
    SendFixture f("send_no_browser");
    auto srv = server("send_no_browser", R"({"sessions": ["s"]})");
    f.chz();
    f.session("s");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    dlg.m_openNextPage = [](const std::string&) { return false; }; // no browser on this desktop
    run_dialog(dlg, [&] { child<QPushButton>(dlg, "versenden")->click(); });
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text,
              je_ausgabe("Die Abrechnung wurde versendet.\nDie Folgeseite konnte nicht geöffnet werden:\n",
                         "La facturation a été envoyée.\nLa page suivante n’a pas pu être ouverte:\n") +
                  srv->httpsUrl("/next"));
    EXPECT_EQ(prompts.shown()[0].icon, PromptIcon::information);
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel"), "17");
}

TEST_F(SendOverTheWire, ChaFolderIsPackedUploadedAndFiledAsSent) {
    SendFixture f("send_cha");
    auto srv = server("send_cha", R"({"sessions": ["s"]})");
    for (int i = 1; i <= 3; ++i) {
        fixtures::ChaInvoice inv;
        // The amounts are 10.50, 20.50 and 30.50, which add up to the 61,50 CHF expected below.
        inv.amountDue = std::to_string(i) + "0.50";
        std::ofstream(f.billing / ("r" + std::to_string(i) + ".xml")) << inv.xml();
    }
    f.session("s");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    dlg.m_openNextPage = [](const std::string&) { return true; };
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.m_labelTeilnehmer, je_ausgabe("Teilnehmer:", "Client :"));
    EXPECT_EQ(dlg.m_teilnehmer, "Praxis am See");
    EXPECT_EQ(dlg.m_betrag, "61,50 CHF    ");
    EXPECT_EQ(dlg.m_labelLetzte, je_ausgabe("Bisher versendete Dateien:", "fichiers transmis :"));
    std::string archiv = *dlg.m_pSpool->m_pDatei->GetVersandName();
    // Taken before the send, since the archive is deleted after it. The upload has to have this
    // length and not that of the three invoices.
    std::int64_t archivGroesse = static_cast<std::int64_t>(fs::file_size(archiv));
    run_dialog(dlg, [&] { child<QPushButton>(dlg, "versenden")->click(); });

    EXPECT_TRUE(prompts.shown().empty());
    auto log = srv->requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().upload, "booked");
    EXPECT_NE(log.back().query.find("ean_party=7601000000001&stpnr=-1&typ=CA&session-id=s"),
              std::string::npos)
        << log.back().query;
    EXPECT_EQ(log.back().bodyLen, archivGroesse);
    // These batches have no number of their own, so the value stored under the party's EAN counts
    // the files sent, matching the label "Bisher versendete Dateien:". After the first send it is
    // 1.
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "7601000000001:last_stapel"), "1");
    EXPECT_FALSE(fs::exists(archiv)); // the archive is cleaned up after the send
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(fs::exists(f.billing / ("r" + std::to_string(i) + ".xml")));
}

TEST_F(SendOverTheWire, TwoBatchesAreSentOneAtATimeOldestFirst) {
    SendFixture f("send_two");
    auto srv = server("send_two", R"({"sessions": ["s"]})");
    f.chz(123456, 5);
    // Renaming keeps the file's time, so B_ALT stays the older one although it comes second in the
    // alphabet. Sending by name instead of age would pick A_NEU and store batch 6. The pause
    // afterwards makes sure that the two times differ.
    fs::rename(f.billing / "STAPEL.CHZ", f.billing / "B_ALT.CHZ");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.chz(123456, 6);
    fs::rename(f.billing / "STAPEL.CHZ", f.billing / "A_NEU.CHZ");
    f.session("s");
    EXPECT_TRUE(f.app.WriteProfileString("Abrechnungsversand", "URL", srv->httpsUrl("/upload")));
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    dlg.m_openNextPage = [](const std::string&) { return true; };
    run_dialog(dlg, [&] { child<QPushButton>(dlg, "versenden")->click(); });
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text,
              je_ausgabe("Im Abrechnungsausgangsverzeichnis befinden sich 2 Dateien.\nBitte versenden Sie "
                         "die Dateien, indem Sie den Rechnungsversand mehrfach ausführen!",
                         "Le dossier d’envoi des factures contient 2 fichier(s).\nVeuillez envoyer les "
                         "fichiers par plusieurs envois de factures!"));
    EXPECT_EQ(f.app.GetProfileString("Abrechnungsversand", "123456:last_stapel"), "5");
    EXPECT_FALSE(fs::exists(f.billing / "B_ALT.CHZ"));
    EXPECT_TRUE(fs::exists(f.billing / "A_NEU.CHZ"));
}

TEST(CSendADDlg, SizeLimitHoldsForFilesBeyondFourGigabytes) {
    SendFixture f("send_sparse");
    // The block closes the stream before the file is resized. The file lies beside the billing
    // directory and is handed over by path, so the size check can be tried on a dialog that was
    // never opened.
    fs::path gross = f.hives.dir / "gross.CHZ";
    { std::ofstream(gross) << "x"; }
    fs::resize_file(gross, 5'000'000'000LL); // sparse: takes no room on the disk
    platform::ScriptedPrompts prompts;
    CSendADDlg dlg(true, f.billing.string(), 1);
    // A size cut to 32 bits would still be refused, as 5000000000 - 4294967296 = 705032704 is over
    // the limit too. It is the text "5000 MB" that shows the full value was used.
    EXPECT_FALSE(dlg.CheckMaxFileSize(gross.string()));
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_NE(
        prompts.shown()[0].text.find(je_ausgabe("Größe der Datei: 5000 MB\nMaximal erlaubte Größe: 100 MB",
                                                "Taille actuelle du fichier: 5000 MB\nTaille maximale du "
                                                "fichier: 100 MB")),
        std::string::npos)
        << prompts.shown()[0].text;
    // One byte over the default limit of 100000000 is refused, although both figures in the
    // message read 100 MB, since they are cut to whole megabytes of 1000000 bytes. The limit
    // itself is still accepted, as the last check shows.
    fs::resize_file(gross, 100'000'001LL);
    EXPECT_FALSE(dlg.CheckMaxFileSize(gross.string()));
    EXPECT_NE(
        prompts.shown()[1].text.find(je_ausgabe("Größe der Datei: 100 MB\nMaximal erlaubte Größe: 100 MB",
                                                "Taille actuelle du fichier: 100 MB\nTaille maximale du "
                                                "fichier: 100 MB")),
        std::string::npos);
    fs::resize_file(gross, 100'000'000LL);
    EXPECT_TRUE(dlg.CheckMaxFileSize(gross.string()));
}
