/*
 * Runs the dialog that sends one billing batch. DoModal locks the directory and loads the batch
 * before the window appears; the login follows as the first queued call of the event loop. OnOK
 * checks the server session and StartSend hands the upload to the job, whose progress and end come
 * back through handleMessage. Closing runs through OnCancel: PostClose queues OnClose, which calls
 * it, and the close box and Escape lead there too. Three flags steer this: m_sending holds the
 * dialog open during an upload, m_closing marks a close that the user did not ask for, and
 * m_ending says that the dialog is going away.
 */
#include "client/CSendADDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/AbrInhaltListe.h"
#include "client/BackgroundRequest.h"
#include "client/CAboutDlg.h"
#include "client/CAbrInhaltAnlageDlg.h"
#include "client/CAbrInhaltEinfachDlg.h"
#include "client/CAbrInhaltScanDlg.h"
#include "dds/Kontrolldatei.h"
#include "model/CAbrechnungSpool.h"
#include "model/CQuzException.h"
#include "model/CZiffernChecks.h"
#include "model/DateiTyp.h"
#include "platform/catalogue.h"
#include "platform/dir.h"
#include "platform/ini.h"
#include "platform/number.h"
#include "platform/prompt.h"
#include "platform/text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fmt/printf.h>

namespace {

// The ids by which handleMessage tells the job's messages apart. They are visible in this source
// alone, so whoever posts the messages must use the same numbers.
constexpr unsigned kProgress = platform::WM_USER + 1;
constexpr unsigned kSendFinished = platform::WM_USER + 2;
constexpr unsigned kStatusText = platform::WM_USER + 3;
constexpr unsigned kUploadStarted = platform::WM_USER + 4;

// Returned without a parent; the dialog takes ownership when the label's layout is installed.
QLabel* text_label(const char* name) {
    auto* l = new QLabel;
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // texts from files and the server are never rich text
    return l;
}

// Enter belongs to the default button alone: a button that merely has the focus (Qt moves it to
// "Abbrechen" when "Versenden" is disabled) must not take Enter over.
QPushButton* button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

// Without an application object the default stands in, so the dialog also works on its own.
std::string profil(const char* section, const char* key, const char* def) {
    CClientApp* app = GetClientApp();
    return app ? app->ReadProfileString(section, key, def) : std::string(def);
}

// "YYYYMMDD:HHMMSS" as "DD.MM.YYYY HH:MM:SS"; other forms as they are.
std::string versandzeit_text(const std::string& v) {
    // Fifteen characters are eight for the date, the colon at index 8 and six for the time. Only
    // length and colon are tested; the digits are taken as they are.
    if (v.size() != 15 || v[8] != ':')
        return v;
    return v.substr(6, 2) + "." + v.substr(4, 2) + "." + v.substr(0, 4) + " " + v.substr(9, 2) + ":" +
           v.substr(11, 2) + ":" + v.substr(13, 2);
}

void fehler(const std::string& text, platform::PromptIcon icon = platform::PromptIcon::error) {
    platform::prompt(text, edition::kProduct, icon);
}

// The edition's text of one of the dialog's messages.
const char* katalog(const char* text) {
    // The German text is the key of the lookup, so changing a literal also means changing its
    // catalogue entry. Many results serve as formats for sprintf: a translation must keep the same
    // placeholders in a matching order.
    return platform::translate("CSendADDlg", text);
}

} // namespace

