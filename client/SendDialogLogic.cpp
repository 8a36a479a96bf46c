/*
 * Decides whether the billing batch in a directory may be sent and which messages the send dialog
 * shows about it. Loading finishes a half-marked booking, finds the kind of the batch, builds the
 * send job for that kind and passes it through the checks for content, kind, currency and control
 * file; the outcome is a yes or no plus prompts, which the code here returns and does not show.
 * The later steps work on the loaded job: they keep or discard earlier attachments, write the
 * attachment container and check whether the attachment decisions are complete. Rules and dates
 * come from the profile and fall back to built-in defaults.
 */
#include "client/SendDialogLogic.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/AbrInhaltListe.h"
#include "dds/CDDSSpool.h"
#include "dds/DDSrzDatei.h"
#include "dds/Kontrolldatei.h"
#include "model/BookedBatch.h"
#include "model/CAbrechnungSpool.h"
#include "model/CAbrechnungsDatei.h"
#include "model/CCHASpool.h"
#include "model/CCHZSpool.h"
#include "model/COstabschlagTabelle.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/catalogue.h"
#include "platform/file.h"
#include "platform/number.h"
#include "platform/prompt.h"
#include "qvl_pad/CPADSpool.h"
#include "qvl_pad/CQVLSpool.h"

#include <fmt/printf.h>

namespace {

// Without a client app the default alone counts, so the logic also runs where no application
// object exists.
std::string profil(const char* section, const char* key, const char* def) {
    CClientApp* app = GetClientApp();
    return app ? app->ReadProfileString(section, key, def) : std::string(def);
}

// The edition's text of one of the send dialog's messages.
const char* katalog(const char* text) {
    // The literal itself is the lookup key within the context "CSendADDlg", so changing a text
    // here also changes the key it is looked up by.
    return platform::translate("CSendADDlg", text);
}

// Prefers the running application's name over the edition's constant. The prompts about
// attachments replace their caption with it, while the others keep the one meldung sets.
std::string produkt() {
    CClientApp* app = GetClientApp();
    return app ? app->GetProductName() : edition::kProduct;
}

using Entscheidung = SendDialogLogic::Entscheidung;

platform::Prompt meldung(std::string text, platform::PromptIcon icon = platform::PromptIcon::none,
                         platform::PromptButtons buttons = platform::PromptButtons::ok) {
    platform::Prompt p;
    p.text = std::move(text);
    p.caption = edition::kProduct;
    p.icon = icon;
    p.buttons = buttons;
    return p;
}

// A refusal with exactly one message; cases that need several messages build or extend the
// Entscheidung themselves.
Entscheidung nein(std::string text, platform::PromptIcon icon) {
    return {false, {meldung(std::move(text), icon)}};
}

// The rule of a currency before its cut-over (EUR) or after it (DM): 1 warns and accepts, 2 accepts
// silently, anything else refuses with the error.
Entscheidung umstellungsRegel(const char* key, const char* warnung, const char* fehler) {
    // A missing key reads as "0" and so refuses: sending across the cut-over has to be switched on
    // in the profile.
    const int regel = platform::atoi_c(profil("AbrechnungsVersand", key, "0"));
    if (regel == 1)
        return {true, {meldung(warnung, platform::PromptIcon::warning)}};
    if (regel == 2)
        return {true, {}};
    return nein(fehler, platform::PromptIcon::error);
}

// A billing directory that cannot be read, in the one form the user and the service line know.
platform::Prompt zugriffsFehler(const std::string& dir, const std::string& text) {
    CClientApp* app = GetClientApp();
    return meldung(
        fmt::sprintf("Fehler beim Zugriff auf %s:\n%s\nBitte wenden Sie sich an die tarnovel-Serviceline\n"
                     "unter der Telefonnummer %s.",
                     dir, text, app ? app->GetServicelineTel() : ""),
        platform::PromptIcon::error);
}

// The send job of that kind for the directory; none for a kind that has none.
std::unique_ptr<CAbrechnungSpool> macheJob(SendDialogLogic::Job art, const SendDialogLogic::Auftrag& a) {
    // Only the exact text "1" switches this on; it reaches the QVL and PAD jobs alone.
    const bool euroDefault = profil("AbrechnungsVersand", "EuroDefault", "0") == "1";
    switch (art) {
    case SendDialogLogic::Job::chz:
        return std::make_unique<CCHZSpool>(a.dir, 1, 0, a.ziel);
    case SendDialogLogic::Job::cha:
        return std::make_unique<CCHASpool>(a.dir, 1, 0, a.ziel);
    case SendDialogLogic::Job::qvl:
        return std::make_unique<CQVLSpool>(a.dir, 1, euroDefault, 0, a.ziel);
    case SendDialogLogic::Job::pad: {
        // Loaded and checked with the reductions of the settings.
        if (!a.ostTabelle)
            THROW_QUZ(-1, "Keine Ostabschlagstabelle in CSendADDlg::OnInitDialog()");
        // The table is shared with the caller through the Auftrag and is filled before the job is
        // built, because the job gets it in its constructor. Without a setting it holds what
        // "19000101=0" parses to.
        a.ostTabelle->Parse(profil("PAD", "Ostabschlag", "19000101=0"));
        const std::string vertrag = GetClientApp() ? GetClientApp()->GetCurrentContractNumber() : "";
        // The percentage is stored per contract: contract "123" reads the key "123:StatMind". A
        // contract without an entry gives 0.
        const double prozent = platform::atof_c(profil("PAD", (vertrag + ":StatMind").c_str(), "0"));
        return std::make_unique<CPADSpool>(a.dir, 1, euroDefault, a.ostTabelle, prozent, 0, a.ziel);
    }
    case SendDialogLogic::Job::dds:
        return std::make_unique<CDDSSpool>(1, a.dir, 0, a.kontrollFlag, a.ziel);
    case SendDialogLogic::Job::keiner:
        break;
    }
    // Reached for Job::keiner. The null job is no error here; PruefeGeladen turns it into the
    // message that nothing is ready to send.
    return nullptr;
}

// Null when the job has no file or its file is of another class; callers take that as "no
// attachments to handle" and return.
DDSrzDatei* ddsDatei(CAbrechnungSpool& job) {
    return dynamic_cast<DDSrzDatei*>(job.m_pDatei.get());
}

int dateiTyp(const CAbrechnungSpool& job) {
    return job.m_pDatei ? job.m_pDatei->m_dateiTyp : 0;
}

} // namespace

