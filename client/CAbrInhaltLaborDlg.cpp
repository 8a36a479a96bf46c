/*
 * Lists invoices with their lab attachments: one grid row per attachment record, or a single row
 * for an invoice without any. The ID cell of each row holds a key made of invoice index and record
 * index; the button, icon and edit steps split that key again to find the record in m_rows. The
 * constructor reads the settings that decide which invoices can be edited, and derived lists
 * supply how records are built, edited and written. The receipt and selection dialogs are
 * functions installed from outside and shared by every list in the process.
 */
#include "client/CAbrInhaltLaborDlg.h"

#include "app/CClientApp.h"
#include "client/CGridCtrl.h"
#include "dds/DDSrzDatei.h"
#include "model/CQuzException.h"

#include <fmt/printf.h>

#include <QHeaderView>
#include <QPainter>
#include <QPixmap>

namespace {

// A static inside a function is constructed on first use, so a dialog can be installed at any
// time, even during static initialisation. Until then the function is empty, which RunBelegDialog
// checks for.
CAbrInhaltLaborDlg::BelegDialog& beleg_dialog() {
    static CAbrInhaltLaborDlg::BelegDialog d;
    return d;
}

CAbrInhaltLaborDlg::AuswahlDialog& auswahl_dialog() {
    static CAbrInhaltLaborDlg::AuswahlDialog d;
    return d;
}

// The ten images of the state cells (the tenth, blank, is used by no state).
std::vector<QIcon> zustands_bilder() {
    std::vector<QIcon> bilder;
    auto bild = [](auto malen) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        malen(p);
        return QIcon(pm);
    };
    // Text and colour are captured by value because the returned painter function runs after this
    // call has ended.
    auto text = [&](const QString& t, QColor farbe) {
        return [t, farbe](QPainter& p) {
            QFont f = p.font();
            f.setBold(true);
            f.setPixelSize(13);
            p.setFont(f);
            p.setPen(farbe);
            p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, t);
        };
    };
    auto haken = [](QPainter& p) {
        p.setPen(QPen(QColor(0, 150, 0), 2));
        p.drawPolyline(QPolygon({QPoint(3, 9), QPoint(7, 13), QPoint(13, 3)}));
    };
    auto klammer = [](QPainter& p) {
        p.setPen(QPen(QColor(90, 90, 90), 1.5));
        p.drawRoundedRect(QRectF(5, 1, 6, 14), 3, 3);
        p.drawLine(QPointF(8, 4), QPointF(8, 12));
    };
    auto durch = [](QPainter& p) {
        p.setPen(QPen(QColor(200, 0, 0), 2));
        p.drawLine(2, 2, 14, 14);
    };
    // Draws a first and b on top of it, which is how the struck-out and ticked variants are made
    // from one base symbol.
    auto mit = [](auto a, auto b) { return [a, b](QPainter& p) { a(p), b(p); }; };
    // The position in this list is the state number that SetCellState passes to the grid: 0 is the
    // tick, 3 the clip, 4 the clip struck out, 8 the ticked P. Inserting or reordering an image
    // would change the meaning of the cells.
    bilder.push_back(bild(haken));
    bilder.push_back(bild(text("?", QColor(200, 0, 0))));
    bilder.push_back(bild(text("L", QColor(0, 0, 160))));
    bilder.push_back(bild(klammer));
    bilder.push_back(bild(mit(klammer, durch)));
    bilder.push_back(bild(mit(klammer, haken)));
    bilder.push_back(bild(text("P", QColor(0, 0, 160))));
    bilder.push_back(bild(mit(text("P", QColor(0, 0, 160)), durch)));
    bilder.push_back(bild(mit(text("P", QColor(0, 0, 160)), haken)));
    bilder.push_back(bild([](QPainter&) {}));
    return bilder;
}

} // namespace

// Replaces the function for the lists already open as well; an empty function makes the receipt
// step end as Rejected.
void CAbrInhaltLaborDlg::SetBelegDialog(BelegDialog dialog) {
    beleg_dialog() = std::move(dialog);
}

void CAbrInhaltLaborDlg::SetAuswahlDialog(AuswahlDialog dialog) {
    auswahl_dialog() = std::move(dialog);
}