// Builds and connects the widgets but loads nothing; the batch, the lock and the login come with
// DoModal.
CSendADDlg::CSendADDlg(bool standalone, const std::string& billingDir, unsigned char kontrollFlag,
                       QWidget* parent)
    : QDialog(parent), qtbridge::GuiMessageTarget(this), m_kontrollFlag(kontrollFlag),
      m_standalone(standalone) {
    // An empty directory means the one from the profile. Lock, loading and the removal of own
    // files all work on this one path.
    m_dir = billingDir.empty() ? GetProfilSpoolDir() : billingDir;
    // Label texts live in members because they change with the kind of batch; PushTexts copies
    // them into the widgets.
    m_labelLetzte = katalog("Letzte Stapelnummer:"); // the French edition's dialog names the files sent
    m_labelTeilnehmer = katalog("Teilnehmernummer:");

    setWindowTitle(tr("Abrechnung versenden"));
    m_gruppeAktuell = new QGroupBox(tr("Zum Versand bereitstehende Abrechnung"));
    auto* ga = new QGridLayout(m_gruppeAktuell);
    m_rasterAktuell = ga;
    m_lblTeilnehmerText = new QLabel;
    m_lblTeilnehmerText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_lblTeilnehmer = text_label("teilnehmer");
    m_lblRechnungen = text_label("rechnungen");
    m_lblBetrag = text_label("betrag");
    m_lblDatum = text_label("datum");
    m_lblGroesse = text_label("dateiGroesse");
    m_lblTransferZeit = text_label("transferZeit");
    m_lblTransferZeit->hide();
    m_btnDetails = button(QStringLiteral("..."), "details");
    m_btnDetails->hide();
    ga->addWidget(m_lblTeilnehmerText, 0, 0);
    ga->addWidget(m_lblTeilnehmer, 0, 1);
    ga->addWidget(new QLabel(tr("Anzahl der Rechnungen:")), 1, 0, Qt::AlignRight);
    ga->addWidget(m_lblRechnungen, 1, 1);
    ga->addWidget(new QLabel(tr("Gesamtbetrag:")), 2, 0, Qt::AlignRight);
    ga->addWidget(m_lblBetrag, 2, 1);
    ga->addWidget(m_btnDetails, 2, 2);
    ga->addWidget(new QLabel(tr("Erstellungsdatum:")), 3, 0, Qt::AlignRight);
    ga->addWidget(m_lblDatum, 3, 1);
    ga->addWidget(new QLabel(tr("Dateigröße:")), 4, 0, Qt::AlignRight);
    ga->addWidget(m_lblGroesse, 4, 1);
    ga->addWidget(m_lblTransferZeit, 5, 1);

    m_gruppeLetzte = new QGroupBox(tr("Letzte versendete Abrechnung"));
    auto* gl = new QGridLayout(m_gruppeLetzte);
    m_rasterLetzte = gl;
    m_lblLetzteText = new QLabel;
    m_lblLetzte = text_label("letzteStapelNr");
    m_lblVersendet = text_label("versendet");
    gl->addWidget(m_lblLetzteText, 0, 0, Qt::AlignRight);
    gl->addWidget(m_lblLetzte, 0, 1);
    gl->addWidget(new QLabel(tr("Versendedatum:")), 1, 0, Qt::AlignRight);
    gl->addWidget(m_lblVersendet, 1, 1);
    // Extra width goes to the values, so that the label columns keep the width AlignValueColumns gives.
    ga->setColumnStretch(1, 1);
    gl->setColumnStretch(1, 1);

    m_gruppeStatus = new QGroupBox(tr("Versendestatus"));
    auto* gs = new QVBoxLayout(m_gruppeStatus);
    m_lblStatus = text_label("status");
    // The status line wraps within the dialog's width instead of widening the dialog; two lines
    // are kept free so that the usual texts do not make it jump.
    m_lblStatus->setWordWrap(true);
    // With Ignored the text's width does not count for the layout, which has a fixed size: a long
    // message wraps instead of stretching the window.
    m_lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_lblStatus->setMinimumHeight(2 * m_lblStatus->fontMetrics().lineSpacing());
    m_bitmapUpload = new QLabel(QStringLiteral("⇪"));
    m_bitmapUpload->hide();
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    // Percent of the upload. OnOK changes the range to 0..0 while it waits for the server and sets
    // it back afterwards.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    auto* zeile = new QHBoxLayout;
    zeile->addWidget(m_bitmapUpload);
    zeile->addWidget(m_lblStatus, 1);
    gs->addLayout(zeile);
    gs->addWidget(m_progress);

    m_btnVersenden = button(tr("&Versenden"), "versenden");
    m_btnVersenden->setDefault(true);
    m_btnVersenden->setToolTip(QStringLiteral("... an tarnovel versenden"));
    m_btnAbbrechen = button(tr("&Abbrechen"), "abbrechen");
    m_btnAbbrechen->setToolTip(QStringLiteral("Abbruch"));
    m_btnListe = button(tr("Liste"), "liste");
    m_btnListe->hide(); // the list belongs to the fixed-width kinds only
    auto* knoepfe = new QHBoxLayout;
    knoepfe->addWidget(m_btnListe);
    knoepfe->addStretch(1);
    knoepfe->addWidget(m_btnVersenden);
    knoepfe->addWidget(m_btnAbbrechen);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_gruppeAktuell);
    layout->addWidget(m_gruppeLetzte);
    layout->addWidget(m_gruppeStatus);
    layout->addLayout(knoepfe);
    layout->setSizeConstraint(QLayout::SetFixedSize); // nothing in it gains from more room
    InstallInfoEntry(this);

    connect(m_btnVersenden, &QPushButton::clicked, this, &CSendADDlg::OnOK);
    connect(m_btnAbbrechen, &QPushButton::clicked, this, &CSendADDlg::OnCancel);
    connect(m_btnDetails, &QPushButton::clicked, this, &CSendADDlg::OnDetails);
    connect(m_btnListe, &QPushButton::clicked, this, &CSendADDlg::OnListe);
    connect(&m_aliveTimer, &QTimer::timeout, this, &CSendADDlg::OnTimer);
    // One request object serves both the check before the send and the keep-alive during it.
    // CheckSession drops a call while it is busy, so the two never overlap.
    m_sessionCheck = new BackgroundRequest(this);

    // Only web addresses go to the desktop. Any other scheme gives false, as does a browser that
    // cannot be started, and OnClose then shows the address as text.
    m_openNextPage = [](const std::string& url) {
        QUrl u(QString::fromStdString(url));
        return (u.scheme() == "https" || u.scheme() == "http") && QDesktopServices::openUrl(u);
    };
}