// The result also steers CheckAttachmentsComplete: only the kinds scan and anlage can lead to a
// check of the window's list, the other two count as complete.
InhaltsListe ListeFuerDateiTyp(int dateiTyp) {
    switch (dateiTyp) {
    case DATEITYP_QVL:
    case DATEITYP_PAD:
        return InhaltsListe::einfach;
    case DATEITYP_DDS02:
        return InhaltsListe::scan;
    case DATEITYP_DDS03:
    case DATEITYP_DDS03_ANLAGE:
    case DATEITYP_INI:
        return InhaltsListe::anlage;
    default:
        return InhaltsListe::keine;
    }
}

// An unknown or unreadable directory gets no job and is refused later with its type as the
// internal code. A value outside the listed ones throws, which Lade reports as an access error.
SendDialogLogic::Job SendDialogLogic::JobFuerSpoolTyp(int spoolTyp) {
    switch (spoolTyp) {
    case SPOOLTYP_CHZ:
        return Job::chz;
    case SPOOLTYP_CHA:
        return Job::cha;
    case SPOOLTYP_QVL:
        return Job::qvl;
    case SPOOLTYP_PAD:
        return Job::pad;
    case SPOOLTYP_LEER:
    case SPOOLTYP_DDS:
        // Opened, loaded and checked, so that its errors are reported and a control file is
        // answered; the kind gate refuses it afterwards.
        return Job::dds;
    case SPOOLTYP_UNBEKANNT:
    case SPOOLTYP_NICHT_LESBAR:
        return Job::keiner;
    default:
        THROW_QUZ(-1, "Falscher Spooltyp in CSendADDlg::OnInitDialog()");
    }
}

