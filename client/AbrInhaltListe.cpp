/*
 * Turns an opened billing file into the plain texts that a list grid or printout shows.
 * EinfachRows makes one row per invoice and has FillEinfachRow choose the source records by file
 * kind; EinfachTexte and SummenTexte then lay the results out by logical column, and
 * EinfachSpalten says where each of those columns stands. Record fields pass DateiText on the way
 * into a row, so later steps handle UTF-8 only. The rows borrow their CRechnung pointers, so the
 * file has to outlive them. The remaining functions choose fixed texts from the file kind or
 * column alone.
 */
#include "client/AbrInhaltListe.h"

#include "model/CAbrechnungsDatei.h"
#include "model/CRechnung.h"
#include "model/CSatz.h"
#include "model/DateiTyp.h"
#include "platform/codepage.h"

#include <fmt/printf.h>

#include <charconv>

namespace abrinhalt {

Spalten EinfachSpalten(int dateiTyp, const std::string& betragErgText) {
    Spalten s;
    s.m_anzahl = 6;
    // Sized for every logical column, not just the six in use, so that any Spalte value is a valid
    // index; the untouched entries keep width 0.
    s.m_defs.resize(SPALTEN_MAX);
    const bool erg = !betragErgText.empty();
    s.m_defs[SPALTE_EMPFAENGER] = {0, 165, "Rechnungsempfänger", LINKS};
    s.m_defs[SPALTE_PATIENT] = {1, 165, "Patient", LINKS};
    // PAD files carry no patient number of their own.
    s.m_defs[SPALTE_PATIENTNR] = {3, dateiTyp == DATEITYP_PAD ? 0 : 70, "Patientennr.", RECHTS};
    // Logical and grid order differ here: the invoice number stands at grid position 2, left of
    // the patient number at 3.
    s.m_defs[SPALTE_RECHNUNGSNR] = {2, 80, "Rechnungsnr.", RECHTS};
    s.m_defs[SPALTE_BETRAG] = {4, 80, erg ? "Rech. Betrag*" : "Rech. Betrag", RECHTS};
    s.m_defs[SPALTE_ID] = {5, 0, "ID", RECHTS};
    if (erg)
        s.m_fussnote = "* " + betragErgText;
    return s;
}

std::string OhneEndBlanks(std::string s) {
    // For text of blanks alone, or none, the search gives npos and everything is erased. "a b  "
    // gives 2, so erasing starts at 3. Tabs are kept.
    const auto ende = s.find_last_not_of(' ');
    s.erase(ende == std::string::npos ? 0 : ende + 1);
    return s;
}

std::string DateiText(std::string_view text) {
    return platform::cp1252_to_utf8(OhneEndBlanks(std::string(text)));
}

std::string DateiNameText(std::string_view name) {
    // A Windows-1252 "ü" is the single byte FC, which is not valid UTF-8, so such a name is
    // converted. Pure ASCII passes unchanged.
    return platform::is_valid_utf8(name) ? std::string(name) : platform::cp1252_to_utf8(name);
}

namespace {

std::string feld(const CRechnung& r, int satzart, int i) {
    const CSatz* satz = r.FindSatz(satzart);
    // A missing record and an empty field look the same to the caller, which is why FillEinfachRow
    // asks FindSatz again.
    return satz ? DateiText(satz->GetFeld(i)) : std::string();
}

} // namespace

void FillEinfachRow(CRechnung* rechnung, RechnungRow& row) {
    row.m_betrag = rechnung->GetBetragText(',', '.');
    row.m_pRechnung = rechnung;
    const int typ = rechnung->m_pDatei ? rechnung->m_pDatei->m_dateiTyp : 0;
    if (typ == DATEITYP_QVL) {
        row.m_empfaenger = fmt::sprintf("%s, %s", feld(*rechnung, 200, 1), feld(*rechnung, 200, 2));
        row.m_patient = fmt::sprintf("%s, %s", feld(*rechnung, 250, 1), feld(*rechnung, 250, 2));
        // A missing record leaves its text empty, not a lone comma.
        if (!rechnung->FindSatz(200))
            row.m_empfaenger.clear();
        if (!rechnung->FindSatz(250))
            row.m_patient.clear();
    } else if (typ == DATEITYP_PAD) {
        row.m_empfaenger = feld(*rechnung, 200, 4);
        row.m_patient = feld(*rechnung, 300, 1);
    }
    // Has to follow the clearing above: a leftover ", " would count as a patient and block the
    // fallback.
    if (row.m_patient.empty())
        row.m_patient = row.m_empfaenger;
}

std::vector<RechnungRow> EinfachRows(CAbrechnungsDatei& datei) {
    // A negative count is taken as zero, since the cast would otherwise turn it into a huge size.
    std::vector<RechnungRow> rows(static_cast<std::size_t>(std::max(datei.m_rechnungen, 0)));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        RechnungRow& row = rows[static_cast<std::size_t>(i)];
        // Set before the null check, so an invoice that cannot be fetched still holds its place
        // and row position equals file index.
        row.m_index = i;
        CRechnung* r = datei.GetRechnung(i);
        if (!r)
            continue;
        row.m_patientNr = DateiText(r->m_text);
        row.m_rechnungsNr = DateiText(r->m_sysRechNr);
        FillEinfachRow(r, row);
    }
    return rows;
}