// The timer and the session check go first, because their callbacks use this object. The job is
// released here by hand, before the members it was given pointers to are destroyed.
CSendADDlg::~CSendADDlg() {
    m_aliveTimer.stop();
    m_sessionCheck->Cancel();
    if (m_pSpool && m_sending)
        m_pSpool->CancelSend(); // never leave a worker writing into a job that goes away
    m_pSpool.reset();
    CClientApp* app = GetClientApp();
    // The dial-up connection is ended only when the dialog runs on its own; otherwise the
    // application may still need it.
    if (m_standalone && app)
        app->HangUpDialConnections(false);
}

std::string CSendADDlg::ProductName() const {
    CClientApp* app = GetClientApp();
    return app ? app->GetProductName() : edition::kProduct;
}

// Loading happens under the wait cursor before the event loop starts, so the window first appears
// with its texts filled in.
int CSendADDlg::DoModal() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool shown = OnInitDialog();
    QApplication::restoreOverrideCursor();
    // A refusal in OnInitDialog has already queued OnClose. The loop is entered all the same, so
    // that the queued call runs and ends the dialog by the usual path.
    if (!shown && !m_closePosted)
        return QDialog::Rejected;
    return exec();
}

// Queued, not called directly: the handler that asks for the close finishes first, and a request
// made before exec() waits until the loop runs.
void CSendADDlg::PostClose() {
    m_closePosted = true;
    QMetaObject::invokeMethod(this, &CSendADDlg::OnClose, Qt::QueuedConnection);
}

// Returns false when there is nothing to send or sending is refused; the close is then already
// queued.
bool CSendADDlg::OnInitDialog() {
    m_bitmapUpload->hide();
    EnableVersandstatus(false);
    // A second client on the same directory would upload the same batch again and stumble over
    // the files the first one moves away: it loads nothing. A directory that cannot be opened
    // is reported by the kind detection below.
    std::error_code sperrFehler;
    // Only a busy lock stops the dialog. It is taken before any file is touched and kept until
    // OnSendFinished has completed the batch.
    if (m_versandSperre.try_lock(m_dir, sperrFehler) == platform::DirectoryLock::Result::busy) {
        fehler(
            fmt::sprintf(katalog("Aus dem Abrechnungsverzeichnis %s wird bereits eine Abrechnung versendet.\n"
                                 "Bitte warten Sie, bis dieser Versand abgeschlossen ist."),
                         m_dir),
            platform::PromptIcon::warning);
        PostClose();
        return false;
    }
    // The fee-code groups of the settings, for the checks of the fixed-width kinds.
    if (CClientApp* app = GetClientApp())
        GetZiffernChecks().LoadFromProfile(*app);
    // Done under the lock and before Lade reads the directory. The result is not used: a file that
    // cannot be removed does not stop the dialog.
    DeleteOwnIniFiles();

    SendDialogLogic::Auftrag auftrag;
    auftrag.dir = m_dir;
    auftrag.kontrollFlag = m_kontrollFlag;
    // The job posts its progress to this dialog and gets the address of m_ostTabelle, so it must
    // not outlive either; the destructor sees to that.
    auftrag.ziel = this;
    auftrag.ostTabelle = &m_ostTabelle;
    // The current day is handed in as YYYYMMDD text, so the logic does not read the clock for it.
    auftrag.heute = platform::local_time_text("%Y%m%d");
    SendDialogLogic::Ladung ladung = SendDialogLogic::Lade(auftrag);
    m_spoolTyp = ladung.spoolTyp;
    m_pSpool = std::move(ladung.job);
    // For these two kinds the group names files already sent instead of a batch number.
    if (ladung.art == SendDialogLogic::Job::cha || ladung.art == SendDialogLogic::Job::pad)
        m_labelLetzte = katalog("Bisher versendete Dateien:");
    if (ladung.art == SendDialogLogic::Job::pad)
        m_btnDetails->show(); // the reductions taken into the total
    // Messages are shown before the decision is looked at, since a batch that may go on can also
    // come with a hint.
    zeige(ladung.entscheidung.meldungen);
    if (!ladung.entscheidung.weiter) {
        PostClose();
        return false;
    }
    SetupListeButton();
    // The queued login runs once exec() has started, so a login dialog opens over a window that is
    // already visible and filled.
    QMetaObject::invokeMethod(this, &CSendADDlg::OnAnmelden, Qt::QueuedConnection);
    FillSendDisplay();
    return true;
}

// Shows what the logic has to say about the currency on today's date and returns whether sending
// may go on.
bool CSendADDlg::CheckVersandWaehrung(int waehrung) {
    const auto e = SendDialogLogic::CheckVersandWaehrung(waehrung, platform::local_time_text("%Y%m%d"));
    zeige(e.meldungen);
    return e.weiter;
}

void CSendADDlg::zeige(const SendDialogLogic::Meldungen& meldungen) {
    for (const platform::Prompt& m : meldungen)
        platform::prompt(m);
}

