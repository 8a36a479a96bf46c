#include "client/SendDialogLogic.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/AbrInhaltListe.h"
#include "dds/DDSrzDatei.h"
#include "model/CAbrechnungSpool.h"
#include "model/CAbrechnungsDatei.h"
#include "model/CQuzException.h"
#include "model/DateiTyp.h"
#include "platform/catalogue.h"
#include "platform/file.h"
#include "platform/number.h"
#include "platform/prompt.h"

#include <fmt/printf.h>

namespace {

std::string profil(const char* section, const char* key, const char* def) {
    CClientApp* app = GetClientApp();
    return app ? app->ReadProfileString(section, key, def) : std::string(def);
}

// The edition's text of one of the send dialog's messages.
const char* katalog(const char* text) {
    return platform::translate("CSendADDlg", text);
}

std::string produkt() {
    CClientApp* app = GetClientApp();
    return app ? app->GetProductName() : edition::kProduct;
}

void melde(const std::string& text, platform::PromptIcon icon) {
    platform::prompt(text, edition::kProduct, icon);
}

// The rule of a currency before its cut-over (EUR) or after it (DM): 1 warns and accepts, 2 accepts
// silently, anything else refuses with the error.
bool umstellungsRegel(const char* key, const char* warnung, const char* fehler) {
    const int regel = platform::atoi_c(profil("AbrechnungsVersand", key, "0"));
    if (regel == 1) {
        melde(warnung, platform::PromptIcon::warning);
        return true;
    }
    if (regel == 2)
        return true;
    melde(fehler, platform::PromptIcon::error);
    return false;
}

DDSrzDatei* ddsDatei(CAbrechnungSpool& job) {
    return dynamic_cast<DDSrzDatei*>(job.m_pDatei.get());
}

int dateiTyp(const CAbrechnungSpool& job) {
    return job.m_pDatei ? job.m_pDatei->m_dateiTyp : 0;
}

} // namespace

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

bool SendDialogLogic::PruefeGeladen(int spoolTyp, CAbrechnungSpool* job, const std::string& dir,
                                    const std::string& today) {
    if (!job || job->IsEmpty()) {
        if (!job && spoolTyp != SPOOLTYP_LEER)
            melde(fmt::sprintf(katalog("Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n"
                                       "(interner Code: %d; Verzeichnis: %s)"),
                               spoolTyp, dir),
                  platform::PromptIcon::warning);
        else
            melde(fmt::sprintf(
                      katalog(
                          "Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(Verzeichnis: %s)"),
                      dir),
                  platform::PromptIcon::warning);
        return false;
    }
    if (spoolTyp != SPOOLTYP_CHZ && spoolTyp != SPOOLTYP_CHA) {
        melde(
            katalog("Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!"),
            platform::PromptIcon::warning);
        return false;
    }
    CAbrechnungsDatei& datei = *job->m_pDatei;
    try {
        if (!CheckVersandWaehrung(datei.m_waehrung, today))
            return false;
    } catch (const CQuzException& e) {
        melde(e.m_text, platform::PromptIcon::error);
        return false;
    }
    if (const int anlagen = datei.GetAnlagenAnzahl(0); anlagen > 0 && !job->HasKontrollDatei()) {
        melde(fmt::sprintf("Übergabe-/Kontrolldatei fehlend!\rDie Abrechnungsdatei \"%s\" referenziert %d "
                           "Anlagedateien\nund kann nicht isoliert versendet werden!",
                           datei.GetDateiPfad(), anlagen),
              platform::PromptIcon::error);
        return false;
    }
    return true;
}

bool SendDialogLogic::CheckVersandWaehrung(int waehrung, const std::string& today) {
    switch (waehrung) {
    case 1: // EUR: accepted from the cut-over date on
        if (profil("AbrechnungsVersand", "FirstEURDate", "20020101") > today)
            return umstellungsRegel(
                "EURVorUmstellung",
                "Diese Abrechnung wurde in Euro erstellt!\nEine automatische Verarbeitung "
                "durch tarnovel ist nicht möglich.",
                "Diese Abrechnung wurde in Euro erstellt!\nEin Versand an tarnovel ist noch "
                "nicht möglich.");
        return true;
    case 0: // DM: accepted up to the last day
        if (profil("AbrechnungsVersand", "LastDEMDate", "20011231") < today)
            return umstellungsRegel(
                "DEMNachUmstellung",
                "Diese Abrechnung wurde in DM erstellt!\nEine automatische Verarbeitung "
                "durch tarnovel ist nicht möglich.",
                "Diese Abrechnung wurde in DM erstellt!\nEin Versand an tarnovel ist nicht "
                "mehr möglich.");
        return true;
    case 2:
        return true;
    default:
        THROW_QUZ(-1, "Unbekannte Währung in CSendADDlg::CheckVersandWaehrung()");
    }
}

PartnerLabore SendDialogLogic::ParsePartnerLabore(const std::string& wert) {
    PartnerLabore labore;
    std::string_view rest = wert;
    while (true) {
        const std::size_t semi = rest.find(';');
        const std::string_view teil = rest.substr(0, semi);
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

void SendDialogLogic::NachAnmeldung(CAbrechnungSpool& job, const PartnerLabore& labore) {
    const int typ = dateiTyp(job);
    if (typ == DATEITYP_DDS02)
        FruehereAnlagen(job);
    if (!CheckAttachmentsComplete(typ, labore)) {
        platform::prompt(abrinhalt::AnlagenHinweis(typ, !labore.empty()), produkt());
        m_fenster.ListeZeigen();
    }
}

void SendDialogLogic::FruehereAnlagen(CAbrechnungSpool& job) {
    DDSrzDatei* dds = ddsDatei(job);
    if (!dds || !dds->HasAnlagenDateien())
        return;
    const platform::PromptAnswer antwort =
        platform::prompt("Für diese Abrechnung wurden bereits Belege hinzugefügt.\nSollen diese weiterhin "
                         "verwendet werden?",
                         produkt(), platform::PromptIcon::question, platform::PromptButtons::yes_no);
    if (antwort != platform::PromptAnswer::yes) {
        (void)dds->ClearAnlagenDir(false); // what could not be deleted is found again next time
        return;
    }
    dds->AddFromTempDDS();
    NehmeAnlagenContainer(job);
}

bool SendDialogLogic::VorVersand(CAbrechnungSpool& job, const PartnerLabore& labore) {
    if (CheckAttachmentsComplete(dateiTyp(job), labore))
        return true;
    platform::prompt("In dieser Abrechnung sind noch Laborleistungen enthalten,\nbei denen die Angaben nicht "
                     "vollständig sind.",
                     produkt());
    return false;
}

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
        THROW_QUZ(-1, text);
    }
    job.m_uploadFile = dds->GetDateiPfad();
}

std::string SendDialogLogic::LoginFehlerText(bool dreiFehlversuche, const std::string& produkt) {
    if (!dreiFehlversuche)
        return katalog("Die Anmeldung war nicht erfolgreich!");
    return std::string(katalog("Die Anmeldung war nicht erfolgreich!\n\n")) +
           katalog("Falls Sie Ihr Kennwort vergessen haben,\nwenden Sie sich bitte an die ") + produkt +
           katalog("-Serviceline.");
}