// Failures while finishing, detecting or building end as a refusal with messages. The spool type
// and job kind found before the failure stay in the Ladung, but the job itself is dropped.
SendDialogLogic::Ladung SendDialogLogic::Lade(const Auftrag& a) {
    Ladung l;
    try {
        // A batch that was booked but not completely marked is finished before a batch is looked for.
        if (!a.dir.empty())
            FinishBookedBatch(a.dir);
        l.spoolTyp = GetSpoolTyp(a.dir);
        l.art = JobFuerSpoolTyp(l.spoolTyp);
        l.job = macheJob(l.art, a);
    } catch (const CQuzException& e) {
        l.job.reset();
        l.entscheidung = {false, {zugriffsFehler(a.dir, e.m_text)}};
        // An error in the control file is also answered with a return file. If that cannot be
        // written, the user gets a second message after the access error.
        if (e.IsSteuerdateiFehler() && !WriteRueckgabe(e.m_kontext, -943, e.m_text))
            l.entscheidung.meldungen.push_back(
                meldung(RueckgabeNichtGeschrieben(e.m_kontext), platform::PromptIcon::error));
        return l;
    } catch (const platform::FileException&) {
        l.job.reset();
        l.entscheidung = nein(katalog("Unbekannter Dateizugriffsfehler!"), platform::PromptIcon::error);
        return l;
    } catch (const std::exception& e) {
        // Any other failure of the file layer (a record layout that was never set, say) is
        // reported like a failure of the file and never ends the program.
        l.job.reset();
        l.entscheidung = {false, {zugriffsFehler(a.dir, e.what())}};
        return l;
    }
    // Stands outside the try block, so PruefeGeladen has to turn the exception for an unknown
    // currency into a refusal itself.
    l.entscheidung = PruefeGeladen(l.spoolTyp, l.job.get(), a.dir, a.heute);
    // Only an empty job is dropped on refusal. A refused job with content, such as one of an
    // unsupported kind, stays in the Ladung for the caller.
    if (!l.entscheidung.weiter && l.job && l.job->IsEmpty())
        l.job.reset();
    return l;
}

// The order of the checks matters: the file is touched only after a missing or empty job has been
// ruled out, and the currency only after the kind is accepted. The first three checks end at their
// first refusal.
SendDialogLogic::Entscheidung SendDialogLogic::PruefeGeladen(int spoolTyp, CAbrechnungSpool* job,
                                                             const std::string& dir,
                                                             const std::string& today) {
    if (!job || job->IsEmpty()) {
        // The internal code is shown only when no job could be built for a directory that was not
        // found empty; an empty job gets the plain text with the directory.
        if (!job && spoolTyp != SPOOLTYP_LEER)
            return nein(fmt::sprintf(katalog("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n"
                                             "(interner Code: %d; Verzeichnis: %s)"),
                                     spoolTyp, dir),
                        platform::PromptIcon::warning);
        return nein(
            fmt::sprintf(
                katalog("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(Verzeichnis: %s)"),
                dir),
            platform::PromptIcon::warning);
    }
    // QVL, PAD and DDS batches have been loaded by now, so their errors are already reported, but
    // only CHZ and CHA pass.
    if (spoolTyp != SPOOLTYP_CHZ && spoolTyp != SPOOLTYP_CHA)
        return nein(
            katalog("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!"),
            platform::PromptIcon::warning);
    CAbrechnungsDatei& datei = *job->m_pDatei;
    Entscheidung waehrung;
    try {
        waehrung = CheckVersandWaehrung(datei.m_waehrung, today);
    } catch (const CQuzException& e) {
        return nein(e.m_text, platform::PromptIcon::error);
    }
    if (!waehrung.weiter)
        return waehrung;
    // The refusal is added to the currency decision instead of replacing it, so a currency warning
    // is still shown first. Example: a euro batch before the cut-over with rule 1 and two
    // attachments but no control file gives a warning and then this error.
    if (const int anlagen = datei.GetAnlagenAnzahl(0); anlagen > 0 && !job->HasKontrollDatei()) {
        waehrung.weiter = false;
        waehrung.meldungen.push_back(meldung(
            fmt::sprintf("Übergabe-/Kontrolldatei fehlend!\rDie Abrechnungsdatei \"%s\" referenziert %d "
                         "Anlagedateien\nund kann nicht isoliert versendet werden!",
                         datei.GetDateiPfad(), anlagen),
            platform::PromptIcon::error));
    }
    return waehrung;
}