// Returns the number of files removed, 0 when none was its own, -2 when the directory cannot be
// listed and -3 when a removal fails. It stops at the first failure, so later files stay.
int CSendADDlg::DeleteOwnIniFiles() {
    std::error_code ec;
    auto dateien = platform::list_files(m_dir, "*.ini", ec);
    if (ec)
        return -2;
    int geloescht = 0;
    for (const auto& d : dateien) {
        // Ini files with another creator entry, or none, belong to somebody else and are left
        // alone.
        if (platform::ini_get_string(d.path, "GENERAL", "Ersteller", "", 65) != "trnvl_cl")
            continue;
        // remove also returns false for a file that has vanished since the listing, which ends the
        // loop with -3 as well.
        if (!std::filesystem::remove(d.path, ec))
            return -3;
        ++geloescht;
    }
    return geloescht;
}

// The key starts with the current contract number, so this runs after the login has settled it.
// Clearing first leaves an empty list, not an old one, when there is no application.
void CSendADDlg::ReadPartnerLabs() {
    m_partnerLabore.clear();
    CClientApp* app = GetClientApp();
    if (!app)
        return;
    m_partnerLabore = SendDialogLogic::ParsePartnerLabore(
        app->ReadProfileString("General", app->GetCurrentContractNumber() + ":Partnerlabore", ""));
}

// 0 stands for no job or a job without a file; callers need no check of their own.
int CSendADDlg::DateiTyp() const {
    return m_pSpool && m_pSpool->m_pDatei ? m_pSpool->m_pDatei->m_dateiTyp : 0;
}

// Must run after the job is loaded, since both caption and visibility follow from its file type.
void CSendADDlg::SetupListeButton() {
    m_btnListe->setText(QString::fromStdString(abrinhalt::ListeButtonText(DateiTyp())));
    m_btnListe->setVisible(abrinhalt::ListeButtonSichtbar(DateiTyp()));
}

// Lets the user work on the batch's list in the dialog that fits its file type. The server session
// is refreshed before and after, because the modal list can stay open for a long time.
void CSendADDlg::OnListe() {
    CClientApp* app = GetClientApp();
    auto keepAlive = [this, app] {
        std::string meldung;
        if (app)
            (void)app->CheckSessionAlive(this, meldung); // only keeps the server session alive
    };
    keepAlive();
    CAbrechnungsDatei* datei = m_pSpool ? m_pSpool->m_pDatei.get() : nullptr;
    switch (ListeFuerDateiTyp(DateiTyp())) {
    case InhaltsListe::einfach:
        CAbrInhaltEinfachDlg(datei, &m_partnerLabore, false, nullptr).DoModal();
        break;
    case InhaltsListe::scan:
    case InhaltsListe::anlage: {
        std::unique_ptr<CAbrInhaltLaborDlg> dlg;
        if (ListeFuerDateiTyp(DateiTyp()) == InhaltsListe::scan)
            dlg = std::make_unique<CAbrInhaltScanDlg>(datei, &m_partnerLabore, false, nullptr);
        else
            dlg = std::make_unique<CAbrInhaltAnlageDlg>(datei, &m_partnerLabore, false, nullptr);
        // Only an accepted list changes the batch: the container with the chosen attachments is
        // then taken into the job. After a cancel the job stays as it was.
        if (dlg->DoModal() == QDialog::Accepted) {
            try {
                SendDialogLogic::NehmeAnlagenContainer(*m_pSpool);
            } catch (const CQuzException& e) {
                e.ReportError(); // the batch is not sent without its container
            }
        }
        break;
    }
    case InhaltsListe::keine:
        break;
    }
    keepAlive();
}

// Opens the list with true as third argument, where OnListe passes false, and counts any result
// but 0 as passed. Kinds without a scan or attachment list pass at once.
bool CSendADDlg::ListePruefen(InhaltsListe liste) {
    CAbrechnungsDatei* datei = m_pSpool ? m_pSpool->m_pDatei.get() : nullptr;
    if (liste == InhaltsListe::scan)
        return CAbrInhaltScanDlg(datei, &m_partnerLabore, true, nullptr).DoModal() != 0;
    if (liste == InhaltsListe::anlage)
        return CAbrInhaltAnlageDlg(datei, &m_partnerLabore, true, nullptr).DoModal() != 0;
    return true;
}

bool CSendADDlg::CheckAttachmentsComplete() {
    return m_logik.CheckAttachmentsComplete(DateiTyp(), m_partnerLabore);
}

