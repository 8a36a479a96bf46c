/*
 * Lets the user pick one entry of a caller-owned attachment array and hands its index back through
 * a pointer. The constructor sets that result to -1 and wires the signals; DoModal then fills the
 * grid and runs the event loop. A click only remembers the row, and OnOK alone writes the index,
 * so cancelling leaves -1. The free function at the end registers this dialog and the receipt
 * dialog as callbacks of the lab lists.
 */
#include "client/CAnlageAuswahlDlg.h"

#include "app/Edition.h"
#include "client/CAbrInhaltLaborDlg.h"
#include "client/CBelegDlg.h"
#include "client/CGridCtrl.h"
#include "dds/CAnlage.h"
#include "platform/prompt.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Base name and extension of a path that may use either separator.
std::string dateiName(const std::string& pfad) {
    // "C:\Anlagen\Beleg 2.TIF" gives "Beleg 2.TIF"; a path without a separator comes back whole,
    // one that ends in a separator gives an empty name.
    const auto pos = pfad.find_last_of("/\\");
    return pos == std::string::npos ? pfad : pfad.substr(pos + 1);
}

} // namespace

CAnlageAuswahlDlg::CAnlageAuswahlDlg(CAnlage* const* anlagen, int anzahl, int* ergebnis, QWidget* parent)
    : QDialog(parent), m_grid(new CGridCtrl), m_pAnlagen(anlagen), m_anzahl(anzahl), m_pErgebnis(ergebnis) {
    // The reset comes before anything else, so a dialog that is never run or is cancelled also
    // leaves -1. A null pointer is accepted; GetSelectedIndex still tells the choice then.
    if (m_pErgebnis)
        *m_pErgebnis = -1;
    setWindowTitle(QStringLiteral("Auswahl der Anlage"));
    auto* hinweis =
        new QLabel(QStringLiteral("Zu dieser Rechnung wurden mehrere gescannte Anlagen beigefügt. Bitte "
                                  "wählen Sie jetzt die Anlage aus, "
                                  "für die Sie die  tarnovel-Partnerabrechnung durchführen möchten."));
    hinweis->setTextFormat(Qt::PlainText);
    hinweis->setWordWrap(true);
    m_grid->setObjectName(QStringLiteral("Anlagen"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    auto* abbrechen = new QPushButton(QStringLiteral("Abbrechen"));
    abbrechen->setObjectName(QStringLiteral("abbrechen"));
    // Otherwise Enter would press Cancel while that button has the focus.
    abbrechen->setAutoDefault(false);
    auto* unten = new QHBoxLayout;
    unten->addWidget(ok);
    unten->addWidget(abbrechen);
    unten->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hinweis);
    layout->addWidget(m_grid, 1);
    layout->addLayout(unten);
    resize(400, 200);
    connect(ok, &QPushButton::clicked, this, &CAnlageAuswahlDlg::OnOK);
    connect(abbrechen, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_grid, &CGridCtrl::gridClicked, this, &CAnlageAuswahlDlg::OnGridClick);
    connect(m_grid, &CGridCtrl::gridDoubleClicked, this, &CAnlageAuswahlDlg::OnGridDoubleClick);
}

int CAnlageAuswahlDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CAnlageAuswahlDlg::OnInitDialog() {
    m_grid->SetListMode();
    m_grid->SetColumnCount(2);
    m_grid->SetColumnWidth(0, 100);
    m_grid->SetColumnWidth(1, 200);
    m_grid->SetItemText(0, 0, QStringLiteral("Dateiname"), 0);
    m_grid->SetItemText(0, 1, QStringLiteral("Beschreibung"), 0);
    // A null array counts as empty, whatever count came with it.
    const int n = m_pAnlagen ? m_anzahl : 0;
    for (int i = 0; i < n; ++i) {
        const CAnlage* a = m_pAnlagen[i];
        // Row 0 holds the headings, so attachment i stands in grid row i + 1. A null entry gets a
        // row too; skipping it would shift the indexes of those behind it.
        const int row = m_grid->InsertRow(QString());
        // An attachment of a container keeps its file name apart from the name it was stored under.
        const std::string name = !a                       ? std::string()
                                 : a->m_dateiName.empty() ? dateiName(a->m_pfad)
                                                          : a->m_dateiName;
        m_grid->SetItemText(row, 0, QString::fromStdString(abrinhalt::DateiNameText(name)), 0);
        // Only record text goes through DateiText; the fallback literal is used as it stands.
        const std::string beschreibung =
            a && !a->m_beschreibung.empty() ? abrinhalt::DateiText(a->m_beschreibung) : "unbekannte Belegart";
        m_grid->SetItemText(row, 1, QString::fromStdString(beschreibung), 0);
    }
    SpaltenAnpassen(n);
}

void CAnlageAuswahlDlg::SpaltenAnpassen(int zeilen) {
    // 100 and 200 pixels are widths of a smaller system font (6 pixels per average character):
    // scaled to this font, and never narrower than a heading, a file name or a description.
    const QFontMetrics fm(m_grid->font());
    // Two average characters of space beside each text.
    const int rand = 2 * fm.averageCharWidth();
    int gesamt = 0;
    for (int c = 0; c < 2; ++c) {
        // With an average character width of 9 pixels the columns start at 150 and 300.
        int w = qRound((c == 0 ? 100 : 200) * fm.averageCharWidth() / 6.0);
        w = std::max(w, m_grid->horizontalHeader()->sectionSizeHint(c));
        // Row 0 is left out because the header's size hint covers the headings.
        for (int r = 1; r < m_grid->GetRowCount(); ++r)
            w = std::max(w, fm.horizontalAdvance(m_grid->GetItemText(r, c)) + rand);
        m_grid->SetColumnWidth(c, w);
        gesamt += w;
    }
    // Up to four attachments show without scrolling.
    const int rahmen = 2 * m_grid->frameWidth();
    m_grid->setMinimumWidth(gesamt + m_grid->verticalScrollBar()->sizeHint().width() + rahmen);
    // The count is held between 1 and 4: an empty list keeps the height of one row, seven
    // attachments get four rows and a scroll bar.
    m_grid->setMinimumHeight(
        m_grid->horizontalHeader()->sizeHint().height() +
        std::min(std::max(zeilen, 1), 4) * m_grid->verticalHeader()->defaultSectionSize() + rahmen);
}

void CAnlageAuswahlDlg::OnGridClick(int row, int /*col*/) {
    // Grid row 3 becomes index 2. A click on the heading keeps the earlier selection.
    if (row >= 1)
        m_ausgewaehlt = row - 1;
}

void CAnlageAuswahlDlg::OnGridDoubleClick(int row, int col) {
    // Without this return a double click on the heading would confirm a row selected earlier.
    if (row < 1)
        return;
    OnGridClick(row, col);
    OnOK();
}

void CAnlageAuswahlDlg::OnOK() {
    if (m_ausgewaehlt < 0) {
        platform::prompt("Bitte wählen Sie zuerst eine Anlage aus!", edition::kProduct,
                         platform::PromptIcon::warning);
        return;
    }
    // Written before accept, so the caller finds the index as soon as exec returns.
    if (m_pErgebnis)
        *m_pErgebnis = m_ausgewaehlt;
    accept();
}

// Must run before a lab list needs either dialog. Each call builds a new dialog on the stack and
// returns its modal result; the choice itself travels through the reference gewaehlt.
void InstallAttachmentDialogs() {
    CAbrInhaltLaborDlg::SetBelegDialog(
        [](AnlageRecord& record, int mode, const CAbrInhaltDlg::PartnerLabore* labore, QWidget* parent) {
            CBelegDlg dlg(&record, mode, labore, parent);
            return dlg.DoModal();
        });
    CAbrInhaltLaborDlg::SetAuswahlDialog(
        [](CAnlage* const* anlagen, int anzahl, int& gewaehlt, QWidget* parent) {
            CAnlageAuswahlDlg dlg(anlagen, anzahl, &gewaehlt, parent);
            return dlg.DoModal();
        });
}
