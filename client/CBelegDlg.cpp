/*
 * Edits one receipt record: its scanned pages, kept in a working copy until they are stored, and
 * the partner lab's invoice data. OnInitDialog takes the record into members and the page window;
 * from then on the page, scan and zoom buttons run through Befehl, which reads the controls, acts,
 * and brings states and texts up to date. OnOK checks the entries, fills the record and copies the
 * pages to the image path; cancelling with pages loaded stores them too. Mode 0 shows a delivered
 * image and never writes to it, mode 1 opens an existing one, mode 2 starts without loading any.
 */
#include "client/CBelegDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "app/MainWindowLogic.h"
#include "client/AbrInhaltListe.h"
#include "client/CAboutDlg.h"
#include "client/CScanBitmapWindow.h"
#include "model/CHelper.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;
using platform::PromptIcon;

namespace {

// Least window size in pixels; the layout may ask for more.
constexpr int kMinBreite = 800;
constexpr int kMinHoehe = 550;

void meldung(const std::string& text, PromptIcon icon) {
    platform::prompt(text, edition::kProduct, icon);
}

// Makes settings such as "true" and "TRUE" compare equal. The cast to unsigned char is needed
// because toupper is undefined for negative char values, which umlauts can have.
std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Text made only of spaces becomes empty, so a blank contract number counts as none.
std::string ohneFuehrendeLeerzeichen(const std::string& s) {
    const auto pos = s.find_first_not_of(' ');
    return pos == std::string::npos ? std::string() : s.substr(pos);
}

// Base name and extension of a path that may use either separator.
std::string dateiName(const std::string& pfad) {
    const auto pos = pfad.find_last_of("/\\");
    return pos == std::string::npos ? pfad : pfad.substr(pos + 1);
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

namespace beleg {

// Turns the helper's date into a std::tm, which counts months from 0 and years from 1900:
// 05.03.2024 becomes day 5, month 2, year 124. Text the helper cannot read gives nullopt.
std::optional<std::tm> LeseDatum(const std::string& text) {
    std::optional<CDatumZeit> z = CHelper::Instance().LeseDatum(text);
    if (!z)
        return std::nullopt;
    std::tm t{};
    t.tm_mday = z->tag;
    t.tm_mon = z->monat - 1;
    t.tm_year = z->jahr - 1900;
    t.tm_hour = z->stunde;
    t.tm_min = z->minute;
    t.tm_sec = z->sekunde;
    // -1 lets mktime find out whether summer time applies on that day.
    t.tm_isdst = -1;
    return t;
}

// Returns the message for the first rule the text breaks, or nullopt when it passes. Empty text is
// told apart from an unreadable date, and years from 2003 to 2037 are accepted as long as the date
// is not later than now. The current time is a parameter, so the result does not depend on the
// clock.
std::optional<Meldung> PruefeLaborDatum(const std::string& text, std::time_t now) {
    if (text.empty())
        return Meldung{"Bitte geben Sie das Datum an.", int(PromptIcon::information)};
    std::optional<std::tm> t = LeseDatum(text);
    if (!t)
        return Meldung{"Bitte geben Sie das Datum im Format TT.MM.JJJJ an.", int(PromptIcon::warning)};
    if (t->tm_year + 1900 < 2003)
        return Meldung{"Das angegebene Jahr ist ungültig.", int(PromptIcon::warning)};
    // mktime normalises the structure it is given, so it works on a copy and the year check below
    // still sees the date as read.
    std::tm lokal = *t;
    if (std::mktime(&lokal) > now)
        return Meldung{"Das angegebene Rechnungsdatum liegt in der Zukunft.", int(PromptIcon::warning)};
    if (t->tm_year + 1900 >= 2038)
        return Meldung{"Bitte geben Sie ein gültiges Jahr vor 2038 ein.", int(PromptIcon::warning)};
    return std::nullopt;
}

} // namespace beleg

// Auto-default is off so that Enter goes to the dialog's default button, OK, and not to whichever
// button has the focus. The button has no parent yet; it gets one from the layout it is added to.
QPushButton* CBelegDlg::Button(const char* name, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

// Only builds and connects the widgets. Nothing is read from the record or the settings before
// OnInitDialog, so the dialog must be run through DoModal. The record and the lab list are kept as
// pointers and must outlive the dialog.
CBelegDlg::CBelegDlg(AnlageRecord* record, int modus, const PartnerLabore* partnerLabore, QWidget* parent)
    : QDialog(parent), m_pRecord(record), m_modus(modus), m_pPartnerLabore(partnerLabore) {
    setWindowTitle(QStringLiteral("Beleg"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);

    m_nameGruppe = new QGroupBox;
    m_nameGruppe->setObjectName(QStringLiteral("nameGruppe"));
    m_nameLabel = new QLabel(QStringLiteral("-- Kein Name angeben --"));
    m_nameLabel->setObjectName(QStringLiteral("name"));
    m_betragLabel = new QLabel(QStringLiteral("-- Kein Betrag angeben --"));
    m_betragLabel->setObjectName(QStringLiteral("betrag"));
    // A patient name that looks like markup would otherwise be drawn as rich text.
    for (QLabel* l : {m_nameLabel, m_betragLabel})
        l->setTextFormat(Qt::PlainText);
    auto* nameLayout = new QVBoxLayout(m_nameGruppe);
    nameLayout->addWidget(m_nameLabel);
    nameLayout->addWidget(m_betragLabel);

    m_quelle = Button("quelle", QStringLiteral("Quelle wählen"));
    m_belegCheck = new QCheckBox(QStringLiteral("Beleg"));
    m_belegCheck->setObjectName(QStringLiteral("beleg"));
    m_scan = Button("scan", QStringLiteral("Erste Seite scannen"));
    m_seiteLoeschen = Button("seiteLoeschen", QStringLiteral("Angezeigte Seite löschen"));
    m_dateiWaehlen = Button("dateiWaehlen", QStringLiteral("Datei auswählen"));
    m_dateiWaehlen->hide();
    m_partnerCheck = new QCheckBox(QStringLiteral("Partnerabrechung"));
    m_partnerCheck->setObjectName(QStringLiteral("partner"));

    m_partnerGruppe = new QGroupBox;
    m_partnerGruppe->setObjectName(QStringLiteral("partnerGruppe"));
    m_vertragLabel = new QLabel(QStringLiteral("Laborvertragsnummer:"));
    m_labore = new QComboBox;
    m_labore->setObjectName(QStringLiteral("labore"));
    m_rechnungLabel = new QLabel(QStringLiteral("Laborrechnungsnummer:"));
    m_rechnungEdit = new QLineEdit;
    m_rechnungEdit->setObjectName(QStringLiteral("laborRechnungsNr"));
    m_rechnungEdit->setMaxLength(20);
    m_datumLabel = new QLabel(QStringLiteral("Laborrechnungsdatum (tt.mm.jjjj):"));
    m_datumEdit = new QLineEdit;
    m_datumEdit->setObjectName(QStringLiteral("laborDatum"));
    // Ten characters hold exactly tt.mm.jjjj.
    m_datumEdit->setMaxLength(10);
    auto* partnerLayout = new QVBoxLayout(m_partnerGruppe);
    for (QWidget* w : std::initializer_list<QWidget*>{m_vertragLabel, m_labore, m_rechnungLabel,
                                                      m_rechnungEdit, m_datumLabel, m_datumEdit})
        partnerLayout->addWidget(w);

    m_ok = Button("ok", QStringLiteral("OK"));
    m_ok->setDefault(true);
    m_abbrechen = Button("abbrechen", QStringLiteral("Abbrechen"));

    auto* links = new QVBoxLayout;
    links->addWidget(m_nameGruppe);
    links->addWidget(m_quelle);
    links->addWidget(m_belegCheck);
    links->addWidget(m_scan);
    links->addWidget(m_seiteLoeschen);
    links->addWidget(m_dateiWaehlen);
    links->addWidget(m_partnerCheck);
    links->addWidget(m_partnerGruppe);
    links->addStretch(1);
    auto* okZeile = new QHBoxLayout;
    okZeile->addWidget(m_ok);
    okZeile->addWidget(m_abbrechen);
    links->addLayout(okZeile);

    m_zurueck = Button("zurueck", QStringLiteral("<"));
    m_seiteLabel = new QLabel;
    m_seiteLabel->setObjectName(QStringLiteral("seite"));
    m_seiteLabel->setAlignment(Qt::AlignCenter);
    // Room for the longest texts, so that turning pages or zooming never cuts them or moves the row.
    m_seiteLabel->setMinimumWidth(
        m_seiteLabel->fontMetrics().horizontalAdvance(QStringLiteral("Seite 888 von 888")) +
        m_seiteLabel->fontMetrics().averageCharWidth());
    m_vor = Button("vor", QStringLiteral(">"));
    m_optimal = Button("optimal", QStringLiteral("Optimale Größe"));
    m_breite = Button("breite", QStringLiteral("Breite"));
    m_drehen = Button("drehen", QStringLiteral("90° drehen"));
    m_drehen->hide();
    m_minus = Button("minus", QStringLiteral("-"));
    m_zoomLabel = new QLabel;
    m_zoomLabel->setObjectName(QStringLiteral("zoom"));
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    // The same reserve as for the page label, here for a four-digit zoom.
    m_zoomLabel->setMinimumWidth(m_zoomLabel->fontMetrics().horizontalAdvance(QStringLiteral("Zoom 8888 %")) +
                                 m_zoomLabel->fontMetrics().averageCharWidth());
    m_plus = Button("plus", QStringLiteral("+"));
    auto* leiste = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{m_zurueck, m_seiteLabel, m_vor, m_optimal, m_breite,
                                                      m_drehen, m_minus, m_zoomLabel, m_plus})
        leiste->addWidget(w);
    leiste->addStretch(1);

    m_einfuegen = Button("einfuegen", QStringLiteral("Seite Einfügen"));
    m_anfuegen = Button("anfuegen", QStringLiteral("Seite Anfügen"));
    m_erste = Button("erste", QStringLiteral("|<"));
    m_letzte = Button("letzte", QStringLiteral(">|"));
    m_linksDrehen = Button("linksDrehen", QStringLiteral("<--"));
    auto* leiste2 = new QHBoxLayout;
    for (QPushButton* b : {m_einfuegen, m_anfuegen, m_erste, m_letzte, m_linksDrehen}) {
        b->hide();
        leiste2->addWidget(b);
    }
    leiste2->addStretch(1);

    m_scanWindow = new CScanBitmapWindow;
    m_scanWindow->setObjectName(QStringLiteral("bild"));
    auto* rechts = new QVBoxLayout;
    rechts->addLayout(leiste);
    rechts->addLayout(leiste2);
    rechts->addWidget(m_scanWindow, 1);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(links);
    layout->addLayout(rechts, 1);
    // The least size is the given one, or what the controls need with this font when that is more.
    setMinimumSize(layout->totalMinimumSize().expandedTo(QSize(kMinBreite, kMinHoehe)));

    connect(m_ok, &QPushButton::clicked, this, &CBelegDlg::OnOK);
    connect(m_abbrechen, &QPushButton::clicked, this, &CBelegDlg::OnCancel);
    connect(m_scan, &QPushButton::clicked, this, &CBelegDlg::OnScan);
    connect(m_einfuegen, &QPushButton::clicked, this, &CBelegDlg::OnInsertPage);
    connect(m_seiteLoeschen, &QPushButton::clicked, this, &CBelegDlg::OnDeletePage);
    connect(m_zurueck, &QPushButton::clicked, this, &CBelegDlg::OnPrevPage);
    connect(m_vor, &QPushButton::clicked, this, &CBelegDlg::OnNextPage);
    connect(m_erste, &QPushButton::clicked, this, &CBelegDlg::OnFirstPage);
    connect(m_letzte, &QPushButton::clicked, this, &CBelegDlg::OnLastPage);
    connect(m_optimal, &QPushButton::clicked, this, &CBelegDlg::OnFitPage);
    connect(m_breite, &QPushButton::clicked, this, &CBelegDlg::OnFitWidth);
    connect(m_plus, &QPushButton::clicked, this, &CBelegDlg::OnZoomIn);
    connect(m_minus, &QPushButton::clicked, this, &CBelegDlg::OnZoomOut);
    connect(m_drehen, &QPushButton::clicked, this, &CBelegDlg::OnRotateRight);
    connect(m_linksDrehen, &QPushButton::clicked, this, &CBelegDlg::OnRotateLeft);
    connect(m_quelle, &QPushButton::clicked, this, &CBelegDlg::OnSelectSource);
    connect(m_dateiWaehlen, &QPushButton::clicked, this, &CBelegDlg::OnChooseFile);
    // The empty action is enough: Befehl reads the new tick and then enables or disables what
    // depends on it. The signal is clicked and not toggled, because WriteControls calls setChecked
    // and would otherwise start Befehl again.
    for (QCheckBox* c : {m_belegCheck, m_partnerCheck})
        connect(c, &QCheckBox::clicked, this, [this] { Befehl([] {}); });
}

// The scanner connection is closed before the page file goes. Child widgets are destroyed only
// after this body, so m_scanWindow is still valid here. The error code overload keeps a failed
// removal from throwing out of the destructor.
CBelegDlg::~CBelegDlg() {
    m_scanWindow->CloseTwain();
    m_scanWindow->DeleteTempFile();
    if (!m_arbeitskopie.empty()) {
        std::error_code ec;
        fs::remove(m_arbeitskopie, ec);
    }
}

int CBelegDlg::DoModal() {
    OnInitDialog();
    return exec();
}

// Runs once before the event loop, in an order that matters: paths and working copy, the image,
// the record's values, then the control states, the window size and the texts. An error that makes
// the dialog unusable only sets schliessen; the remaining steps still run and the dialog closes
// itself at the end.
void CBelegDlg::OnInitDialog() {
    InstallInfoEntry(this);
    // Without an application object the defaults apply, and the empty TmpDir then closes the
    // dialog.
    CClientApp* app = GetClientApp();
    const std::string tmpDir = app ? app->GetProfileString("RZAnlagen", "TmpDir", "") : std::string();
    m_scanWindow->SetTmpDir(tmpDir);
    bool schliessen = false;
    if (tmpDir.empty()) {
        meldung("Registrierungseintrag RZAnlagen/TmpDir nicht vorhanden!", PromptIcon::error);
        schliessen = true;
    }

    const std::string quelle =
        upper(app ? app->GetProfileString("Scanner", "SELECTSOURCE", "FALSE") : "FALSE");
    if (quelle.empty())
        meldung("Registrierungseintrag Scanner/SELECTSOURCE nicht vorhanden!", PromptIcon::error);
    m_quelle->setVisible(quelle == "TRUE");

    // Without a TmpDir there is no working copy: nothing is written at the file-system root.
    if (const auto pfad = WorkingCopyPath(tmpDir, m_pRecord->m_bildPfad); pfad && !schliessen) {
        // The member is set only after the directory exists, so a non-empty m_arbeitskopie means
        // that its directory is there. Loading, scanning and storing rely on this and test for the
        // empty path.
        try {
            platform::make_private_dir(fs::path(*pfad).parent_path());
            m_arbeitskopie = *pfad;
        } catch (const std::exception&) {
            meldung(fmt::sprintf("Das Verzeichnis: %s konnte nicht erzeugt werden.",
                                 fs::path(*pfad).parent_path().string()),
                    PromptIcon::error);
            schliessen = true;
        }
    }
    // Path and page number have to be set before the image is loaded below. The path is empty when
    // there is no usable directory.
    m_scanWindow->SetTempFile(m_arbeitskopie);
    m_scanWindow->SetCurrentPage(1);

    m_labore->clear();
    // The blank entry at index 0 stands for no choice, so lab i of the list is entry i + 1.
    // SelectPartnerLab and OnOK count on this shift.
    m_labore->addItem(QString());
    if (m_pPartnerLabore)
        for (const CSendADDlg::PartnerLabor& l : *m_pPartnerLabore)
            m_labore->addItem(q(l.nummer + " " + l.name));

    // Modes 0 and 1 both load the record's image; mode 2 passes through without a message and
    // waits for a scan. Nothing is loaded once the dialog is due to close.
    if (m_modus == 0 && !schliessen)
        ShiftPartnerControls();
    else if (m_modus == 1 && !schliessen)
        LoadAttachmentFile();
    else if (m_modus < 0 || m_modus > 2)
        meldung("Der Scan Dialog konnte nicht geöffnet werden.", PromptIcon::error);

    // With an empty name m_nameText is not set here and the label keeps its placeholder, since
    // WriteControls skips an empty text.
    if (!m_pRecord->m_patient.empty())
        m_nameText = m_pRecord->m_patient;
    m_partner = m_pRecord->m_partner;
    m_beleg = m_pRecord->m_beleg;
    // Needs the combo box filled above.
    SelectPartnerLab();
    m_laborRechnungsNr = m_pRecord->m_laborRechnungsNr;
    // 0 means that no date is stored, and the field stays empty. Otherwise the time is shown as a
    // local date in the same form that PruefeLaborDatum asks for.
    if (m_pRecord->m_laborRechnungsDatum != 0) {
        const std::time_t t = static_cast<std::time_t>(m_pRecord->m_laborRechnungsDatum);
        std::tm lokal{};
        char buf[32] = {};
        if (localtime_r(&t, &lokal) && std::strftime(buf, sizeof buf, "%d.%m.%Y", &lokal))
            m_laborDatumText = buf;
    }
    // A zero amount leaves the placeholder standing, like an empty name.
    if (m_pRecord->m_betrag != 0)
        m_betragText = fmt::sprintf("%s EUR", CHelper::Instance().FormatCents(m_pRecord->m_betrag));

    m_drehen->setToolTip(QStringLiteral("Drehen der Seite um 90 Grad nach rechts"));
    m_vor->setToolTip(QStringLiteral("nächste Seite anzeigen"));
    m_zurueck->setToolTip(QStringLiteral("vorherige Seite anzeigen"));
    m_partnerCheck->setToolTip(QStringLiteral("Angaben zur Partnerabrechnung eingeben"));
    m_belegCheck->setToolTip(QStringLiteral("Beleg hinzufügen"));
    m_scan->setToolTip(QStringLiteral("Starten des Scan-Vorgangns"));

    // UpdateControls sets the least size, so it comes before the saved size is restored. The page
    // is fitted after that, because its window changes size with the dialog. WriteControls comes
    // last and shows the texts collected in the members.
    UpdateControls();
    RestoreWindowPos();
    m_scanWindow->FitPage();
    WriteControls();
    // The call is queued because exec has not started yet: a direct reject would have no loop to
    // end and the dialog would open all the same.
    if (schliessen)
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

// Preselects the lab for the record's contract number. A number that no entry matches leaves the
// blank entry; a record without a number gets the lab chosen for it only when the list holds
// exactly one.
void CBelegDlg::SelectPartnerLab() {
    const std::string vertrag = ohneFuehrendeLeerzeichen(m_pRecord->m_laborVertragsNr);
    int auswahl = 0;
    if (!vertrag.empty()) {
        for (int i = 1; i < m_labore->count(); ++i) {
            const std::string eintrag = ohneFuehrendeLeerzeichen(m_labore->itemText(i).toStdString());
            // Only the first six characters count, because an entry is the number followed by the
            // lab's name: "123456" finds "123456 Labor Nord". The first match wins.
            if (eintrag.compare(0, 6, vertrag, 0, 6) == 0) {
                auswahl = i;
                break;
            }
        }
    } else if (m_pPartnerLabore && m_pPartnerLabore->size() == 1) {
        auswahl = 1;
    }
    m_labore->setCurrentIndex(auswahl);
}

void CBelegDlg::ShiftPartnerControls() {
    // The scanning controls are hidden in this mode; the layout moves the partner controls up.
    LoadAttachmentFile();
}

// Copies the record's image to the working copy and shows it from there, so that editing leaves
// the stored image alone until StoreWorkingCopy. A missing file and a failed copy each give a
// message, and the page window is asked to load in either case.
void CBelegDlg::LoadAttachmentFile() {
    const std::string& bild = m_pRecord->m_bildPfad;
    std::error_code ec;
    // With the error code an unreadable path counts as not found instead of throwing. A directory
    // does not pass either.
    if (!bild.empty() && fs::is_regular_file(bild, ec)) {
        std::error_code kopie;
        // An empty working copy path ends in the copy error without a copy being tried.
        if (m_arbeitskopie.empty() || !platform::copy_file(bild, m_arbeitskopie, false, kopie))
            meldung(fmt::sprintf("Die Datei \"%s\"\nkonnte zur temporären Bearbeitung nicht kopiert werden.",
                                 bild),
                    PromptIcon::error);
    } else {
        meldung(fmt::sprintf("Die Datei \"%s\"\nwurde nicht gefunden.\n", bild), PromptIcon::error);
    }
    m_scanWindow->LoadCurrentPage();
}

// Takes the ticks and typed texts into the members, on which OnOK and UpdateControls work. The
// chosen lab is not among them; it is read from the combo box when needed.
void CBelegDlg::ReadControls() {
    m_beleg = m_belegCheck->isChecked() ? 1 : 0;
    m_partner = m_partnerCheck->isChecked() ? 1 : 0;
    m_laborRechnungsNr = m_rechnungEdit->text().toStdString();
    m_laborDatumText = m_datumEdit->text().toStdString();
}

// The way back from the members to the widgets. Page and zoom texts are written even when empty,
// so they vanish with the last page; name and amount are skipped when empty to keep their
// placeholders.
void CBelegDlg::WriteControls() {
    m_belegCheck->setChecked(m_beleg != 0);
    m_partnerCheck->setChecked(m_partner != 0);
    m_rechnungEdit->setText(q(m_laborRechnungsNr));
    m_datumEdit->setText(q(m_laborDatumText));
    m_seiteLabel->setText(q(m_seitenText));
    m_zoomLabel->setText(q(m_zoomText));
    if (!m_betragText.empty())
        m_betragLabel->setText(q(m_betragText));
    if (!m_nameText.empty())
        m_nameLabel->setText(q(m_nameText));
}

// Derives which controls are enabled, shown and how they are labelled from m_beleg, m_partner and
// the page window. It reads the members and not the check boxes, so ReadControls must have run
// after a user's change. The page and zoom texts reach the screen only with the next
// WriteControls.
void CBelegDlg::UpdateControls() {
    const bool geladen = m_scanWindow->IsLoaded();
    const bool beleg = m_beleg != 0;
    const bool partner = m_partner != 0;
    const int cur = m_scanWindow->GetCurrentPage();
    const int total = m_scanWindow->GetPageCount();
    const int zoom = m_scanWindow->GetZoomPercent();

    // OK is blocked only while a receipt is ticked without a page. Without the tick the dialog can
    // be confirmed empty.
    m_ok->setEnabled(!(beleg && !geladen));
    // On page 1 of 3 the backward buttons are off and the forward ones on; with a single page all
    // four are off.
    m_zurueck->setEnabled(geladen && cur > 1);
    m_erste->setEnabled(geladen && cur > 1);
    m_vor->setEnabled(geladen && cur < total);
    m_letzte->setEnabled(geladen && cur < total);
    for (QPushButton* b : {m_drehen, m_linksDrehen, m_anfuegen, m_einfuegen, m_optimal, m_breite})
        b->setEnabled(geladen);
    // The same limits as in OnZoomOut and OnZoomIn; change them together.
    m_minus->setEnabled(geladen && zoom >= 2);
    m_plus->setEnabled(geladen && zoom <= 1600);
    if (geladen) {
        m_zoomText = fmt::sprintf("Zoom %d %%", zoom);
        m_seitenText = fmt::sprintf("Seite %d von %d", cur, total);
        // The next scan is appended, so with two pages the button offers page 3, whichever page is
        // shown.
        m_scan->setText(q(fmt::sprintf("Folgeseite %d scannen", total + 1)));
        m_seiteLoeschen->setText(q(fmt::sprintf("Angezeigte Seite %d löschen", cur)));
        setWindowTitle(
            q(fmt::sprintf("Beleg - [%s]", abrinhalt::DateiNameText(dateiName(m_pRecord->m_bildPfad)))));
    } else {
        m_zoomText.clear();
        m_seitenText.clear();
        m_scan->setText(QStringLiteral("Erste Seite scannen"));
        m_seiteLoeschen->setText(QStringLiteral("Angezeigte Seite löschen"));
        setWindowTitle(QStringLiteral("Beleg"));
    }
    m_seiteLoeschen->setEnabled(beleg && geladen && total > 0);

    // Without partner labs the whole group disappears. With them it is visible but stays disabled
    // until both receipt and partner billing are ticked.
    const bool labore = HasPartnerLabs();
    m_partnerCheck->setVisible(labore);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_partnerGruppe, m_vertragLabel, m_labore, m_rechnungLabel,
                                         m_rechnungEdit, m_datumLabel, m_datumEdit}) {
        w->setVisible(labore);
        w->setEnabled(beleg && partner);
    }
    m_scan->setEnabled(beleg);
    m_partnerCheck->setEnabled(beleg);
    // These controls would change a delivered image, so they stay hidden in mode 0. This has to
    // follow OnInitDialog's setVisible for the source button, which may have shown it.
    if (m_modus == 0)
        for (QWidget* w :
             std::initializer_list<QWidget*>{m_quelle, m_drehen, m_scan, m_seiteLoeschen, m_belegCheck})
            w->hide();
    // Texts and shown controls changed: the least size follows what they need now.
    layout()->activate();
    // The layout is activated first because new texts and hidden widgets only mark it for a later
    // recalculation; its least size would still be the old one.
    setMinimumSize(layout()->totalMinimumSize().expandedTo(QSize(kMinBreite, kMinHoehe)));
}

// Copies the edited pages back to the record's image path, the reverse of LoadAttachmentFile. Mode
// 0 reports success without copying, so that OK can go on. On failure the user gets a message and
// the caller decides whether the dialog stays open.
bool CBelegDlg::StoreWorkingCopy() {
    // A delivered image belongs to the delivery: the dialog never writes over it.
    if (m_modus == 0)
        return true;
    std::error_code ec;
    if (m_arbeitskopie.empty() || !platform::copy_file(m_arbeitskopie, m_pRecord->m_bildPfad, false, ec)) {
        meldung("Fehler beim kopieren der Temporären Datei.", PromptIcon::error);
        return false;
    }
    return true;
}

// Checks the entries, writes them to the record and stores or deletes the pages. Each early return
// leaves the dialog open with the pages still in it; accept is reached only at the end.
void CBelegDlg::OnOK() {
    ReadControls();
    m_pRecord->m_beleg = m_beleg;
    // Partner billing needs a receipt, so its flag is dropped together with the receipt's.
    m_pRecord->m_partner = m_beleg ? m_partner : 0;
    const int auswahl = m_labore->currentIndex();
    if (m_scanWindow->IsLoaded()) {
        // Lab data is checked and stored only when labs exist, a receipt and partner billing are
        // ticked and a lab is chosen. In other cases the record keeps the lab data it had.
        if (HasPartnerLabs() && m_partner && auswahl > 0 && m_beleg) {
            // The number is checked before the date, so one message appears at a time.
            if (!CheckLabInvoiceNumber() || !CheckLabInvoiceDate())
                return;
            if (!m_laborDatumText.empty()) {
                std::optional<std::tm> t = beleg::LeseDatum(m_laborDatumText);
                std::int64_t zeit = 0;
                if (t) {
                    // The date is stored as local midnight. Summer time is left open again because
                    // midnight may fall on the other side of a clock change than the time read.
                    // OnInitDialog converts back with local time and so shows the same day.
                    t->tm_hour = t->tm_min = t->tm_sec = 0;
                    t->tm_isdst = -1;
                    zeit = static_cast<std::int64_t>(std::mktime(&*t));
                }
                m_pRecord->m_laborRechnungsDatum = zeit;
            }
            // One less than the combo index because of the blank entry: entry 1 is element 0. The
            // test auswahl > 0 above keeps this from running below zero.
            m_pRecord->m_laborVertragsNr = (*m_pPartnerLabore)[std::size_t(auswahl - 1)].nummer;
            m_pRecord->m_laborRechnungsNr = m_laborRechnungsNr;
        } else if (HasPartnerLabs() && m_partner && m_beleg && !CheckLabSelected()) {
            // Partner billing is ticked but the blank entry is still chosen; CheckLabSelected has
            // told the user.
            return;
        }
        if (m_beleg) {
            // The scanned pages stay in the dialog until they are stored.
            if (!StoreWorkingCopy())
                return;
        } else {
            // Pages are loaded but the receipt tick is gone, which means deleting them. Any answer
            // but yes keeps the pages and the open dialog.
            if (platform::prompt(
                    "Möchten Sie den Beleg wirklich löschen?\nEventuell vorhandene zugehörige Dateien "
                    "werden hiermit gelöscht.",
                    edition::kProduct, PromptIcon::warning,
                    platform::PromptButtons::yes_no) != platform::PromptAnswer::yes) {
                m_pRecord->m_beleg = 0;
                m_pRecord->m_partner = 0;
                return;
            }
            m_scanWindow->DeleteTempFile();
            // The working copy goes in every mode, the stored image only outside mode 0, where it
            // belongs to the delivery. An image file that does not exist is no error for remove.
            if (m_modus != 0) {
                std::error_code ec;
                fs::remove(m_pRecord->m_bildPfad, ec);
            }
        }
    } else if (m_beleg) {
        meldung("Bitte starten Sie den Scan der ersten Seite.", PromptIcon::information);
    }
    accept();
    WriteControls();
}

void CBelegDlg::OnCancel() {
    reject();
}

void CBelegDlg::reject() {
    // Escape and the window's close button cancel too: the pages go to the image file as well.
    if (m_scanWindow->IsLoaded())
        (void)StoreWorkingCopy();
    // Reached after a failed store as well: StoreWorkingCopy has shown its message, and the dialog
    // closes all the same.
    QDialog::reject();
}

// A missing number is accepted as long as no lab is chosen; with a lab it is required.
bool CBelegDlg::CheckLabInvoiceNumber() {
    if (!m_laborRechnungsNr.empty() || m_labore->currentIndex() <= 0)
        return true;
    meldung("Bitte geben Sie die Rechnungsnummer an.", PromptIcon::information);
    return false;
}

bool CBelegDlg::CheckLabInvoiceDate() {
    const auto fehler = beleg::PruefeLaborDatum(m_laborDatumText, std::time(nullptr));
    if (!fehler)
        return true;
    // Meldung carries the icon as an int, so it is cast back here.
    meldung(fehler->text, static_cast<PromptIcon>(fehler->icon));
    return false;
}

// Valid entries run from 1 to the number of labs; 0 is the blank entry and -1 an empty combo box.
bool CBelegDlg::CheckLabSelected() {
    const int i = m_labore->currentIndex();
    if (i >= 1 && m_pPartnerLabore && i <= static_cast<int>(m_pPartnerLabore->size()))
        return true;
    meldung("Bitte wählen Sie eine Vertragsnummer bzw. Ihr Partnerlabor aus.", PromptIcon::information);
    return false;
}

// Passes the scanner settings to the page window. They are read again for each scan, so a changed
// setting takes effect without reopening the dialog. Without an application object the window
// keeps the values it has.
void CBelegDlg::ApplyScannerSettings() {
    CClientApp* app = GetClientApp();
    if (!app)
        return;
    CScanBitmapWindow& w = *m_scanWindow;
    w.SetXResolution(app->GetProfileInt("Scanner", "XRESOLUTION", 120));
    w.SetYResolution(app->GetProfileInt("Scanner", "YRESOLUTION", 120));
    w.SetPixelType(app->GetProfileInt("Scanner", "PIXELTYPE", 4));
    w.SetUnits(app->GetProfileInt("Scanner", "UNITS", 0));
    w.SetSupportedSizes(app->GetProfileInt("Scanner", "SUPPORTEDSIZES", 1));
    w.SetColorResolution(app->GetProfileInt("Scanner", "COLOR_RESOLUTION", 4));
    w.SetBrightness(app->GetProfileInt("Scanner", "BRIGHTNESS", 225));
    w.SetContrast(app->GetProfileInt("Scanner", "CONTRAST", 200));
    const std::string median = upper(app->GetProfileString("Scanner", "MEDIANFILTER", ""));
    // A missing value gives a message in both cases but has a different effect: the median filter
    // is switched on, the scanner's own interface below stays off.
    if (median.empty()) {
        meldung("Registrierungseintrag Scanner/MEDIANFILTER nicht vorhanden!", PromptIcon::error);
        w.SetMedianFilter(true);
    } else {
        w.SetMedianFilter(median == "TRUE");
    }
    const std::string ui = upper(app->GetProfileString("Scanner", "SHOW_USER_INTERFACE", ""));
    if (ui.empty())
        meldung("Registrierungseintrag Scanner/SHOW_USER_INTERFACE nicht vorhanden!", PromptIcon::error);
    w.SetShowUserInterface(ui == "TRUE");
}

// Wraps one scan action in opening and closing the scanner connection. The dialog is disabled
// meanwhile so that no second command can start while the scan is running. Afterwards it is
// brought to the front again, since another window may have covered it.
void CBelegDlg::Scanne(const std::function<void()>& scan) {
    setEnabled(false);
    m_scanWindow->OpenTwain();
    scan();
    m_scanWindow->CloseTwain();
    raise();
    activateWindow();
    setEnabled(true);
}

void CBelegDlg::OnScan() {
    Befehl([this] {
        // Set after Befehl has read the check box, so the tick appears when Befehl writes the
        // controls. Scanning a page therefore always means that there is a receipt.
        m_beleg = 1;
        if (m_arbeitskopie.empty())
            return; // no usable TmpDir: the dialog is closing
        ApplyScannerSettings();
        // With pages loaded the new one goes to the end, whichever page is shown. Otherwise a
        // first page is scanned into the working copy, whose path is handed over again beforehand.
        if (m_scanWindow->IsLoaded()) {
            Scanne([this] { m_scanWindow->AppendPage(true); });
        } else {
            m_scanWindow->SetTempFile(m_arbeitskopie);
            Scanne([this] { m_scanWindow->ScanFirstPage(true); });
        }
    });
}

// Does not test for a loaded page itself; UpdateControls enables the button only when there is
// one.
void CBelegDlg::OnInsertPage() {
    Befehl([this] {
        Scanne([this] {
            ApplyScannerSettings();
            m_scanWindow->InsertPage();
        });
    });
}

void CBelegDlg::OnDeletePage() {
    Befehl([this] {
        if (platform::prompt("Möchten Sie die angezeigte Seite wirklich löschen?", edition::kProduct,
                             PromptIcon::warning,
                             platform::PromptButtons::ok_cancel) != platform::PromptAnswer::ok)
            return;
        // The only remaining page is removed together with its file. With more pages just the
        // shown one is taken out, and the display is loaded anew because it still holds the
        // deleted page.
        if (m_scanWindow->GetPageCount() == 1 && m_scanWindow->GetCurrentPage() == 1) {
            m_scanWindow->DeleteTempFile();
        } else {
            (void)m_scanWindow->DeleteCurrentPage();
            m_scanWindow->LoadCurrentPage();
        }
    });
}

// Frame for the commands. The controls are read first, because WriteControls would otherwise
// overwrite text typed since the last command with the older member values. UpdateControls must
// come between action and writing, since it makes the page and zoom texts that are written.
void CBelegDlg::Befehl(const std::function<void()>& aktion) {
    ReadControls();
    aktion();
    UpdateControls();
    WriteControls();
}

// Selects the page and then loads it; the number alone does not change the picture. It does no
// range check, so callers pass a page from 1 to the page count.
void CBelegDlg::ShowPage(int page) {
    m_scanWindow->SetCurrentPage(page);
    m_scanWindow->LoadCurrentPage();
}

void CBelegDlg::OnPrevPage() {
    Befehl([this] {
        const int cur = m_scanWindow->GetCurrentPage();
        // On page 1 nothing happens, even if the handler is called while the button is disabled.
        if (cur > 1)
            ShowPage(cur - 1);
    });
}

void CBelegDlg::OnNextPage() {
    Befehl([this] {
        const int cur = m_scanWindow->GetCurrentPage();
        // The last page is the page count itself, so on page 3 of 3 the view stays.
        if (cur < m_scanWindow->GetPageCount())
            ShowPage(cur + 1);
    });
}

void CBelegDlg::OnFirstPage() {
    Befehl([this] { ShowPage(1); });
}

void CBelegDlg::OnLastPage() {
    Befehl([this] { ShowPage(m_scanWindow->GetPageCount()); });
}

void CBelegDlg::OnFitPage() {
    Befehl([this] { m_scanWindow->FitPage(); });
}

void CBelegDlg::OnFitWidth() {
    Befehl([this] { m_scanWindow->FitWidth(); });
}

void CBelegDlg::OnZoomIn() {
    Befehl([this] {
        // At exactly 1600 percent one more step is still allowed, as for the plus button.
        if (m_scanWindow->GetZoomPercent() <= 1600)
            m_scanWindow->ZoomIn();
    });
}

void CBelegDlg::OnZoomOut() {
    Befehl([this] {
        // The same limit as the minus button's zoom >= 2, since the percentage is a whole number.
        if (m_scanWindow->GetZoomPercent() > 1)
            m_scanWindow->ZoomOut();
    });
}

void CBelegDlg::OnRotateRight() {
    // The sign sets the direction; OnRotateLeft passes the same amount negated.
    Befehl([this] { (void)m_scanWindow->RotatePage(45000); });
}

void CBelegDlg::OnRotateLeft() {
    Befehl([this] { (void)m_scanWindow->RotatePage(-45000); });
}

void CBelegDlg::OnSelectSource() {
    Befehl([this] { (void)m_scanWindow->SelectSource(); });
}

void CBelegDlg::OnChooseFile() {
    Befehl([this] {
        const QString pfad =
            QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Tiffs (*.tiff *.tif)"));
        if (!pfad.isEmpty())
            platform::prompt(pfad.toStdString(), "");
    });
}

// Brings back the position that SaveWindowPos stored, or 810 by 572 at the origin when there is
// none. PlaceMainWindow decides whether the dialog is placed there, centred or maximised.
void CBelegDlg::RestoreWindowPos() {
    CClientApp* app = GetClientApp();
    const int x = app ? app->GetProfileInt("SVWindowPos", "x", 0) : 0;
    const int y = app ? app->GetProfileInt("SVWindowPos", "y", 0) : 0;
    const int cx = app ? app->GetProfileInt("SVWindowPos", "cx", 810) : 810;
    const int cy = app ? app->GetProfileInt("SVWindowPos", "cy", 572) : 572;
    const QScreen* s = screen();
    // The rule below is given the right and bottom edges and not width and height: a second screen
    // that starts at x 1920 and is 1920 wide gives 3840.
    const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    // The attachment dialog is placed by the main window's rule: the same least size and limits.
    const WindowPlacement l =
        PlaceMainWindow(x, y, cx, cy, area.x() + area.width(), area.y() + area.height());
    // The size is set before centring, which uses the new rect: 810 by 572 in an area of 1920 by
    // 1040 at the origin lands at 555, 234.
    resize(l.cx, l.cy);
    if (l.centred)
        move(area.center() - rect().center());
    else
        move(l.x, l.y);
    // Comes last, so that size and position set above remain as the normal geometry to return to.
    if (l.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CBelegDlg::SaveWindowPos() {
    CClientApp* app = GetClientApp();
    if (!app)
        return;
    // Position and size include the window frame.
    const QRect r = frameGeometry();
    // The chain stops at the first value that cannot be written, and one report is made for the
    // group.
    if (!app->WriteProfileInt("SVWindowPos", "x", r.x()) ||
        !app->WriteProfileInt("SVWindowPos", "y", r.y()) ||
        !app->WriteProfileInt("SVWindowPos", "cx", r.width()) ||
        !app->WriteProfileInt("SVWindowPos", "cy", r.height()))
        app->ReportProfileNotWritten("SVWindowPos", "x");
}

// Both accept and reject end here, so the position is saved however the dialog closes. It is read
// before the base class hides the window.
void CBelegDlg::done(int r) {
    SaveWindowPos();
    QDialog::done(r);
}