// Falls back to the default when no application object exists, so the list can also be built
// without one.
std::string CAbrInhaltLaborDlg::Profil(const char* section, const char* key, const char* def) {
    CClientApp* app = GetClientApp();
    return app ? app->ReadProfileString(section, key, def) : std::string(def);
}

CAbrInhaltLaborDlg::CAbrInhaltLaborDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore,
                                       bool pruefModus, QWidget* parent)
    : CAbrInhaltDlg(datei, partnerLabore, pruefModus, parent), m_pDDS(dynamic_cast<DDSrzDatei*>(datei)) {
    // A null list and an empty one count the same: no partner icons on the rows, and completeness
    // is judged without partner labs.
    m_hatPartnerLabore = partnerLabore && !partnerLabore->empty();
    // Only the exact value "1" switches the strict check on, and it is on when the setting is
    // absent.
    m_strictCheck = Profil("RZAnlagen", "StrictCheck", "1") == "1";
    if (m_pDDS)
        m_anlagenDir = m_pDDS->GetAnlagenDir();
    m_fremdKeywords = abrinhalt::ParseKeywordList(
        Profil("RZAnlagen", "FremdlaborAusdruck", "fremdlabor;dentallabor;labkostengewe"));
    m_eigenKeywords = abrinhalt::ParseKeywordList(
        Profil("RZAnlagen", "EigenlaborAusdruck", "eigenlabor;praxislabor;labkostenpraxis"));
    m_grid->SetImageList(zustands_bilder());
}

// Must run before OnInitDialog, which reads the column table for the headings and the footnote for
// the label.
void CAbrInhaltLaborDlg::UebernehmeSpalten(const abrinhalt::Spalten& s) {
    m_spaltenAnzahl = s.m_anzahl;
    std::copy_n(s.m_defs.begin(), std::min(s.m_defs.size(), m_spalten.size()), m_spalten.begin());
    m_fussnote = s.m_fussnote;
}

// Without an installed dialog the answer equals a cancel, so callers need no separate case for it.
int CAbrInhaltLaborDlg::RunBelegDialog(AnlageRecord& record, int mode, const PartnerLabore* labore) {
    return beleg_dialog() ? beleg_dialog()(record, mode, labore, this) : QDialog::Rejected;
}

int CAbrInhaltLaborDlg::RunAuswahlDialog(CAnlage* const* anlagen, int anzahl, int& gewaehlt) {
    // Reset first, so a cancelled or absent dialog does not leave an old choice in the caller's
    // variable.
    gewaehlt = -1;
    return auswahl_dialog() ? auswahl_dialog()(anlagen, anzahl, gewaehlt, this) : QDialog::Rejected;
}

void CAbrInhaltLaborDlg::SetCellState(int gridRow, int gridColumn, int state) {
    m_grid->SetItemImage(gridRow, gridColumn, state);
    const QString tip = QString::fromStdString(abrinhalt::StateTipText(state));
    if (gridRow > 0) {
        // Row 0 is the header, whose tip belongs to the header item; a column without such an item
        // is skipped.
        m_grid->SetCellTip(gridRow, gridColumn, tip);
    } else if (QTableWidgetItem* kopf = m_grid->horizontalHeaderItem(gridColumn)) {
        kopf->setToolTip(tip);
    }
}

void CAbrInhaltLaborDlg::SetupColumns() {
    // The headings must exist first, since the two icons and their tips are attached to them.
    CAbrInhaltDlg::SetupColumns();
    SetCellState(0, m_spalten[abrinhalt::SPALTE_ANLAGE].m_gridSpalte, abrinhalt::STATE_ANLAGE);
    SetCellState(0, m_spalten[abrinhalt::SPALTE_PARTNER].m_gridSpalte, abrinhalt::STATE_PARTNER);
}

// The button cell is left out because AddButtons sets it later, and only for rows that may be
// edited.
void CAbrInhaltLaborDlg::AddRow(int gridRow, const abrinhalt::ZeilenTexte& texte) {
    // Every column but the button's.
    for (int i = 0; i < static_cast<int>(texte.size()) && i <= abrinhalt::SPALTE_LABORLEISTUNG; ++i) {
        if (i == abrinhalt::SPALTE_BUTTON)
            continue;
        const abrinhalt::ColumnDef& d = m_spalten[static_cast<std::size_t>(i)];
        m_grid->SetItemText(gridRow, d.m_gridSpalte,
                            QString::fromStdString(texte[static_cast<std::size_t>(i)]), d.m_ausrichtung);
    }
}