SendDialogLogic::Entscheidung SendDialogLogic::CheckVersandWaehrung(int waehrung, const std::string& today) {
    switch (waehrung) {
    case 1: // EUR: accepted from the cut-over date on
        // The dates are compared as text, which matches calendar order only while both are written
        // as eight digits, year first. With the defaults, today "20011231" puts a euro batch under
        // the rule, and "20020101" accepts it.
        if (profil("AbrechnungsVersand", "FirstEURDate", "20020101") > today)
            return umstellungsRegel(
                "EURVorUmstellung",
                "Diese Abrechnung wurde in Euro erstellt!\nEine automatische Verarbeitung "
                "durch tarnovel ist nicht möglich.",
                "Diese Abrechnung wurde in Euro erstellt!\nEin Versand an tarnovel ist noch "
                "nicht möglich.");
        return {true, {}};
    case 0: // DM: accepted up to the last day
        // The last day itself still passes: with the default, "20011231" is accepted silently and
        // "20020101" falls under the rule.
        if (profil("AbrechnungsVersand", "LastDEMDate", "20011231") < today)
            return umstellungsRegel(
                "DEMNachUmstellung",
                "Diese Abrechnung wurde in DM erstellt!\nEine automatische Verarbeitung "
                "durch tarnovel ist nicht möglich.",
                "Diese Abrechnung wurde in DM erstellt!\nEin Versand an tarnovel ist nicht "
                "mehr möglich.");
        return {true, {}};
    case 2:
        return {true, {}};
    default:
        THROW_QUZ(-1, "Unbekannte Währung in CSendADDlg::CheckVersandWaehrung()");
    }
}

