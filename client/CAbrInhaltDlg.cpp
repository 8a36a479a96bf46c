/*
 * Lays out the invoice window and drives the steps that the variants fill in. A variant's
 * constructor must set the list kind, the column count and the column table before DoModal runs.
 * DoModal then either builds the rows silently in check mode, or sets up columns, rows and width
 * in that order and enters the event loop. Columns are addressed by logical number, and the column
 * table turns that into a grid column for texts, widths and click lookups alike. OK closes the
 * window only when CommitChanges agrees.
 */
#include "client/CAbrInhaltDlg.h"

#include "app/Edition.h"
#include "client/CAboutDlg.h"
#include "client/CGridCtrl.h"
#include "model/CAbrechnungsDatei.h"
#include "platform/prompt.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

CAbrInhaltDlg::CAbrInhaltDlg(CAbrechnungsDatei* datei, const PartnerLabore* partnerLabore, bool pruefModus,
                             QWidget* parent)
    : QDialog(parent), m_grid(new CGridCtrl), m_pDatei(datei), m_pruefModus(pruefModus),
      m_pPartnerLabore(partnerLabore), m_fussnoteLabel(new QLabel) {
    setWindowTitle(QStringLiteral("Inhalt der Abrechnungsdatei"));
    m_grid->setObjectName(QStringLiteral("Rechnungen"));
    m_fussnoteLabel->setObjectName(QStringLiteral("fussnote"));
    m_fussnoteLabel->setTextFormat(Qt::PlainText);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    auto* drucken = new QPushButton(QStringLiteral("Drucken..."));
    drucken->setObjectName(QStringLiteral("drucken"));
    // Push buttons in a QDialog are auto-default, so with the focus here Enter would print instead
    // of pressing OK.
    drucken->setAutoDefault(false);
    auto* unten = new QHBoxLayout;
    unten->addWidget(ok);
    unten->addWidget(drucken);
    unten->addWidget(m_fussnoteLabel, 1);
    // Installing this layout makes the dialog the parent of the grid, both buttons and the label,
    // so Qt deletes them with it.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid, 1);
    layout->addLayout(unten);
    resize(790, 524);
    connect(ok, &QPushButton::clicked, this, &CAbrInhaltDlg::OnOK);
    connect(drucken, &QPushButton::clicked, this, &CAbrInhaltDlg::OnDrucken);
    connect(m_grid, &CGridCtrl::gridClicked, this, &CAbrInhaltDlg::OnGridClick);
}

CAbrInhaltDlg::~CAbrInhaltDlg() = default;

// A list kind of 0 means no variant has set up a table: check mode then reports 0 (incomplete),
// and the visible mode ends as Rejected.
int CAbrInhaltDlg::DoModal() {
    if (m_pruefModus) {
        // Rows and their records are built, nothing is shown.
        if (m_listenArt == 0)
            return 0;
        // Must come before IsComplete, which a variant may answer from the rows and records built
        // here.
        FillRows();
        return IsComplete() ? 1 : 0;
    }
    if (!OnInitDialog())
        return QDialog::Rejected;
    return exec();
}

bool CAbrInhaltDlg::OnInitDialog() {
    m_fussnoteLabel->setText(QString::fromStdString(m_fussnote));
    InstallInfoEntry(this);
    if (m_listenArt == 0) {
        platform::prompt("Der Anzeigedialog konnte nicht initialisiert werden!", edition::kProduct,
                         platform::PromptIcon::error);
        return false;
    }
    if (!m_pruefModus)
        InitGrid();
    // Needs the columns from InitGrid, and must precede SizeToGrid.
    FillRows();
    SizeToGrid();
    return true;
}

void CAbrInhaltDlg::InitGrid() {
    m_grid->SetListMode();
    SetupColumns();
}