void CAbrInhaltLaborDlg::FillInvoiceRow(CRechnung* rechnung, abrinhalt::RechnungRow& row) {
    row.m_betrag = rechnung->GetBetragText(',', '.');
    row.m_pRechnung = rechnung;
    auto* dds = dynamic_cast<DDSrzRechnung*>(rechnung);
    // Every lab-cost item of the invoice, however many: no fixed buffer bounds them.
    const std::vector<LabItem> items =
        dds ? dds->ClassifyLaborkosten(m_laborArt, m_fremdKeywords, m_eigenKeywords) : std::vector<LabItem>{};
    row.m_laborPositionen = static_cast<int>(items.size());
    // Cleared before BuildAttachmentRecords, so filling the same row again does not double its
    // records.
    row.m_anlagen.clear();
    abrinhalt::FillLaborTexte(*rechnung, row);
    // With the strict check on, an invoice without lab items gets no button and no records; with
    // it off, every DDS-RZ invoice becomes editable, even with 0 items.
    if (dds && (!m_strictCheck || row.m_laborPositionen > 0)) {
        row.m_editierbar = true;
        row.m_buttonText = "Bearbeiten";
        BuildAttachmentRecords(*dds, row, items);
    }
    if (row.m_patient.empty())
        row.m_patient = row.m_empfaenger;
    row.m_gelistet = true;
}

// Each invoice keeps the slot of its own index in m_rows, even when GetRechnung returns null,
// because the keys in the grid index straight into this vector. A negative count is treated as 0.
void CAbrInhaltLaborDlg::FillRows() {
    const int n = std::max(m_pDatei->m_rechnungen, 0);
    m_rows.assign(static_cast<std::size_t>(n), abrinhalt::RechnungRow{});
    for (int i = 0; i < n; ++i) {
        abrinhalt::RechnungRow& row = m_rows[static_cast<std::size_t>(i)];
        row.m_index = i;
        CRechnung* r = m_pDatei->GetRechnung(i);
        if (!r)
            continue;
        row.m_patientNr = abrinhalt::DateiText(r->m_text);
        row.m_rechnungsNr = abrinhalt::DateiText(r->m_sysRechNr);
        FillInvoiceRow(r, row);
        // Check mode leaves here, after the records that IsComplete examines have been built and
        // before the grid is touched.
        if (m_pruefModus || !row.m_gelistet)
            continue;
        const QString label = QString::fromStdString(fmt::sprintf("%d", i));
        if (row.m_anlagen.empty()) {
            AddRow(m_grid->InsertRow(label), abrinhalt::LaborTexte(row, abrinhalt::kOhneAnlage));
        } else {
            // The rows of one invoice share its label and differ in the record index h: three
            // records of invoice 4 give three rows labelled 4.
            for (int h = 0; h < static_cast<int>(row.m_anlagen.size()); ++h)
                AddRow(m_grid->InsertRow(label), abrinhalt::LaborTexte(row, h));
        }
        UpdateRowIcons(row);
    }
    if (m_pruefModus)
        return;
    // The buttons are set while the grid holds only the heading and invoice rows; the total row is
    // appended afterwards.
    AddButtons();
    // The count includes the heading: with three invoice rows it is 4, so the total row gets 5 as
    // label and ID. The ID from SummenTexte is replaced because rows can outnumber invoices here.
    const int zeilen = m_grid->GetRowCount();
    const int r = m_grid->InsertRow(QString::fromStdString(fmt::sprintf("%d", zeilen + 1)));
    for (int c = 0; c < m_grid->columnCount(); ++c)
        m_grid->SetItemBkColour(r, c, QColor(192, 192, 192));
    abrinhalt::ZeilenTexte summe = abrinhalt::SummenTexte(*m_pDatei);
    summe[abrinhalt::SPALTE_ID] = fmt::sprintf("%d", zeilen + 1);
    AddRow(r, summe);
}

