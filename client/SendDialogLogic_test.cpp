/*
 * Exercises the send dialog's decisions without a window, by writing real billing files into a
 * temporary directory, loading them through the spool classes and comparing the returned decisions
 * with tables of expected results. A scripted window stands in for the lab lists and records which
 * ones were requested. Prompts are captured as well, so a decision that showed a message itself
 * instead of returning it would fail. The settings belong to the environment built at the start of
 * a case or test, which therefore has to exist before a job is loaded or a rule is read.
 */
#include "client/SendDialogLogic.h"

#include "app/CClientApp.h"
#include "dds/CDDSSpool.h"
#include "dds/DDSrzDatei.h"
#include "model/CCHASpool.h"
#include "model/CCHZSpool.h"
#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "model/test_support.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "platform/test_edition.h"
#include "platform/test_hives.h"
#include "platform/tiff_pages.h"
#include "qvl_pad/CPADSpool.h"
#include "tests/fixtures/cha_invoice.h"
#include "tests/fixtures/dds_file.h"
#include "tests/fixtures/pad_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using platform::PromptAnswer;
using platform::PromptIcon;

namespace {

// The window as the decisions meet it: scripted check-mode results, the lists it was asked for.
struct FakeFenster : SendDialogLogic::Fenster {
    // The same answer is given for every kind of list, so a case sets completeness once, before
    // the first decision runs.
    bool vollstaendig = true;
    // Grows for the lifetime of the fake and is never cleared, so a comparison covers all calls
    // made up to that point.
    std::vector<InhaltsListe> geprueft;
    bool ListePruefen(InhaltsListe liste) override {
        geprueft.push_back(liste);
        return vollstaendig;
    }
};

// Reduces messages to their texts so that a whole list can be compared at once, which checks
// number, order and wording together. Icon and buttons are lost here and need their own checks.
std::vector<std::string> texte(const SendDialogLogic::Meldungen& meldungen) {
    std::vector<std::string> t;
    for (const auto& m : meldungen)
        t.push_back(m.text);
    return t;
}

// A billing directory with settings and a private work folder for one case.
struct Lage {
    // Declared first because the constructor derives the work folder and the billing directory
    // from hives.dir. Members are built in declaration order and destroyed in reverse, so the
    // hives also outlast app and temp.
    TestHives hives;
    fs::path billing;
    CClientApp app;
    test_support::PrivateTemp temp;

    // The name selects the test hives, so callers pass a different one for each environment to
    // keep settings and files of one case out of the next.
    explicit Lage(const std::string& name) : hives(name), temp(hives.dir / "run") {
        billing = hives.dir / "billing";
        fs::create_directories(billing);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", billing.string()));
    }
};

// A DDS-RZ file of interface "02" or "03" with one invoice.
void dds(const fs::path& dir, const char* iface) {
    // The invoice number has to match the one frueherer_scan writes into its side INI, and the
    // single invoice is the index 0 that the attachment count is later read for.
    fixtures::DdsDatei f;
    f.iface = iface;
    f.rechnungen = {fixtures::DdsRechnung{"R000000001", 5000}};
    platform::write_file_atomic(dir / "RZ0001.001", f.bytes());
}

void chz(const fs::path& dir) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before a spool object reads the directory.
    std::ofstream(dir / "STAPEL.CHZ") << "[Allgemein]\r\nKuNr=123456\r\nStapelNr=17\r\nDatum=17.12."
                                         "2026\r\nAnzRech=3\r\nTotalNetto=12.00\r\n";
}

// A scanned receipt of an earlier run in the file's work directory, with its side INI.
void frueherer_scan(DDSrzDatei& datei) {
    // The smallest useful page: 4 x 4 pixels in gray8 take one byte each, hence the 16 bytes
    // below. A change of size or format must change that count too.
    platform::PageImage p;
    p.width = 4;
    p.height = 4;
    p.format = platform::PixelFormat::gray8;
    p.pixels.assign(16, 128);
    // The image and its INI share the stem 00000000, which pairs them. The name is appended
    // directly to the directory string, so GetAnlagenDir has to end with a separator.
    platform::tiff_write_pages(datei.GetAnlagenDir() + "00000000.tif", {p});
    std::ofstream(datei.GetAnlagenDir() + "00000000.ini")
        << "[GENERAL]\r\nErsteller=trnvl_cl\r\n[RZRECHNUNG]\r\nRechnungsnummer=R000000001\r\n"
           "Rechnungsindex=0\r\n[DATA]\r\nBeleg=1\r\n";
}

