/*
 * Turns the lab items of an invoice into table rows with receipt records, and writes those records
 * back as side INIs and attachments of the DDS file. There are two paths: the scan path matches
 * attachments by amount and on writing rebuilds the file's attachment list, while the delivered
 * path matches by what the side INI says and on writing only adds INIs to attachments already
 * listed. In between, the state functions derive from each record what is still open. Rows are
 * tied to their records by a key made of invoice index and record index.
 */
#include "client/AbrInhaltLabor.h"

#include "dds/DDSrzDatei.h"
#include "model/CQuzException.h"
#include "model/CSatz.h"
#include "platform/number.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>

namespace abrinhalt {

// A state without a case here gives an empty text, not an error.
std::string StateTipText(int state) {
    switch (state) {
    case STATE_OK:
        return "Alles OK";
    case STATE_OFFEN:
        return "Zu dieser Rechnung wurde noch keine Entscheidung getroffen!";
    case STATE_WEITERE:
        return "Zu dieser Rechnung existieren weitere Laborleistungen";
    case STATE_ANLAGE:
        return "Anlage";
    case STATE_KEINE_ANLAGE:
        return "Es wurde keine Anlage hinzugefügt.";
    case STATE_ANLAGE_OK:
        return "Eine Anlage wurde zugeordnet.";
    case STATE_PARTNER:
        return "Partnerabrechung";
    case STATE_KEIN_PARTNER:
        return "Es wird keine Partnerabrechnung durchgeführt.";
    case STATE_PARTNER_OK:
        return "Die Angaben zur Partnerabrechnung sind vollständig.";
    default:
        return {};
    }
}

// Splits at semicolons, drops spaces, dots, hyphens and slashes, and lowers A to Z only, so "Dr.
// Lab-X;B/C" gives "drlabx" and "bc". Umlauts stay as they are. The loop runs at least once: an
// empty text gives one empty keyword, and "a;;b" gives an empty one in the middle, but a semicolon
// at the very end adds none.
std::vector<std::string> ParseKeywordList(const std::string& text) {
    std::vector<std::string> list;
    std::string rest = text;
    do {
        const std::size_t p = rest.find(';');
        std::string token = rest.substr(0, p);
        rest = p == std::string::npos ? std::string() : rest.substr(p + 1);
        std::string k;
        for (char c : token) {
            if (c == ' ' || c == '.' || c == '-' || c == '/')
                continue;
            k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        list.push_back(k);
    } while (!rest.empty());
    return list;
}

namespace {

// The definitions are indexed by the SPALTE_ constants, while their first numbers are a
// permutation of 0 to 10. A further column needs a free number there and a higher m_anzahl. The ID
// column has width 0 but is still given its key by LaborTexte.
Spalten labor_spalten(const std::string& betragErgText) {
    Spalten s;
    s.m_anzahl = 11;
    s.m_defs.resize(SPALTEN_MAX);
    // A supplementary text puts the star on the amount's heading and the matching footnote below;
    // the two must appear together.
    const bool erg = !betragErgText.empty();
    s.m_defs[SPALTE_EMPFAENGER] = {0, 125, "Rechnungsempfänger", LINKS};
    s.m_defs[SPALTE_PATIENT] = {3, 125, "Patient", LINKS};
    s.m_defs[SPALTE_PATIENTNR] = {4, 70, "Patientennr.", RECHTS};
    s.m_defs[SPALTE_RECHNUNGSNR] = {1, 80, "Rechnungsnr.", RECHTS};
    s.m_defs[SPALTE_BETRAG] = {2, 80, erg ? "Rech. Betrag*" : "Rech. Betrag", RECHTS};
    s.m_defs[SPALTE_ID] = {7, 0, "ID", RECHTS};
    s.m_defs[SPALTE_ANLAGE] = {8, 23, "", ZENTRIERT};
    s.m_defs[SPALTE_PARTNER] = {9, 23, "", ZENTRIERT};
    s.m_defs[SPALTE_BUTTON] = {10, 80, "", ZENTRIERT};
    s.m_defs[SPALTE_LABORBETRAG] = {6, 70, "Laborbetrag", RECHTS};
    s.m_defs[SPALTE_LABORLEISTUNG] = {5, 75, "Laborleistung", LINKS};
    if (erg)
        s.m_fussnote = "* " + betragErgText;
    return s;
}

std::string feld(const CRechnung& r, int satzart, int i) {
    const CSatz* satz = r.FindSatz(satzart);
    return satz ? DateiText(satz->GetFeld(i)) : std::string();
}

// The test for the record keeps a missing one from giving a lone ", ".
std::string namen(const CRechnung& r, int satzart, int erstes, int zweites) {
    if (!r.FindSatz(satzart))
        return {};
    return fmt::sprintf("%s, %s", feld(r, satzart, erstes), feld(r, satzart, zweites));
}

// Sets only amount, kind and patient. Whether a receipt or a partner is expected is left to the
// callers, which differ in it.
AnlageRecord neuer_record(const LabItem& item, const RechnungRow& row) {
    AnlageRecord r;
    r.m_betrag = item.betrag;
    r.m_laborArt = std::string(1, item.kategorie);
    r.m_patient = row.m_patient;
    return r;
}

bool gleich_ohne_fall(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Columns are hidden by width 0 and not removed, so the SPALTE_ indexes hold for every layout.
Spalten ScanSpalten(bool mitPartnerLaboren, char laborArt, const std::string& betragErgText) {
    Spalten s = labor_spalten(betragErgText);
    s.m_defs[SPALTE_PARTNER].m_breite = mitPartnerLaboren ? 23 : 0;
    s.m_defs[SPALTE_LABORLEISTUNG].m_breite = laborArt == 'F' ? 0 : 75;
    return s;
}

Spalten AnlageSpalten(bool mitPartnerLaboren, bool fremd, const std::string& betragErgText) {
    Spalten s = labor_spalten(betragErgText);
    // The partner column, its button and the lab amount appear together or not at all.
    const bool partner = mitPartnerLaboren && !fremd;
    s.m_defs[SPALTE_ANLAGE].m_breite = 0;
    s.m_defs[SPALTE_PARTNER].m_breite = partner ? 23 : 0;
    s.m_defs[SPALTE_BUTTON].m_breite = partner ? 80 : 0;
    s.m_defs[SPALTE_LABORBETRAG].m_breite = partner ? 70 : 0;
    s.m_defs[SPALTE_LABORLEISTUNG].m_breite = 0;
    return s;
}

// Invoice 7 with record 2 gives "0007/0002". SplitLaborKey reads four digits from each end, so
// both numbers must lie within 0 to 9999 to come back unchanged.
std::string LaborKey(int rechnung, int anlage) {
    return fmt::sprintf("%04d/%04d", rechnung, anlage);
}

// Only the length is tested, not the separator. On false both outputs keep their old values.
bool SplitLaborKey(const std::string& key, int& rechnung, int& anlage) {
    if (key.size() < 8)
        return false;
    rechnung = platform::atoi_c(std::string_view(key).substr(0, 4));
    anlage = platform::atoi_c(std::string_view(key).substr(key.size() - 4));
    return true;
}

void FillLaborTexte(const CRechnung& rechnung, RechnungRow& row) {
    row.m_empfaenger = namen(rechnung, 100, 0, 1);
    // Without a record 110 the name comes from record 121, there with field 3 before field 2. If
    // both are missing the text is empty.
    row.m_patient = rechnung.FindSatz(110) ? namen(rechnung, 110, 0, 1) : namen(rechnung, 121, 3, 2);
}

// The invoice's own texts go only on its first line (h is 0) or on its single line without
// records, so further records do not repeat them. The key is set for any h; one outside the
// records gets no lab texts.
ZeilenTexte LaborTexte(const RechnungRow& row, int h) {
    ZeilenTexte t(SPALTEN_MAX);
    if (h == 0 || h == kOhneAnlage) {
        t[SPALTE_EMPFAENGER] = row.m_empfaenger;
        t[SPALTE_PATIENT] = row.m_patient;
        t[SPALTE_PATIENTNR] = row.m_patientNr;
        t[SPALTE_RECHNUNGSNR] = row.m_rechnungsNr;
        t[SPALTE_BETRAG] = row.m_betrag;
    }
    t[SPALTE_ID] = LaborKey(row.m_index, h);
    if (h != kOhneAnlage && h >= 0 && h < static_cast<int>(row.m_anlagen.size())) {
        const AnlageRecord& r = row.m_anlagen[static_cast<std::size_t>(h)];
        // Amounts are whole cents: 12345 becomes "123,45" and 1205 becomes "12,05", the padding
        // keeping the zero.
        t[SPALTE_LABORBETRAG] = fmt::sprintf("%d,%02d", r.m_betrag / 100, r.m_betrag % 100);
        t[SPALTE_LABORLEISTUNG] = r.m_laborArt == "E" ? "Eigenlabor" : "Fremdlabor";
    }
    return t;
}

int AnlageState(const AnlageRecord& r) {
    if (!r.m_beleg)
        return STATE_KEINE_ANLAGE;
    return r.m_bildPfad.empty() ? STATE_OFFEN : STATE_ANLAGE_OK;
}

// An own lab ("E") has no partner state at all, so its partner flag is not looked at.
int PartnerState(const AnlageRecord& r) {
    if (r.m_laborArt == "E")
        return STATE_KEINS;
    if (!r.m_partner)
        return STATE_KEIN_PARTNER;
    return r.m_laborVertragsNr.empty() ? STATE_OFFEN : STATE_PARTNER_OK;
}

// True when AnlageState gives STATE_OFFEN, or PartnerState does while partner labs are in use. The
// conditions are written out again here, so a change to either function must be repeated.
bool RecordOffen(const AnlageRecord& r, bool mitPartnerLaboren) {
    const bool partnerOffen =
        mitPartnerLaboren && r.m_laborArt != "E" && r.m_partner && r.m_laborVertragsNr.empty();
    return partnerOffen || (r.m_beleg && r.m_bildPfad.empty());
}

namespace {

// Where an attachment's image and side INI lie (an attachment of a container: its unpacked copy).
std::string bild_von(const DDSrzRechnung& rechnung, const CAnlage& e) {
    // The cast gives null when the invoice has no file or one of another type; the path stored in
    // the attachment is then used.
    auto* datei = dynamic_cast<DDSrzDatei*>(rechnung.m_pDatei);
    return datei ? datei->GetAnlageDatei(e) : e.m_pfad;
}

std::string ini_von(const DDSrzRechnung& rechnung, const CAnlage& e) {
    auto* datei = dynamic_cast<DDSrzDatei*>(rechnung.m_pDatei);
    return datei ? datei->GetAnlageIniDatei(e) : e.m_iniPfad;
}

} // namespace

// Gives each item the first free attachment of exactly its amount: with two items of 5000 and two
// such attachments, the first item takes the first and the second the other. A third item of 5000
// finds none and falls back to an INI in anlagenDir. The result has one record per item, in the
// same order, which the record index in the key relies on.
std::vector<AnlageRecord> BuildScanRecords(const DDSrzRechnung& rechnung, const RechnungRow& row,
                                           const std::vector<LabItem>& items, const std::string& anlagenDir) {
    std::vector<AnlageRecord> records;
    std::vector<bool> vergeben(static_cast<std::size_t>(rechnung.m_anzahlAnlagen), false);
    for (std::size_t k = 0; k < items.size(); ++k) {
        AnlageRecord r = neuer_record(items[k], row);
        bool gefunden = false;
        for (int a = 0; a < rechnung.m_anzahlAnlagen && !gefunden; ++a) {
            // An entry of the list can be null and is passed over.
            const CAnlage* e = rechnung.m_pAnlagen[static_cast<std::size_t>(a)];
            // Two items of the same amount must not share one receipt.
            if (!e || vergeben[static_cast<std::size_t>(a)] || e->m_laborBetrag != items[k].betrag)
                continue;
            vergeben[static_cast<std::size_t>(a)] = true;
            gefunden = true;
            r.m_bildPfad = bild_von(rechnung, *e);
            r.m_beleg = 1;
            if (!e->m_iniPfad.empty())
                (void)ReadAttachmentIniEigen(r, ini_von(rechnung, *e));
        }
        // The INI is tried only when no attachment matched. For invoice 7 and item 2 its name is
        // "00070002.ini"; anlagenDir is put in front as it is and so must end with a separator. If
        // that read fails too, the item starts out with receipt and partner both expected.
        if (!gefunden && !ReadAttachmentIniEigen(r, fmt::sprintf("%s%04d%04d.ini", anlagenDir, row.m_index,
                                                                 static_cast<int>(k)))) {
            r.m_beleg = 1;
            r.m_partner = 1;
        }
        records.push_back(std::move(r));
    }
    return records;
}

// Here the amount is not compared: ReadAttachmentIniGeliefert decides whether an INI belongs to
// the item, and the first free attachment it accepts is taken. Attachments without a side INI
// cannot match. An item left without one keeps both flags set and so still asks for its receipt.
std::vector<AnlageRecord> BuildAnlageRecords(const DDSrzRechnung& rechnung, const RechnungRow& row,
                                             const std::vector<LabItem>& items) {
    std::vector<AnlageRecord> records;
    std::vector<bool> vergeben(static_cast<std::size_t>(rechnung.m_anzahlAnlagen), false);
    for (const LabItem& item : items) {
        AnlageRecord r = neuer_record(item, row);
        r.m_beleg = 1;
        r.m_partner = 1;
        for (int a = 0; a < rechnung.m_anzahlAnlagen; ++a) {
            const CAnlage* e = rechnung.m_pAnlagen[static_cast<std::size_t>(a)];
            if (!e || vergeben[static_cast<std::size_t>(a)] || e->m_iniPfad.empty())
                continue;
            if (ReadAttachmentIniGeliefert(r, ini_von(rechnung, *e))) {
                vergeben[static_cast<std::size_t>(a)] = true;
                r.m_bildPfad = bild_von(rechnung, *e);
                break;
            }
        }
        records.push_back(std::move(r));
    }
    return records;
}

// Stops at the first side INI whose creator is not kAnlageErsteller. Attachments without an INI do
// not count.
bool HasForeignSideFiles(DDSrzDatei& datei) {
    for (int i = 0; i < datei.m_rechnungen; ++i) {
        const DDSrzRechnung* r = datei.GetDDSRechnung(i);
        if (!r)
            continue;
        for (int a = 0; a < r->m_anzahlAnlagen; ++a) {
            const CAnlage* e = r->m_pAnlagen[static_cast<std::size_t>(a)];
            if (e && !e->m_iniPfad.empty() &&
                AttachmentIniCreator(datei.GetAnlageIniDatei(*e)) != kAnlageErsteller)
                return true;
        }
    }
    return false;
}

// Rebuilds the attachments from the rows alone, so any attachment that no record names is gone
// afterwards. A throw leaves the lists filled only up to the failing record.
void WriteScanAttachments(DDSrzDatei& datei, std::vector<RechnungRow>& rows, const std::string& anlagenDir) {
    datei.ResetAnlagen();
    for (RechnungRow& row : rows) {
        // The invoice's list is emptied just before its own records are added, which relies on
        // each invoice having one row.
        if (auto* r = dynamic_cast<DDSrzRechnung*>(row.m_pRechnung))
            r->ResetAnlagen();
        for (const AnlageRecord& rec : row.m_anlagen) {
            (void)WriteAttachmentIni(row, rec, anlagenDir);
            // The file reads the side INI just written and attaches the image to its invoice.
            // A full list would drop the receipt without a word: it is refused like a 26th one.
            if (rec.m_beleg && !rec.m_bildPfad.empty() && !datei.AddAnlageDatei(rec.m_bildPfad))
                THROW_QUZ(-1,
                          fmt::sprintf("Die Anlage %s konnte nicht in die Anlagenliste aufgenommen werden!",
                                       rec.m_bildPfad));
        }
    }
}

void RegisterDeliveredIni(DDSrzDatei& datei, const std::string& bildPfad, const std::string& iniPfad) {
    if (bildPfad.empty())
        return;
    // The count is capped by the capacity so that the index stays within the array.
    const int n = std::min(datei.m_anlagenAnzahl, datei.GetAnlagenKapazitaet());
    for (int i = 0; i < n; ++i) {
        CAnlage& e = datei.m_pAnlage[static_cast<std::size_t>(i)];
        // An entry that already has an INI keeps it. The path compared is the one GetAnlageDatei
        // gives, as in bild_von, so an attachment unpacked from a container is found by its copy.
        // The loop does not stop at a match, so each entry with that path gets the INI.
        if (e.m_iniPfad.empty() && gleich_ohne_fall(datei.GetAnlageDatei(e), bildPfad))
            (void)datei.SetAnlageIni(&e, iniPfad);
    }
}

// Leaves the file's attachment list standing, unlike WriteScanAttachments.
void WriteAnlageAttachments(DDSrzDatei& datei, std::vector<RechnungRow>& rows,
                            const std::string& anlagenDir) {
    for (RechnungRow& row : rows)
        for (const AnlageRecord& rec : row.m_anlagen) {
            // The INI is written for a record without an image too, but RegisterDeliveredIni then
            // returns at once and enters nothing.
            const std::string ini = WriteAttachmentIni(row, rec, anlagenDir);
            RegisterDeliveredIni(datei, rec.m_bildPfad, ini);
        }
}

} // namespace abrinhalt