// The first step once the window is visible. After a login it reads the partner labs, offers
// attachments kept from an earlier attempt and then opens the list if attachments still need
// attention. Without a login the dialog closes.
void CSendADDlg::OnAnmelden() {
    CClientApp* app = GetClientApp();
    if (!app)
        return;
    if (app->EnsureLogin("CSE", false)) {
        ReadPartnerLabs();
        if (m_pSpool) {
            try {
                // The question exists only if there are earlier attachments. Both answers are
                // passed on: yes as true, everything else as false.
                if (auto frage = SendDialogLogic::FrageFruehereAnlagen(*m_pSpool))
                    SendDialogLogic::FruehereAnlagen(*m_pSpool,
                                                     platform::prompt(*frage) == platform::PromptAnswer::yes);
            } catch (const CQuzException& e) {
                e.ReportError(); // kept attachments that cannot be taken over are chosen again in the list
            }
            // Asked after the earlier attachments were dealt with, so that those taken over count.
            if (auto hinweis = m_logik.AnlagenHinweis(*m_pSpool, m_partnerLabore)) {
                platform::prompt(*hinweis);
                OnListe();
            }
        }
        return;
    }
    // Silent only when the user closed the login dialog himself. Three failed attempts are told
    // even then.
    if (app->m_loginContext.m_threeFailures || !app->m_loginContext.m_dialogCancelled)
        fehler(SendDialogLogic::LoginFehlerText(app->m_loginContext.m_threeFailures, ProductName()));
    EnableButtons(true);
    PostClose();
}

// Assumes 7500 bytes a second plus 30 seconds, and rounds the seconds down to a quarter of a
// minute. 1000000 bytes give 133 + 30 = 163 seconds, so 2 min and 43 s, shown as "2 min 30 s" with
// 977 KB.
std::string CSendADDlg::TransferZeitText(std::int64_t size) {
    long long seconds = size / 7500 + 30;
    long long rest = (seconds % 60) / 15 * 15;
    long long kb = size / 1024 + 1;
    // Whole minutes go without seconds: 225000 bytes give 60 seconds and read "1 min".
    if (rest != 0)
        return fmt::sprintf("%lld min %lld s (Größe: %lld KB)", seconds / 60, rest, kb);
    return fmt::sprintf("%lld min (Größe: %lld KB)", seconds / 60, kb);
}

// One is added after the division, so even an empty file shows 1 KB.
std::string CSendADDlg::DateiGroesseText(std::int64_t size) {
    return fmt::sprintf("%lld KB", size / 1024 + 1);
}

// Fills the text members from the job, or clears them when there is nothing to send, and hands
// them to the widgets in one go at the end.
void CSendADDlg::FillSendDisplay() {
    CClientApp* app = GetClientApp();
    auto letzteAnzeigen = [&](int nummer, const std::string& zeit) {
        // -1 means that nothing was sent before; the group is then greyed and empty.
        if (nummer == -1) {
            EnableLetzteAbrechnung(false);
            m_letzteStapelNr.clear();
            m_versendet.clear();
        } else {
            EnableLetzteAbrechnung(true);
            m_letzteStapelNr = fmt::sprintf("%d", nummer);
            m_versendet = zeit;
        }
    };
    if (m_pSpool && !m_pSpool->IsEmpty() && m_pSpool->m_pDatei) {
        CAbrechnungsDatei& datei = *m_pSpool->m_pDatei;
        EnableAktuelleAbrechnung(true);
        // For this kind the participant's name identifies the batch, and it may be missing.
        // Otherwise the contract number does, followed by the batch number when there is one: 0 is
        // a valid number, a negative one means none.
        if (datei.m_dateiTyp == DATEITYP_CHA) {
            const std::string* name = datei.GetTeilnehmerName();
            m_teilnehmer = name ? *name : std::string();
            m_labelTeilnehmer = katalog("Teilnehmer:");
        } else if (int stapel = m_pSpool->GetStapelNr(); stapel >= 0) {
            m_teilnehmer = fmt::sprintf("%s / %d", datei.GetVertragsNr(), stapel);
            m_labelTeilnehmer = katalog("Teilnehmernummer / Stapel:");
        } else {
            m_teilnehmer = datei.GetVertragsNr();
            m_labelTeilnehmer = katalog("Teilnehmernummer:");
        }
        std::string waehrung = datei.GetWaehrungText();
        if (waehrung == "EUR")
            waehrung = "€";
        // An optional addition from the profile, put in brackets behind the amount; when it is
        // empty the brackets are dropped too.
        std::string erg = profil("Abrechnungsversand", "BetragErgText", "");
        m_betrag = fmt::sprintf("%s %s    %s", m_pSpool->GetGesamtbetragText(',', '.'), waehrung,
                                erg.empty() ? std::string() : "(" + erg + ")");
        m_rechnungen = fmt::sprintf("%d", datei.m_rechnungen);
        m_datum = m_pSpool->GetErstellDatum();
        std::error_code ec;
        auto size = std::filesystem::file_size(datei.GetDateiPfad(), ec);
        // A file whose size cannot be read does not stop the display; it shows a question mark.
        if (ec) {
            m_transferZeit.clear();
            m_dateiGroesse = "?";
        } else {
            m_transferZeit = TransferZeitText(static_cast<std::int64_t>(size));
            m_dateiGroesse = DateiGroesseText(static_cast<std::int64_t>(size));
        }
        letzteAnzeigen(m_pSpool->GetLetzteStapelNr(), m_pSpool->GetLetzterVersandText());
        if (m_pSpool->GetLetzteStapelNr() != -1)
            m_sendFilePath = m_pSpool->m_sendFilePath;
    } else {
        EnableAktuelleAbrechnung(false);
        m_teilnehmer.clear();
        m_betrag.clear();
        m_rechnungen.clear();
        m_datum.clear();
        // Without a job the last send is read from the profile under the current contract. The
        // default -1 leads to the greyed group described above.
        if (!m_pSpool && app) {
            std::string vertrag = app->GetCurrentContractNumber();
            int nummer = platform::atoi_c(
                app->ReadProfileString("Abrechnungsversand", vertrag + ":last_stapel", "-1"));
            letzteAnzeigen(nummer, versandzeit_text(app->ReadProfileString("Abrechnungsversand",
                                                                           vertrag + ":last_send", "")));
        }
    }
    PushTexts();
}

