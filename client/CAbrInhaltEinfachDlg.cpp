/*
 * Picks the column table and footnote for the file's type in the constructor, then turns each
 * listed invoice into one grid row and closes with a grey total row. The base calls FillRows after
 * the columns exist, except in check mode, where only the row data is built.
 */
#include "client/CAbrInhaltEinfachDlg.h"

#include "app/CClientApp.h"
#include "client/CGridCtrl.h"
#include "model/CAbrechnungsDatei.h"
#include "model/CRechnung.h"

#include <fmt/printf.h>

#include <algorithm>

CAbrInhaltEinfachDlg::CAbrInhaltEinfachDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore,
                                           bool pruefModus, QWidget* parent)
    : CAbrInhaltDlg(datei, partnerLabore, pruefModus, parent) {
    m_listenArt = 1;
    CClientApp* app = GetClientApp();
    const std::string erg =
        app ? app->ReadProfileString("Abrechnungsversand", "BetragErgText", "") : std::string();
    const abrinhalt::Spalten s = abrinhalt::EinfachSpalten(datei ? datei->m_dateiTyp : 0, erg);
    m_spaltenAnzahl = s.m_anzahl;
    // The copy stops at the smaller of the two arrays, so a longer table cannot run past
    // m_spalten.
    std::copy_n(s.m_defs.begin(), std::min(s.m_defs.size(), m_spalten.size()), m_spalten.begin());
    m_fussnote = s.m_fussnote;
}

void CAbrInhaltEinfachDlg::FillInvoiceRow(CRechnung* rechnung, abrinhalt::RechnungRow& row) {
    abrinhalt::FillEinfachRow(rechnung, row);
}

void CAbrInhaltEinfachDlg::AddRow(int gridRow, const abrinhalt::ZeilenTexte& texte) {
    SetzeTexte(gridRow, texte, abrinhalt::SPALTE_ID);
}

// The row data is kept in m_rows even in check mode, and the grid is left untouched there.
void CAbrInhaltEinfachDlg::FillRows() {
    m_rows = abrinhalt::EinfachRows(*m_pDatei);
    if (m_pruefModus)
        return; // the plain list is always complete; nothing to show
    for (const abrinhalt::RechnungRow& row : m_rows) {
        if (!row.m_gelistet)
            continue;
        const int r = m_grid->InsertRow(QString::fromStdString(fmt::sprintf("%d", row.m_index)));
        AddRow(r, abrinhalt::EinfachTexte(row));
    }
    // The total row is labelled one past the invoice count: 3 for two invoices.
    const int r = m_grid->InsertRow(QString::fromStdString(fmt::sprintf("%d", m_pDatei->m_rechnungen + 1)));
    for (int c = 0; c < m_grid->columnCount(); ++c)
        m_grid->SetItemBkColour(r, c, QColor(192, 192, 192));
    AddRow(r, abrinhalt::SummenTexte(*m_pDatei));
}