ZeilenTexte EinfachTexte(const RechnungRow& row) {
    ZeilenTexte t(SPALTEN_MAX);
    t[SPALTE_EMPFAENGER] = row.m_empfaenger;
    t[SPALTE_PATIENT] = row.m_patient;
    t[SPALTE_PATIENTNR] = row.m_patientNr;
    t[SPALTE_RECHNUNGSNR] = row.m_rechnungsNr;
    t[SPALTE_BETRAG] = row.m_betrag;
    t[SPALTE_ID] = fmt::sprintf("%d", row.m_index);
    return t;
}

ZeilenTexte SummenTexte(CAbrechnungsDatei& datei) {
    ZeilenTexte t(SPALTEN_MAX);
    t[SPALTE_EMPFAENGER] = datei.GetRechnungsAnzahlText() + " Rechnungen";
    t[SPALTE_BETRAG] = datei.GetGesamtbetragText(',', '.');
    // With 3 invoices the rows carry keys 0 to 2 and the total 4, so the total never shares a key
    // with an invoice.
    t[SPALTE_ID] = fmt::sprintf("%d", datei.m_rechnungen + 1);
    return t;
}

std::string DruckTitel(CAbrechnungsDatei& datei) {
    const std::string stapel = datei.GetStapelNrText();
    int nr = -1;
    // from_chars does not skip leading blanks, so "  12" would fail without this loop. Text
    // without a leading number, or one too large for int, ends in the title without a batch
    // number.
    const char* anfang = stapel.data();
    while (anfang < stapel.data() + stapel.size() && *anfang == ' ')
        ++anfang;
    if (std::from_chars(anfang, stapel.data() + stapel.size(), nr).ec != std::errc())
        nr = -1;
    if (nr < 0)
        return fmt::sprintf("Abrechnungsdatei von Teilnehmer %s", datei.GetVertragsNr());
    return fmt::sprintf("Abrechnungsstapel %d von Teilnehmer %s", nr, datei.GetVertragsNr());
}

} // namespace abrinhalt

namespace abrinhalt {

std::vector<std::string> LaengsteWerte(int logischeSpalte) {
    switch (logischeSpalte) {
    case SPALTE_PATIENTNR:
        return {"0000000000"};
    case SPALTE_RECHNUNGSNR:
        return {"R000000000"};
    case SPALTE_BETRAG:
        // The smallest 32-bit value, -2147483648 cents, with thousands dots; the lab amount below
        // is the same value without them.
        return {"-21.474.836,48"};
    case SPALTE_LABORBETRAG:
        return {"-21474836,48"};
    case SPALTE_LABORLEISTUNG:
        // Both words have ten letters, so only measuring them in the font in use tells which is
        // wider.
        return {"Eigenlabor", "Fremdlabor"};
    default:
        return {};
    }
}

std::string ListeButtonText(int dateiTyp) {
    switch (dateiTyp) {
    case DATEITYP_DDS02:
    case DATEITYP_DDS03:
    case DATEITYP_DDS03_ANLAGE:
    case DATEITYP_QVL:
    case DATEITYP_PAD:
        return "Dateiinhalt";
    default:
        return {};
    }
}

bool ListeButtonSichtbar(int dateiTyp) {
    return dateiTyp != DATEITYP_CHZ && dateiTyp != DATEITYP_CHA && !ListeButtonText(dateiTyp).empty();
}

std::string AnlagenHinweis(int dateiTyp, bool mitPartnerLaboren) {
    if (dateiTyp == DATEITYP_DDS02) {
        std::string t =
            "In dieser Datei werden Laborleistungen abgerechnet.\nBitte fügen Sie vor dem Versand die "
            "entsprechenden Belege hinzu.";
        if (mitPartnerLaboren)
            t += "\nbzw. geben Sie die notwendigen Informationen zur Partnerabrechnung an.";
        return t;
    }
    // These kinds ask for partner data only, so without partner labs they fall through to the
    // empty text.
    if ((dateiTyp == DATEITYP_DDS03 || dateiTyp == DATEITYP_DDS03_ANLAGE) && mitPartnerLaboren)
        return "Bitte geben Sie vor dem Versand die notwendigen Informationen\nzur Partnerabrechnung an.";
    return {};
}

} // namespace abrinhalt