// The single place where the text members reach the widgets; whoever changes one calls this
// afterwards. The columns are measured anew because a changed caption can be wider.
void CSendADDlg::PushTexts() {
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    m_lblTeilnehmerText->setText(q(m_labelTeilnehmer));
    m_lblTeilnehmer->setText(q(m_teilnehmer));
    m_lblRechnungen->setText(q(m_rechnungen));
    m_lblBetrag->setText(q(m_betrag));
    m_lblDatum->setText(q(m_datum));
    m_lblGroesse->setText(q(m_dateiGroesse));
    m_lblTransferZeit->setText(q(m_transferZeit));
    m_lblLetzteText->setText(q(m_labelLetzte));
    m_lblLetzte->setText(q(m_letzteStapelNr));
    m_lblVersendet->setText(q(m_versendet));
    m_lblStatus->setText(q(m_status));
    AlignValueColumns();
}

// Takes the widest caption of both grids as minimum for both, so the values line up across the two
// groups: with 120 and 150 pixels both get 150. Measuring starts from 0, so the column can shrink
// again.
void CSendADDlg::AlignValueColumns() {
    int breite = 0;
    // Some cells have no caption, such as the row of the transfer time, and an item counts as
    // empty while its widget is hidden; neither adds to the width.
    for (QGridLayout* raster : {m_rasterAktuell, m_rasterLetzte})
        for (int zeile = 0; zeile < raster->rowCount(); ++zeile)
            if (QLayoutItem* item = raster->itemAtPosition(zeile, 0); item && !item->isEmpty())
                breite = std::max(breite, item->sizeHint().width());
    m_rasterAktuell->setColumnMinimumWidth(0, breite);
    m_rasterLetzte->setColumnMinimumWidth(0, breite);
}

// The send button goes with the group: without a batch there is nothing to press it for.
void CSendADDlg::EnableAktuelleAbrechnung(bool enable) {
    m_gruppeAktuell->setEnabled(enable);
    m_btnVersenden->setEnabled(enable);
}

void CSendADDlg::EnableLetzteAbrechnung(bool enable) {
    m_gruppeLetzte->setEnabled(enable);
}

void CSendADDlg::EnableVersandstatus(bool enable) {
    m_gruppeStatus->setEnabled(enable);
}

// "Abbrechen" is left out on purpose of this group of buttons: it must stay usable while the
// others are locked.
void CSendADDlg::EnableButtons(bool enable) {
    m_btnVersenden->setEnabled(enable);
    m_btnDetails->setEnabled(enable);
    m_btnListe->setEnabled(enable);
}

void CSendADDlg::OnOK() {
    // A second press during a check or an upload is ignored, so one batch cannot be started twice.
    if (!m_pSpool || m_sending || m_sessionCheck->Busy())
        return;
    // A result here is the reason for a refusal. The buttons are still enabled, so the user can
    // put it right and press again.
    if (auto nein = m_logik.VorVersand(*m_pSpool, m_partnerLabore)) {
        platform::prompt(*nein);
        return;
    }
    m_pSpool->m_nichtbuchen = 0;
    EnableButtons(false);
    EnableVersandstatus(true);
    CClientApp* app = GetClientApp();
    // Run on its own, the dialog has no earlier session to test; StartSend logs in by itself.
    if (m_standalone || !app) {
        StartSend();
        return;
    }
    // The send goes on once the server has answered; the window keeps painting meanwhile and
    // says what it waits for ("Abbrechen" stays open).
    m_status = katalog("Die Verbindung zum Server wird geprüft...");
    PushTexts();
    // A range of 0 to 0 makes Qt show a moving bar without a percentage.
    m_progress->setRange(0, 0);
    m_progress->show();
    CheckSession([this, app](bool alive, const std::string& meldung) {
        // The user may have cancelled while the server was asked; the dialog is then already on
        // its way out and must not start an upload.
        if (m_ending)
            return;
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_status.clear();
        PushTexts();
        // A lost session cannot carry the upload. The login is forgotten so that the next attempt
        // asks for it again, and the dialog closes.
        if (!alive) {
            fehler(meldung, platform::PromptIcon::information);
            app->ResetLoginContext();
            PostClose();
            return;
        }
        StartSend();
    });
}