void CAbrInhaltDlg::SetupColumns() {
    m_grid->SetColumnCount(m_spaltenAnzahl);
    for (int i = 0; i < m_spaltenAnzahl; ++i) {
        const abrinhalt::ColumnDef& d = m_spalten[static_cast<std::size_t>(i)];
        // Grid row 0 is the heading. Its text goes in before the width is asked for, because
        // SpaltenBreite measures the heading.
        m_grid->SetItemText(0, d.m_gridSpalte, QString::fromStdString(d.m_titel), d.m_ausrichtung);
        m_grid->SetColumnWidth(d.m_gridSpalte, SpaltenBreite(i));
    }
}

int CAbrInhaltDlg::SpaltenBreite(int logisch) const {
    // The column tables give pixels of the small system font the lists were laid out for (6 pixels
    // per average character); this font is mostly wider. A hidden column stays hidden.
    constexpr double kSystemZeichen = 6.0;
    const abrinhalt::ColumnDef& d = m_spalten[static_cast<std::size_t>(logisch)];
    if (d.m_breite <= 0)
        return 0;
    const QFontMetrics zellen(m_grid->font());
    // A table width of 60 with an average character of 8 pixels gives 60 * 8 / 6 = 80; the steps
    // below can only raise that.
    int breite = qRound(d.m_breite * zellen.averageCharWidth() / kSystemZeichen);
    // Never narrower than the heading or the widest value the format allows.
    breite = std::max(breite, m_grid->horizontalHeader()->sectionSizeHint(d.m_gridSpalte));
    // Room around the cell text: with a focus frame margin of 2 this is 2 * (2 + 1) + 2 = 8
    // pixels.
    const int rand =
        2 * (m_grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_grid) + 1) + 2;
    for (const std::string& wert : abrinhalt::LaengsteWerte(logisch))
        breite = std::max(breite, zellen.horizontalAdvance(QString::fromStdString(wert)) + rand);
    if (logisch == abrinhalt::SPALTE_BUTTON) // the edit button's frame takes about two characters a side
        breite = std::max(breite, zellen.horizontalAdvance(QStringLiteral("Bearbeiten")) +
                                      4 * zellen.averageCharWidth());
    return breite;
}

// The bound is inclusive, so last = 5 writes six cells; a row with fewer texts stops early and
// leaves the remaining cells untouched.
void CAbrInhaltDlg::SetzeTexte(int gridRow, const abrinhalt::ZeilenTexte& texte, int last) {
    for (int i = 0; i <= last && i < static_cast<int>(texte.size()); ++i) {
        const abrinhalt::ColumnDef& d = m_spalten[static_cast<std::size_t>(i)];
        m_grid->SetItemText(gridRow, d.m_gridSpalte,
                            QString::fromStdString(texte[static_cast<std::size_t>(i)]), d.m_ausrichtung);
    }
}

// Hidden columns add 0 to the sum. The height stays as it was; only the width follows the columns.
void CAbrInhaltDlg::SizeToGrid() {
    int w = 0;
    for (int c = 0; c < m_grid->columnCount(); ++c)
        w += m_grid->GetColumnWidth(c);
    m_grid->setMinimumWidth(w + 25);
    resize(w + 25 + layout()->contentsMargins().left() + layout()->contentsMargins().right(), height());
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

// A false from CommitChanges leaves the window open with the user's entries still in it.
void CAbrInhaltDlg::OnOK() {
    if (CommitChanges())
        accept();
}

void CAbrInhaltDlg::OnDrucken() {
    m_grid->PrintGrid(QString::fromStdString(abrinhalt::DruckTitel(*m_pDatei)),
                      QString::fromStdString(m_fussnote));
}

// Row 0 is the heading and has no buttons. The key is read from the ID column rather than derived
// from the row number, because a variant may give one invoice several rows.
void CAbrInhaltDlg::OnGridClick(int row, int col) {
    if (row < 1 || col < 0 || col >= m_grid->columnCount())
        return;
    if (m_grid->IsButtonCell(row, col))
        OnEditButton(m_grid->GetItemText(row, m_spalten[abrinhalt::SPALTE_ID].m_gridSpalte).toStdString());
}