void CAbrInhaltLaborDlg::AddButtons() {
    const int spalteId = m_spalten[abrinhalt::SPALTE_ID].m_gridSpalte;
    const int spalteButton = m_spalten[abrinhalt::SPALTE_BUTTON].m_gridSpalte;
    for (int z = 1; z < m_grid->GetRowCount(); ++z) {
        int a = 0, b = 0;
        if (!abrinhalt::SplitLaborKey(m_grid->GetItemText(z, spalteId).toStdString(), a, b))
            continue;
        // A row without an attachment gets no button, even if its invoice is editable, since there
        // is no record to open.
        if (a < 0 || a >= static_cast<int>(m_rows.size()) || b == abrinhalt::kOhneAnlage)
            continue;
        const abrinhalt::RechnungRow& row = m_rows[static_cast<std::size_t>(a)];
        if (row.m_editierbar)
            m_grid->SetButtonCell(z, spalteButton, QString::fromStdString(row.m_buttonText));
    }
}

// Searches the whole grid for the invoice's keys instead of remembering row numbers, so it serves
// both the first fill and the refresh after an edit.
void CAbrInhaltLaborDlg::UpdateRowIcons(abrinhalt::RechnungRow& row) {
    if (m_pruefModus || !row.m_gelistet)
        return;
    const int spalteId = m_spalten[abrinhalt::SPALTE_ID].m_gridSpalte;
    for (int z = 1; z < m_grid->GetRowCount(); ++z) {
        int a = 0, b = 0;
        if (!abrinhalt::SplitLaborKey(m_grid->GetItemText(z, spalteId).toStdString(), a, b))
            continue;
        // Keys of other invoices, and record indexes outside the current records, are skipped;
        // this check protects the access below.
        if (a != row.m_index || b == abrinhalt::kOhneAnlage || b < 0 ||
            b >= static_cast<int>(row.m_anlagen.size()))
            continue;
        const AnlageRecord& rec = row.m_anlagen[static_cast<std::size_t>(b)];
        if (m_hatPartnerLabore)
            SetCellState(z, m_spalten[abrinhalt::SPALTE_PARTNER].m_gridSpalte, abrinhalt::PartnerState(rec));
        SetCellState(z, m_spalten[abrinhalt::SPALTE_ANLAGE].m_gridSpalte, abrinhalt::AnlageState(rec));
    }
    m_grid->viewport()->update();
}

// The key comes from the clicked row's ID cell. Both indexes are checked before use, so a row
// whose key names no existing record does nothing.
void CAbrInhaltLaborDlg::OnEditButton(const std::string& key) {
    if (CClientApp* app = GetClientApp()) {
        std::string meldung;
        (void)app->CheckSessionAlive(nullptr, meldung); // keeps the session alive; never stops the edit
    }
    int a = 0, b = 0;
    if (!abrinhalt::SplitLaborKey(key, a, b) || a < 0 || a >= static_cast<int>(m_rows.size()))
        return;
    abrinhalt::RechnungRow& row = m_rows[static_cast<std::size_t>(a)];
    if (b < 0 || b >= static_cast<int>(row.m_anlagen.size()))
        return;
    EditAttachment(row, b);
    // The icons are refreshed whatever the edit's outcome, as EditAttachment reports none.
    UpdateRowIcons(row);
}

// With the side-file flag set, the records are not examined at all. Otherwise a single open record
// makes the list incomplete, while a list without records counts as complete. DoModal turns the
// answer into 1 or 0 in check mode.
bool CAbrInhaltLaborDlg::IsComplete() {
    if (m_fremdeSeitendateien)
        return true;
    for (const abrinhalt::RechnungRow& row : m_rows)
        for (const AnlageRecord& rec : row.m_anlagen)
            if (abrinhalt::RecordOffen(rec, m_hatPartnerLabore))
                return false;
    return true;
}

// A CQuzException is shown to the user and turned into false, which keeps the window open in OnOK;
// other exception types pass through to the caller.
bool CAbrInhaltLaborDlg::CommitChanges() {
    try {
        WriteAttachments();
    } catch (const CQuzException& e) {
        e.ReportError();
        return false;
    }
    return true;
}