// Calls then exactly once with the outcome, or not at all when there is no application or a check
// is already running. If the request cannot be prepared, then runs before this method returns, so
// callers must be ready for both.
void CSendADDlg::CheckSession(std::function<void(bool alive, const std::string& meldung)> then) {
    CClientApp* app = GetClientApp();
    std::string meldung;
    if (!app || m_sessionCheck->Busy())
        return;
    // A fresh request, so that nothing of the previous check is left in it.
    m_sessionCheck->m_request = CInternetRequest{};
    if (!app->PrepareAliveRequest(m_sessionCheck->m_request, meldung)) {
        then(false, meldung);
        return;
    }
    // The callback holds this; OnCancel and the destructor cancel the request before the dialog
    // goes.
    m_sessionCheck->Start([this, app, then = std::move(then)] {
        std::string text;
        bool alive = app->EvaluateAliveRequest(m_sessionCheck->m_request, text);
        then(alive, text);
    });
}

// Tells the user why and returns false when the file cannot be read or exceeds the limit. A file
// of exactly the limit passes.
bool CSendADDlg::CheckMaxFileSize(const std::string& path) {
    long long limit = platform::atoll_c(profil("AbrechnungsVersand", "MaxDateiGroesse", "100000000"));
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        fehler(fmt::sprintf(katalog("Die Abrechnungsdatei\n%s\nkann nicht gelesen werden."), path));
        return false;
    }
    // Sizes are 64-bit: a file of 2 GiB or more is refused, never wrapped below the limit.
    if (static_cast<long long>(size) > limit) {
        // Megabytes are millions of bytes here, rounded down: with the default limit, 150500000
        // bytes read as 150 MB against 100 MB.
        fehler(fmt::sprintf(
            katalog("Die Abrechnungsdatei\n%s\nist zu groß für die Übertragung an %s.\nBitte überprüfen Sie, "
                    "ob die Auflösung der Anlagen zu hoch ist.\n\nGröße der Datei: %lld MB\nMaximal erlaubte "
                    "Größe: %lld MB"),
            path, ProductName(), static_cast<long long>(size) / 1000000, limit / 1000000));
        return false;
    }
    return true;
}

// Checks in order the size, the login, the contract and a repeated send, and only then starts the
// upload. A file that is too large or a missing login leaves the dialog open with its buttons
// enabled; the later refusals close it.
void CSendADDlg::StartSend() {
    CClientApp* app = GetClientApp();
    std::string path = m_pSpool->m_uploadFile;
    if (CheckMaxFileSize(path)) {
        if (app && app->EnsureLogin("CSE", false)) {
            // The contract number in the file must belong to the user who logged in. One kind is
            // exempt, the one shown by name instead of number.
            if (m_pSpool->m_pDatei->m_dateiTyp != DATEITYP_CHA &&
                !app->IsContractOfUser(m_pSpool->m_pDatei->GetVertragsNr())) {
                fehler(katalog("Diese Datei kann unter diesem\nBenutzernamen nicht versendet werden!"));
                PostClose();
                return;
            }
            if (!m_pSpool->ConfirmResend()) {
                // No: the batch stays as it is, for the user to check in the portal first; what
                // was made for this upload goes at once.
                m_pSpool->CleanupSendFile();
                PostClose();
                return;
            }
            m_progress->show();
            try {
                m_pSpool->Send();
            } catch (const CQuzException& e) {
                // A caller that left a control file learns of the failure through it. This has to
                // happen before the job is released below, since the job knows the file.
                if (m_pSpool->HasKontrollDatei())
                    if (!WriteRueckgabe(m_pSpool->GetKontrollDatei(), -56, "Fehler bei Übertragung!"))
                        fehler(RueckgabeNichtGeschrieben(m_pSpool->GetKontrollDatei()));
                fehler(katalog("Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten!"));
                e.ReportError();
                // With the job gone, the queued close finds nothing left to clean up or to show.
                m_pSpool.reset();
                PostClose();
                return;
            }
            // Set only after Send has returned: if it throws, the flag stays false and the dialog
            // can close.
            m_sending = true;
            m_aliveTimer.start(app->GetAliveTimeout());
            return;
        }
        if (app && (app->m_loginContext.m_threeFailures || !app->m_loginContext.m_dialogCancelled))
            fehler(SendDialogLogic::LoginFehlerText(app->m_loginContext.m_threeFailures, ProductName()));
    }
    EnableButtons(true);
}

// Keeps the server session alive during a long upload. An answer that the session lives changes
// nothing.
void CSendADDlg::OnTimer() {
    CheckSession([this](bool alive, const std::string& meldung) {
        CClientApp* app = GetClientApp();
        if (alive || !app || !m_aliveTimer.isActive())
            return; // the upload ended meanwhile: its own end decides
        // Stopped before the message box opens, because the box runs an event loop in which the
        // timer could fire again.
        m_aliveTimer.stop();
        if (m_sending && m_pSpool)
            m_pSpool->CancelSend();
        fehler(meldung, platform::PromptIcon::information);
        app->ResetLoginContext();
        // While the upload is still winding down, OnClose returns without effect; the close that
        // counts is then queued by OnSendFinished.
        PostClose();
    });
}

