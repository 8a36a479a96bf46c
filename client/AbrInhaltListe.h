#pragma once
// What the invoice list of a fixed-width billing file shows, without any window: the column
// tables, one row per invoice with its texts, the total row and the print title. The dialogs of
// the client only put these texts into their grid.

#include "client/AnlageRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CAbrechnungsDatei;
class CRechnung;

namespace abrinhalt {

// Logical columns: what a column shows, independent of where it stands in the grid.
enum Spalte : int {
    SPALTE_EMPFAENGER = 0,
    SPALTE_PATIENT = 1,
    SPALTE_PATIENTNR = 2,
    SPALTE_RECHNUNGSNR = 3,
    SPALTE_BETRAG = 4,
    SPALTE_ID = 5,
    SPALTE_ANLAGE = 6,
    SPALTE_PARTNER = 7,
    SPALTE_BUTTON = 8,
    SPALTE_LABORBETRAG = 9,
    SPALTE_LABORLEISTUNG = 10,
    SPALTEN_MAX = 16
};

enum Ausrichtung : int { LINKS = 0, ZENTRIERT = 1, RECHTS = 2 };

struct ColumnDef {
    int m_gridSpalte = 0;  // position in the grid, from 0
    int m_breite = 0;      // pixels; 0 hides the column (its cells keep their data)
    std::string m_titel;   // heading
    int m_ausrichtung = 0; // Ausrichtung, for the heading and every text cell
};

struct RechnungRow {
    CRechnung* m_pRechnung = nullptr; // borrowed from the billing file
    int m_index = -1;                 // position in the billing file
    bool m_gelistet = true;
    bool m_editierbar = false;
    std::string m_buttonText;
    std::string m_patientNr;
    std::string m_rechnungsNr;
    std::string m_betrag;
    std::string m_empfaenger;
    std::string m_patient;
    int m_laborPositionen = 0;
    std::vector<AnlageRecord> m_anlagen; // lab lists: one record per lab-cost item
};

// The columns of the plain list (six used entries) for a file kind. A non-empty
// betragErgText marks the amount heading with '*' and gives the footnote "* " + betragErgText.
struct Spalten {
    int m_anzahl = 0;
    std::vector<ColumnDef> m_defs; // indexed by logical column
    std::string m_fussnote;
};
[[nodiscard]] Spalten EinfachSpalten(int dateiTyp, const std::string& betragErgText);

// Text without its trailing blanks.
[[nodiscard]] std::string OhneEndBlanks(std::string s);

// A text of the billing file as the lists, their printout and the attachment dialogs show it:
// without trailing blanks, in UTF-8. Records hold Windows-1252 in memory, converted from the
// character set the file's header declares when they were read; every text of the file passes
// here before it reaches a window, so that a name reads as the practice wrote it.
[[nodiscard]] std::string DateiText(std::string_view text);
// A file name of an attachment as the dialogs show it: names on this system are UTF-8, but a name
// stored in a billing file's attachment container is the file's single-byte text.
[[nodiscard]] std::string DateiNameText(std::string_view name);

// The plain list's texts of an invoice: amount, recipient and patient by the kind of the
// invoice's file (QVL: records 0200 and 0250; PAD: records 0200 and 0300; other kinds: empty);
// an empty patient takes the recipient.
void FillEinfachRow(CRechnung* rechnung, RechnungRow& row);

// One row of the plain list per invoice of the file, in file order.
[[nodiscard]] std::vector<RechnungRow> EinfachRows(CAbrechnungsDatei& datei);

// The texts of a grid row by logical column (SPALTEN_MAX entries, empty where nothing shows).
using ZeilenTexte = std::vector<std::string>;
[[nodiscard]] ZeilenTexte EinfachTexte(const RechnungRow& row);
// The total row: "<count> Rechnungen", the file total and the key invoice count + 1.
[[nodiscard]] ZeilenTexte SummenTexte(CAbrechnungsDatei& datei);

// The widest values a column can show by the formats (invoice and patient numbers of 10
// characters, amounts of 32-bit cents, the lab services): a readable list shows them whole. Empty
// for columns of free text or icons.
[[nodiscard]] std::vector<std::string> LaengsteWerte(int logischeSpalte);

// Title of the printout: the batch number and the participant.
[[nodiscard]] std::string DruckTitel(CAbrechnungsDatei& datei);

} // namespace abrinhalt

namespace abrinhalt {

// The send dialog's content-list button: its text ("Dateiinhalt" for the fixed-width kinds, else
// empty) and whether it shows.
[[nodiscard]] std::string ListeButtonText(int dateiTyp);
[[nodiscard]] bool ListeButtonSichtbar(int dateiTyp);

// The reminder after login when attachment decisions are missing; empty for kinds without one.
[[nodiscard]] std::string AnlagenHinweis(int dateiTyp, bool mitPartnerLaboren);

} // namespace abrinhalt