const std::string kFrage =
    "Für diese Abrechnung wurden bereits Belege hinzugefügt.\nSollen diese weiterhin verwendet werden?";
const std::string kHinweis02 = "In dieser Datei werden Laborleistungen abgerechnet.\nBitte fügen Sie vor dem "
                               "Versand die entsprechenden Belege hinzu.";
// Starts with a line break because it is appended to kHinweis02 when the contract has partner
// labs; the interface "03" reminder is a complete text of its own.
const std::string kPartner = "\nbzw. geben Sie die notwendigen Informationen zur Partnerabrechnung an.";
const std::string kHinweis03 =
    "Bitte geben Sie vor dem Versand die notwendigen Informationen\nzur Partnerabrechnung an.";
const std::string kUnvollstaendig = "In dieser Abrechnung sind noch Laborleistungen enthalten,\nbei denen "
                                    "die Angaben nicht vollständig sind.";

} // namespace

// After the login and at "Versenden", by batch kind, partner labs, attachments kept from an
// earlier run, the user's answer and the lists' completeness.
TEST(SendDialogLogic, AttachmentStepsAfterLoginAndBeforeSending) {
    enum class Art { chz, cha, dds02, dds03 };
    enum class Behalten { nichts, ja, nein }; // attachments of an earlier run, and the answer
    struct Case {
        const char* name;
        Art art;
        bool partner;
        Behalten behalten;
        // Scripted answer of the window. The CHZ, CHA and "03 without partner labs" rows set it to
        // false on purpose: sending is still allowed there, which shows that the lists are not
        // consulted for them.
        bool vollstaendig;
        std::vector<std::string> nachAnmeldung; // messages after the login, in order
        std::vector<InhaltsListe> geprueft;     // lists run in check mode after the login
        bool listeDanach;                       // the reminder opens the content list
        bool versandErlaubt;                    // the first step of "Versenden"
    } cases[] = {
        {"CHZ", Art::chz, true, Behalten::nichts, false, {}, {}, false, true},
        {"CHA", Art::cha, true, Behalten::nichts, false, {}, {}, false, true},
        {"02 complete", Art::dds02, false, Behalten::nichts, true, {}, {InhaltsListe::scan}, false, true},
        {"02 incomplete",
         Art::dds02,
         false,
         Behalten::nichts,
         false,
         {kHinweis02},
         {InhaltsListe::scan},
         true,
         false},
        {"02 incomplete, partner labs",
         Art::dds02,
         true,
         Behalten::nichts,
         false,
         {kHinweis02 + kPartner},
         {InhaltsListe::scan},
         true,
         false},
        {"02 kept, dropped",
         Art::dds02,
         false,
         Behalten::nein,
         false,
         {kFrage, kHinweis02},
         {InhaltsListe::scan},
         true,
         false},
        {"02 kept, taken over",
         Art::dds02,
         true,
         Behalten::ja,
         true,
         {kFrage},
         {InhaltsListe::scan},
         false,
         true},
        {"03 without partner labs", Art::dds03, false, Behalten::nichts, false, {}, {}, false, true},
        {"03 with partner labs",
         Art::dds03,
         true,
         Behalten::nichts,
         false,
         {kHinweis03},
         {InhaltsListe::anlage},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the array is the row's index, so the fourth row gets
        // "sendlogic_3". This works only while the loop variable is a reference into the array.
        Lage lage(std::string("sendlogic_") + std::to_string(&c - cases));
        // In place while the job is being loaded. Prompts of that phase are not asserted; the
        // decisions get a fresh recorder further down.
        platform::ScriptedPrompts leise;
        std::unique_ptr<CAbrechnungSpool> job;
        switch (c.art) {
        case Art::chz:
            chz(lage.billing);
            job = std::make_unique<CCHZSpool>(lage.billing.string(), 1, 0, nullptr);
            break;
        case Art::cha:
            std::ofstream(lage.billing / "r1.xml") << fixtures::ChaInvoice().xml();
            job = std::make_unique<CCHASpool>(lage.billing.string(), 1, 0, nullptr);
            break;
        case Art::dds02:
        case Art::dds03:
            dds(lage.billing, c.art == Art::dds02 ? "02" : "03");
            job = std::make_unique<CDDSSpool>(1, lage.billing.string(), 0, 1, nullptr);
            break;
        }
        // An empty job would make the following expectations meaningless, so this ends the whole
        // test, not just the current row.
        ASSERT_FALSE(job->IsEmpty());
        // Dereferenced only in rows that have attachments of an earlier run, and those are
        // interface "02" rows. A new row of that sort for another kind would need this cast to
        // succeed first.
        auto* datei = dynamic_cast<DDSrzDatei*>(job->m_pDatei.get());
        if (c.behalten != Behalten::nichts)
            frueherer_scan(*datei);
        // Taken before the question is answered, because taking over the attachments replaces
        // m_uploadFile while deleting them must leave it alone.
        const std::string vorherUpload = job->m_uploadFile;
        const PartnerLabore labore =
            c.partner ? PartnerLabore{{"654321", "Partnerlabor Bern"}} : PartnerLabore{};

        FakeFenster fenster;
        fenster.vollstaendig = c.vollstaendig;
        SendDialogLogic logik(fenster);
        platform::ScriptedPrompts stumm; // the decisions come back; nothing is shown by them
        std::vector<std::string> nachAnmeldung;
        // The question comes before the reminder, since its answer decides which attachments exist
        // when completeness is checked. In rows without earlier attachments an unexpected question
        // would add its text to the list and fail the comparison.
        if (const auto frage = SendDialogLogic::FrageFruehereAnlagen(*job)) {
            EXPECT_EQ(frage->buttons, platform::PromptButtons::yes_no);
            nachAnmeldung.push_back(frage->text);
            SendDialogLogic::FruehereAnlagen(*job, c.behalten == Behalten::ja);
        }
        const auto hinweis = logik.AnlagenHinweis(*job, labore);
        if (hinweis)
            nachAnmeldung.push_back(hinweis->text);
        EXPECT_EQ(nachAnmeldung, c.nachAnmeldung);
        EXPECT_EQ(hinweis.has_value(), c.listeDanach);
        // Compared before VorVersand runs, so that a list check made by that step cannot add to
        // the recorded calls.
        EXPECT_EQ(fenster.geprueft, c.geprueft);

        if (c.behalten == Behalten::nein) {
            // Deleted, the work directory kept; the file is sent as it is.
            EXPECT_TRUE(fs::is_directory(datei->GetAnlagenDir()));
            EXPECT_FALSE(datei->HasAnlagenDateien());
            EXPECT_EQ(job->m_uploadFile, vorherUpload);
        } else if (c.behalten == Behalten::ja) {
            // Taken over as the attachment list; the container is what is sent.
            EXPECT_EQ(datei->GetAnlagenAnzahl(0), 1);
            // The path must have changed, must be the one the file object now reports, and must
            // exist on disk; a changed name alone would not prove that the container was written.
            EXPECT_NE(job->m_uploadFile, vorherUpload);
            EXPECT_EQ(job->m_uploadFile, datei->GetDateiPfad());
            EXPECT_TRUE(fs::exists(job->m_uploadFile));
        }

        // An empty result means permission to send, hence the negation in the comparison.
        const auto versand = logik.VorVersand(*job, labore);
        EXPECT_EQ(!versand.has_value(), c.versandErlaubt);
        if (versand) {
            EXPECT_EQ(versand->text, kUnvollstaendig);
        }
        EXPECT_TRUE(stumm.shown().empty());
    }
}

// The checks between loading and showing, by spool kind and what the job holds.
TEST(SendDialogLogic, WhatALoadedBatchMayShow) {
    Lage lage("sendlogic_opening");
    const std::string dir = lage.billing.string();
    chz(lage.billing);
    CCHZSpool chzJob(dir, 1, 0, nullptr);
    fs::create_directories(lage.hives.dir / "leer");
    // Built on a directory without files, to give a job that exists but holds nothing, as opposed
    // to the null job of the "unknown file" row.
    CCHZSpool leer((lage.hives.dir / "leer").string(), 1, 0, nullptr);
    COstabschlagTabelle ost;
    CPADSpool leerPad((lage.hives.dir / "leer").string(), 1, false, &ost, 0, 0, nullptr);
    // The CHZ job has already been loaded and is used from memory below. Its file goes away so
    // that the DDS-RZ job finds just its own file in the shared directory.
    fs::remove(lage.billing / "STAPEL.CHZ");
    dds(lage.billing, "02");
    CDDSSpool ddsJob(1, dir, 0, 1, nullptr);
    const std::string gate =
        je_ausgabe("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht "
                   "unterstützt wird!",
                   "Le répertoire des factures contient un fichier dont le type n'est pas "
                   "soutenu.");
    const std::string nichts = je_ausgabe("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n",
                                          "Il n'existe aucun fichier de facturation prêt à l'envoi !\n");
    // The rows also fix the order of the checks. PAD is a kind the gate refuses, yet the empty PAD
    // job must report that there is nothing to send, so emptiness has to be tested before the
    // kind.
    struct Case {
        const char* name;
        int spoolTyp;
        CAbrechnungSpool* job;
        bool gezeigt;
        std::string meldung; // the start of the one message, or empty for none
    } cases[] = {
        {"CHZ", SPOOLTYP_CHZ, &chzJob, true, ""},
        {"empty directory", SPOOLTYP_LEER, &leer, false, nichts},
        {"unknown file", SPOOLTYP_UNBEKANNT, nullptr, false, nichts},
        {"empty PAD job", SPOOLTYP_PAD, &leerPad, false, nichts},
        {"DDS-RZ", SPOOLTYP_DDS, &ddsJob, false, gate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = SendDialogLogic::PruefeGeladen(c.spoolTyp, c.job, dir, "20261217");
        EXPECT_EQ(e.weiter, c.gezeigt);
        if (c.meldung.empty()) {
            EXPECT_TRUE(e.meldungen.empty());
        } else {
            ASSERT_EQ(e.meldungen.size(), 1u);
            // rfind limited to position 0 is a prefix test; the expected strings cover only the
            // beginning of the message.
            EXPECT_EQ(e.meldungen[0].text.rfind(c.meldung, 0), 0u) << e.meldungen[0].text;
        }
    }
    // An empty directory still maps to the DDS job, and an unreadable one maps to no job without
    // raising. Only a kind outside the known ones throws.
    EXPECT_EQ(SendDialogLogic::JobFuerSpoolTyp(SPOOLTYP_LEER), SendDialogLogic::Job::dds);
    EXPECT_EQ(SendDialogLogic::JobFuerSpoolTyp(SPOOLTYP_NICHT_LESBAR), SendDialogLogic::Job::keiner);
    EXPECT_THROW((void)SendDialogLogic::JobFuerSpoolTyp(SPOOLTYP_ANDERE), CQuzException);
}

// The currency rule on the day of the cut-over and around it: EUR is sent from FirstEURDate on,
// DM up to LastDEMDate; before or after, the rule of the setting decides.
TEST(SendDialogLogic, CurrencyAgainstTheCutOverDates) {
    Lage lage("sendlogic_currency");
    const std::string heute = "20261217";
    const std::string eurFehler =
        "Diese Abrechnung wurde in Euro erstellt!\nEin Versand an tarnovel ist noch nicht möglich.";
    const std::string eurWarnung =
        "Diese Abrechnung wurde in Euro erstellt!\nEine automatische Verarbeitung durch tarnovel ist nicht "
        "möglich.";
    const std::string demFehler =
        "Diese Abrechnung wurde in DM erstellt!\nEin Versand an tarnovel ist nicht mehr möglich.";
    const std::string demWarnung =
        "Diese Abrechnung wurde in DM erstellt!\nEine automatische Verarbeitung durch tarnovel ist nicht "
        "möglich.";
    struct Case {
        // With today at 20261217, a first EUR date of 20261218 lies one day ahead: rule 0 refuses
        // with an error, rule 1 accepts with a warning and rule 2 accepts silently. The DM rows
        // mirror this with a last day of 20261216. Both boundary days themselves are accepted
        // under rule 0.
        const char* name;
        int waehrung;
        const char* key;   // the date setting
        const char* datum; // its value
        const char* regel; // EURVorUmstellung or DEMNachUmstellung
        bool angenommen;
        std::string meldung;
    } cases[] = {
        {"CHF", 2, "FirstEURDate", "29991231", "0", true, ""},
        {"EUR after the date", 1, "FirstEURDate", "20020101", "0", true, ""},
        {"EUR on the date", 1, "FirstEURDate", "20261217", "0", true, ""},
        {"EUR before, rule 0", 1, "FirstEURDate", "20261218", "0", false, eurFehler},
        {"EUR before, rule 1", 1, "FirstEURDate", "20261218", "1", true, eurWarnung},
        {"EUR before, rule 2", 1, "FirstEURDate", "20261218", "2", true, ""},
        {"DM on the last day", 0, "LastDEMDate", "20261217", "0", true, ""},
        {"DM after, rule 0", 0, "LastDEMDate", "20261216", "0", false, demFehler},
        {"DM after, rule 1", 0, "LastDEMDate", "20261216", "1", true, demWarnung},
        {"DM after, rule 2", 0, "LastDEMDate", "20261216", "2", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one set of settings, so values persist from row to row. Each EUR or DM
        // row therefore writes both the date and the rule for its currency before the check.
        EXPECT_TRUE(lage.app.WriteProfileString("AbrechnungsVersand", c.key, c.datum));
        EXPECT_TRUE(lage.app.WriteProfileString(
            "AbrechnungsVersand", c.waehrung == 1 ? "EURVorUmstellung" : "DEMNachUmstellung", c.regel));
        const auto e = SendDialogLogic::CheckVersandWaehrung(c.waehrung, heute);
        EXPECT_EQ(e.weiter, c.angenommen);
        EXPECT_EQ(texte(e.meldungen),
                  c.meldung.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.meldung});
        if (!c.meldung.empty()) {
            // The icon follows the outcome: a message that accompanies an accepted batch is a
            // warning, one that explains a refusal is an error.
            EXPECT_EQ(e.meldungen[0].icon, c.angenommen ? PromptIcon::warning : PromptIcon::error);
        }
    }
    EXPECT_THROW((void)SendDialogLogic::CheckVersandWaehrung(7, heute), CQuzException);
}

// The job the billing directory gets, and what comes back with it, without any window.
TEST(SendDialogLogic, JobOfTheBillingDirectory) {
    fixtures::pad::Datei pad;
    pad.kunde = "123456";
    pad.rechnungen.resize(1);
    pad.rechnungen[0].leistungen.resize(1);
    // Copied after the invoice and its service are filled in, so the two files differ in mit0900
    // alone and the load failure can be put down to that.
    fixtures::pad::Datei padOffen = pad;
    padOffen.rechnungen[0].mit0900 = false;
    using Job = SendDialogLogic::Job;
    enum class Inhalt { nichts, chz, dds02, pad, padOffen };
    struct Case {
        const char* name;
        Inhalt inhalt;
        Job art;
        // Independent of weiter: the DDS-RZ and PAD rows expect a refused batch whose job is still
        // returned, while the empty directory and the failed load return none.
        bool job;            // a job comes back
        bool weiter;         // the dialog shows it
        std::string meldung; // the start of the one message, or empty for none
    } cases[] = {
        {"CHZ", Inhalt::chz, Job::chz, true, true, ""},
        {"empty directory", Inhalt::nichts, Job::dds, false, false,
         je_ausgabe("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n",
                    "Il n'existe aucun fichier de facturation prêt à l'envoi !\n")},
        {"DDS-RZ, kept for its control file", Inhalt::dds02, Job::dds, true, false,
         je_ausgabe("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!",
                    "Le répertoire des factures contient un fichier dont le type n'est pas soutenu.")},
        {"PAD", Inhalt::pad, Job::pad, true, false,
         je_ausgabe("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!",
                    "Le répertoire des factures contient un fichier dont le type n'est pas soutenu.")},
        {"PAD with an open invoice", Inhalt::padOffen, Job::pad, false, false, "Fehler beim Zugriff auf "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lage lage(std::string("sendlogic_job_") + std::to_string(&c - cases));
        EXPECT_TRUE(lage.app.WriteProfileString("PAD", "Ostabschlag", "20060101=10"));
        switch (c.inhalt) {
        case Inhalt::nichts:
            break;
        case Inhalt::chz:
            chz(lage.billing);
            break;
        case Inhalt::dds02:
            dds(lage.billing, "02");
            break;
        case Inhalt::pad:
        case Inhalt::padOffen:
            // Binary mode keeps the fixture's bytes unchanged on disk, without any line-end
            // translation.
            std::ofstream(lage.billing / "PV123456.DAT", std::ios::binary)
                << (c.inhalt == Inhalt::pad ? pad : padOffen).bytes();
            break;
        }
        // Declared before the loaded result because a PAD job keeps a pointer to this table;
        // destruction in reverse order then ends the job first.
        COstabschlagTabelle ost;
        SendDialogLogic::Auftrag auftrag;
        auftrag.dir = lage.billing.string();
        auftrag.kontrollFlag = 1;
        auftrag.ostTabelle = &ost;
        auftrag.heute = "20261217";
        platform::ScriptedPrompts stumm;
        const SendDialogLogic::Ladung l = SendDialogLogic::Lade(auftrag);
        EXPECT_TRUE(stumm.shown().empty());
        EXPECT_EQ(l.art, c.art);
        EXPECT_EQ(l.job != nullptr, c.job);
        EXPECT_EQ(l.entscheidung.weiter, c.weiter);
        if (c.meldung.empty()) {
            EXPECT_TRUE(l.entscheidung.meldungen.empty());
        } else {
            ASSERT_EQ(l.entscheidung.meldungen.size(), 1u);
            EXPECT_TRUE(l.entscheidung.meldungen[0].text.starts_with(c.meldung))
                << l.entscheidung.meldungen[0].text;
        }
        // A dynamic_cast of a null pointer gives null, so rows without a job pass over this check,
        // including the PAD file that fails to load.
        if (auto* p = dynamic_cast<CPADSpool*>(l.job.get())) {
            EXPECT_EQ(p->m_pOstTabelle, &ost); // the reductions of the settings, kept by the dialog
        }
        if (c.inhalt == Inhalt::chz) {
            EXPECT_NE(dynamic_cast<CCHZSpool*>(l.job.get()), nullptr);
        }
    }
}

TEST(SendDialogLogic, PartnerLabsOfTheSetting) {
    // Four parts, two results: "ohne" has no '=', and the third part has it as its first
    // character, which leaves no number. The quotes around a name are removed, and the last part
    // counts without a closing semicolon.
    const PartnerLabore l = SendDialogLogic::ParsePartnerLabore("12=\"Labor A\";ohne;=\"x\";654321=\"Bern\"");
    // Stops here on a wrong size, because the lines below index the first two entries.
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].nummer, "12");
    EXPECT_EQ(l[0].name, "Labor A");
    EXPECT_EQ(l[1].nummer, "654321");
    EXPECT_EQ(l[1].name, "Bern");
    EXPECT_TRUE(SendDialogLogic::ParsePartnerLabore("").empty());
}