void CSendADDlg::OnProgress(int percent) {
    m_progress->setValue(percent);
}

void CSendADDlg::OnUploadStarted(std::intptr_t value) {
    // Only 0 shows the arrow; other values leave the display as it is.
    if (value == 0)
        m_bitmapUpload->show();
}

void CSendADDlg::OnStatusText(const std::string& text) {
    m_status = text;
    PushTexts();
}

// Runs when the job reports its end, after a cancel as well. Whatever goes wrong in completing the
// batch is told, but the dialog closes in each case.
void CSendADDlg::OnSendFinished() {
    m_btnVersenden->setEnabled(true);
    m_btnAbbrechen->setEnabled(true);
    m_aliveTimer.stop();
    m_sessionCheck->Cancel(); // a keep-alive still under way has nothing more to say
    if (m_pSpool) {
        try {
            // Still under the directory lock and with m_sending set: another client cannot load
            // the batch before it is completed, and a close request during an error box does not
            // end the dialog.
            m_pSpool->OnSendDone();
        } catch (const CQuzException& e) {
            e.ReportError();
        } catch (const platform::FileException& e) {
            // Named with the file and in the user's words, not in the system's own.
            std::string text;
            GetFileExceptionText(e, text);
            fehler(
                fmt::sprintf(katalog("Beim Abschluss des Versands ist ein Fehler aufgetreten:\n%s"), text));
        } catch (const std::exception& e) {
            fehler(fmt::sprintf(katalog("Beim Abschluss des Versands ist ein Fehler aufgetreten:\n%s"),
                                e.what()));
        }
    }
    m_versandSperre.release(); // the batch is marked (or stays to be sent again)
    // Must be cleared before the queued close runs, or OnClose would take the upload for
    // unfinished and keep the dialog open.
    m_sending = false;
    PostClose();
}

// Entry point for the job's messages; ids it does not know are ignored.
void CSendADDlg::handleMessage(const platform::Message& msg) {
    switch (msg.id) {
    case kProgress:
        OnProgress(static_cast<int>(msg.wparam));
        break;
    case kSendFinished:
        OnSendFinished();
        break;
    case kStatusText:
        OnStatusText(msg.text);
        break;
    case kUploadStarted:
        OnUploadStarted(msg.wparam);
        break;
    default:
        break;
    }
}

// During an upload this only asks the job to stop and leaves the dialog open until the end message
// arrives. Otherwise it tidies up and ends the dialog.
void CSendADDlg::OnCancel() {
    if (m_sending) {
        if (m_pSpool)
            m_pSpool->CancelSend(); // the worker's end message closes the dialog
        return;
    }
    m_sessionCheck->Cancel(); // cancelled before the send started: the check's answer is moot
    // Skipped when OnClose is the caller: the return file must report a cancel by the user only if
    // the user did cancel, and not overwrite another result.
    if (!m_closing && m_pSpool) {
        if (m_pSpool->HasKontrollDatei())
            if (!WriteRueckgabe(m_pSpool->GetKontrollDatei(), -2, "Versand durch Benutzer abgebrochen"))
                fehler(RueckgabeNichtGeschrieben(m_pSpool->GetKontrollDatei()));
        m_pSpool->CleanupSendFile();
    }
    // Set before the dialog is rejected, so that closeEvent lets it go and a late session answer
    // is dropped. The base class is named because this class's own reject() would lead straight
    // back here.
    m_ending = true;
    QDialog::reject();
}

// Escape arrives here from Qt; sent through OnCancel it cannot close the window over a running
// upload.
void CSendADDlg::reject() {
    OnCancel();
}

void CSendADDlg::closeEvent(QCloseEvent* e) {
    if (m_ending) {
        e->accept();
        return;
    }
    e->ignore(); // the close box behaves like Cancel
    OnCancel();
}

// The end that PostClose queued. The follow-up page is opened last, once the dialog has been
// rejected; the job still exists then, as only the destructor releases it after a send.
void CSendADDlg::OnClose() {
    if (m_sending)
        return; // the upload's end closes the dialog
    m_closing = true;
    OnCancel();
    if (!m_pSpool || m_pSpool->m_nextUrl.empty())
        return;
    const std::string& seite = m_pSpool->m_nextUrl;
    // The server booked the batch and shows the rest on that page: without it the user would
    // see the dialog vanish and never learn that the batch went off.
    if (!m_openNextPage || !m_openNextPage(seite))
        platform::prompt(fmt::sprintf(katalog("Die Abrechnung wurde versendet.\nDie Folgeseite konnte nicht "
                                              "geöffnet werden:\n%s"),
                                      seite),
                         ProductName(), platform::PromptIcon::information);
}

void CSendADDlg::OnDetails() {
    // The list of invoices and reductions behind the total; its button is shown for one kind of
    // batch only.
    if (m_pSpool)
        platform::prompt(m_pSpool->GetRechnungsDetails(), ProductName());
}