// Reads entries of the form key="name" separated by semicolons. 12="Nord";7="Sued" gives the pairs
// 12/Nord and 7/Sued in that order; duplicate keys are kept. The split comes before the quotes are
// looked at, so a semicolon always ends an entry.
PartnerLabore SendDialogLogic::ParsePartnerLabore(const std::string& wert) {
    PartnerLabore labore;
    std::string_view rest = wert;
    while (true) {
        const std::size_t semi = rest.find(';');
        const std::string_view teil = rest.substr(0, semi);
        // Parts without '=' or with nothing before it are skipped, which also covers an empty
        // value and a trailing semicolon. In 12="Nord" the '=' is at 2, so the name starts at 4,
        // behind the opening quote, and the last character is cut as the closing one. For 12= the
        // start is capped at the length, leaving an empty name.
        if (const std::size_t eq = teil.find('='); eq != std::string_view::npos && eq > 0) {
            // The name stands in double quotes after the '='.
            std::string_view name = teil.substr(std::min(eq + 2, teil.size()));
            if (!name.empty())
                name.remove_suffix(1);
            labore.push_back({std::string(teil.substr(0, eq)), std::string(name)});
        }
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    return labore;
}

// Asks only for a DDS02 file that already has attachments; otherwise there is nothing to decide.
// The answer is carried out by FruehereAnlagen.
std::optional<platform::Prompt> SendDialogLogic::FrageFruehereAnlagen(CAbrechnungSpool& job) {
    if (dateiTyp(job) != DATEITYP_DDS02)
        return std::nullopt;
    DDSrzDatei* dds = ddsDatei(job);
    if (!dds || !dds->HasAnlagenDateien())
        return std::nullopt;
    platform::Prompt frage = meldung("Für diese Abrechnung wurden bereits Belege hinzugefügt.\nSollen diese "
                                     "weiterhin verwendet werden?",
                                     platform::PromptIcon::question, platform::PromptButtons::yes_no);
    frage.caption = produkt();
    return frage;
}

void SendDialogLogic::FruehereAnlagen(CAbrechnungSpool& job, bool behalten) {
    DDSrzDatei* dds = ddsDatei(job);
    if (!dds)
        return;
    if (!behalten) {
        (void)dds->ClearAnlagenDir(false); // what could not be deleted is found again next time
        return;
    }
    // The earlier attachments are taken in first, then the container is written and becomes the
    // upload file. A write failure leaves this method as an exception.
    dds->AddFromTempDDS();
    NehmeAnlagenContainer(job);
}

std::optional<platform::Prompt> SendDialogLogic::AnlagenHinweis(CAbrechnungSpool& job,
                                                                const PartnerLabore& labore) {
    const int typ = dateiTyp(job);
    if (CheckAttachmentsComplete(typ, labore))
        return std::nullopt;
    platform::Prompt hinweis = meldung(abrinhalt::AnlagenHinweis(typ, !labore.empty()));
    hinweis.caption = produkt();
    return hinweis;
}

// Runs the same check as AnlagenHinweis again, since the user's entries may have changed in
// between, but words the result for the moment of sending.
std::optional<platform::Prompt> SendDialogLogic::VorVersand(CAbrechnungSpool& job,
                                                            const PartnerLabore& labore) {
    if (CheckAttachmentsComplete(dateiTyp(job), labore))
        return std::nullopt;
    platform::Prompt p = meldung("In dieser Abrechnung sind noch Laborleistungen enthalten,\nbei denen die "
                                 "Angaben nicht vollständig sind.");
    p.caption = produkt();
    return p;
}

// For DDS03, its attachments and INI, an empty list of partner laboratories means complete without
// asking the window; a scan list is checked in either case.
bool SendDialogLogic::CheckAttachmentsComplete(int dateiTyp, const PartnerLabore& labore) {
    switch (const InhaltsListe liste = ListeFuerDateiTyp(dateiTyp)) {
    case InhaltsListe::scan:
        return m_fenster.ListePruefen(liste);
    case InhaltsListe::anlage:
        // Delivered attachments need decisions only for partner billing.
        return labore.empty() || m_fenster.ListePruefen(liste);
    default:
        return true;
    }
}

void SendDialogLogic::NehmeAnlagenContainer(CAbrechnungSpool& job) {
    DDSrzDatei* dds = ddsDatei(job);
    if (!dds)
        return;
    try {
        dds->WriteAnlagenContainer();
    } catch (const platform::FileException& e) {
        std::string text;
        GetFileExceptionText(e, text);
        // Callers thus meet a file error as the same kind of exception as the other errors raised
        // here, with the system's text inside.
        THROW_QUZ(-1, text);
    }
    // Set only after the container was written, so a failed write leaves the previous upload file
    // in place.
    job.m_uploadFile = dds->GetDateiPfad();
}

// The longer text is put together from separately translated pieces around the product name, so
// each piece needs its own catalogue entry, line breaks included.
std::string SendDialogLogic::LoginFehlerText(bool dreiFehlversuche, const std::string& produkt) {
    if (!dreiFehlversuche)
        return katalog("Die Anmeldung war nicht erfolgreich!");
    return std::string(katalog("Die Anmeldung war nicht erfolgreich!\n\n")) +
           katalog("Falls Sie Ihr Kennwort vergessen haben,\nwenden Sie sich bitte an die ") + produkt +
           katalog("-Serviceline.");
}
