/*
 * Builds a dialog that edits the billing directory and two connection flags and keeps them in the
 * application's profile settings. The state lives twice, in the controls and in the members behind
 * them: OnInitDialog loads the settings into the members and FillControls pushes them to the
 * screen, while TakeControls copies the screen back when a mode, a checkbox, the show button or OK
 * is clicked. The typed folder and the chosen mode are kept apart, so picking a drive does not
 * lose the folder. OnInitDialog has to run before the dialog is used, which DoModal takes care of.
 */
#include "client/CConfigDlg.h"

#include "app/CClientApp.h"
#include "app/Edition.h"
#include "client/QtBridge.h"
#include "platform/catalogue.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

CConfigDlg::CConfigDlg(QWidget* parent) : QDialog(parent) {
    auto* verzeichnis = new QGroupBox(tr("Abrechnungsverzeichnis"));
    m_radioManuell = new QRadioButton(tr("&manuelle Auswahl"));
    m_radioA = new QRadioButton(tr("Diskettenlaufwerk &A:"));
    m_radioB = new QRadioButton(tr("Diskettenlaufwerk &B:"));
    // The ids equal the values of m_mode, but the mode is read from the radio buttons themselves,
    // not from this group.
    auto* gruppe = new QButtonGroup(this);
    gruppe->addButton(m_radioManuell, 0);
    gruppe->addButton(m_radioA, 1);
    gruppe->addButton(m_radioB, 2);
    m_editVerzeichnis = new QLineEdit;
    m_btnDurchsuchen = new QPushButton(tr("&Durchsuchen ..."));
    m_btnAnzeigen = new QPushButton(tr("Anzeigen ..."));
    auto* zeile = new QHBoxLayout;
    zeile->addWidget(m_editVerzeichnis, 1);
    zeile->addWidget(m_btnDurchsuchen);
    auto* vv = new QVBoxLayout(verzeichnis);
    vv->addWidget(m_radioManuell);
    vv->addLayout(zeile);
    vv->addWidget(m_radioA);
    vv->addWidget(m_radioB);
    vv->addWidget(m_btnAnzeigen, 0, Qt::AlignRight);

    auto* internet = new QGroupBox(tr("Internetverbindung"));
    m_checkProxy = new QCheckBox(tr("&Proxyserver verwenden"));
    m_checkLan = new QCheckBox(tr("Bestehende &Internetverbindung verwenden"));
    auto* iv = new QVBoxLayout(internet);
    iv->addWidget(m_checkProxy);
    iv->addWidget(m_checkLan);

    m_btnOk = new QPushButton(QStringLiteral("Ok"));
    m_btnOk->setDefault(true);
    m_btnAbbrechen = new QPushButton(tr("Abbrechen"));
    auto* knoepfe = new QHBoxLayout;
    knoepfe->addStretch(1);
    knoepfe->addWidget(m_btnOk);
    knoepfe->addWidget(m_btnAbbrechen);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize); // its content gains nothing from more room
    layout->addWidget(verzeichnis);
    layout->addWidget(internet);
    layout->addLayout(knoepfe);

    // A cancelled picker yields an empty string, which OnBrowse takes as "keep the current
    // folder".
    m_pickFolder = [this](const std::string& start) {
        QString dir =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Auswahl des Abrechnungsverzeichnisses:"),
                                              QString::fromStdString(start), QFileDialog::ShowDirsOnly);
        return dir.toStdString();
    };
    m_openFolder = [](const std::string& folder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };

    connect(m_btnOk, &QPushButton::clicked, this, &CConfigDlg::OnOK);
    connect(m_btnAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnDurchsuchen, &QPushButton::clicked, this, &CConfigDlg::OnBrowse);
    connect(m_btnAnzeigen, &QPushButton::clicked, this, &CConfigDlg::OnShowDir);
    // These use clicked, which setChecked does not emit. FillControls can therefore set one
    // control after the other without TakeControls running in between and overwriting members that
    // have not reached the screen yet.
    connect(m_radioManuell, &QRadioButton::clicked, this, &CConfigDlg::OnModeManual);
    connect(m_radioA, &QRadioButton::clicked, this, &CConfigDlg::OnModeDrive);
    connect(m_radioB, &QRadioButton::clicked, this, &CConfigDlg::OnModeDrive);
    connect(m_checkProxy, &QCheckBox::clicked, this, &CConfigDlg::OnCheckBox);
    connect(m_checkLan, &QCheckBox::clicked, this, &CConfigDlg::OnCheckBox);
}

int CConfigDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CConfigDlg::OnInitDialog() {
    // m_driveExists is asked here and not in the constructor, so a replacement has to be set
    // before this call.
    m_radioA->setEnabled(m_driveExists('A'));
    m_radioB->setEnabled(m_driveExists('B'));
    CClientApp* app = GetClientApp();
    std::string spooldir = app->GetProfileString("Abrechnungsversand", "spooldir", "");
    std::string saved = app->GetProfileString("Abrechnungsversand", "SavedSpooldir", "");
    std::string useProxy = app->GetProfileString("Abrechnungsversand", "UseProxy", "");
    std::string useLan = app->GetProfileString("General", "UseLan", "");
    // Only the bare drive root selects a drive; a path such as "A:\x" counts as a manual folder.
    // With spooldir "A:\" and a saved "/daten/rz", the field shows "/daten/rz" and the mode is 1,
    // or 0 if the drive is absent.
    if (spooldir == "A:\\" || spooldir == "a:\\") {
        m_mode = m_driveExists('A') ? 1 : 0;
        m_verzeichnis = saved.empty() ? "A:\\" : saved;
    } else if (spooldir == "B:\\" || spooldir == "b:\\") {
        m_mode = m_driveExists('B') ? 2 : 0;
        m_verzeichnis = saved.empty() ? "B:\\" : saved;
    } else {
        m_mode = 0;
        m_verzeichnis = spooldir;
    }
    EnableManualDir(m_mode == 0);
    // Only "1" switches a flag on; a missing key or another value leaves it off.
    m_useProxy = useProxy == "1";
    m_useLan = useLan == "1";
    setWindowTitle(QString::fromUtf8(edition::kProduct));
    FillControls();
}

bool CConfigDlg::TakeControls() {
    QString text = m_editVerzeichnis->text();
    // The check comes before the first assignment, so a refused text leaves all members as they
    // were. 256 characters pass, 257 do not, and the limit applies in drive mode too.
    if (text.size() > kMaxVerzeichnis) {
        platform::prompt(platform::translate("CConfigDlg", "Geben Sie nicht mehr als 256 Zeichen ein."),
                         edition::kProduct, platform::PromptIcon::warning);
        m_editVerzeichnis->setFocus();
        return false;
    }
    m_mode = m_radioA->isChecked() ? 1 : m_radioB->isChecked() ? 2 : 0;
    m_verzeichnis = text.toStdString();
    m_useProxy = m_checkProxy->isChecked();
    m_useLan = m_checkLan->isChecked();
    return true;
}

void CConfigDlg::FillControls() {
    (m_mode == 1 ? m_radioA : m_mode == 2 ? m_radioB : m_radioManuell)->setChecked(true);
    m_editVerzeichnis->setText(QString::fromStdString(m_verzeichnis));
    m_checkProxy->setChecked(m_useProxy);
    m_checkLan->setChecked(m_useLan);
}

void CConfigDlg::EnableManualDir(bool enable) {
    m_editVerzeichnis->setEnabled(enable);
    m_btnDurchsuchen->setEnabled(enable);
}

// Gives the directory in effect: the drive root in modes 1 and 2, otherwise the folder.
// m_verzeichnis itself never takes the drive's place.
std::string CConfigDlg::ChosenDirectory() const {
    return m_mode == 1 ? "A:\\" : m_mode == 2 ? "B:\\" : m_verzeichnis;
}

void CConfigDlg::OnModeManual() {
    TakeControls();
    EnableManualDir(true);
}

// The folder field is only disabled, not cleared, so its text is still there when the user returns
// to manual mode and is still saved on OK.
void CConfigDlg::OnModeDrive() {
    TakeControls();
    EnableManualDir(false);
}

void CConfigDlg::OnCheckBox() {
    TakeControls();
}

void CConfigDlg::OnBrowse() {
    std::string chosen = m_pickFolder ? m_pickFolder(m_verzeichnis) : std::string();
    if (chosen.empty())
        return;
    m_verzeichnis = chosen;
    FillControls();
}

void CConfigDlg::OnShowDir() {
    if (!TakeControls())
        return;
    // Only an existing folder is handed to the file manager, never a file or a program.
    std::error_code ec;
    std::string path = ChosenDirectory();
    // The overload with an error code returns false for a path that cannot be examined, where the
    // other one would throw.
    if (path.empty() || !std::filesystem::is_directory(path, ec) || !m_openFolder)
        return;
    m_openFolder(path);
}

void CConfigDlg::OnOK() {
    if (!TakeControls())
        return;
    CClientApp* app = GetClientApp();
    // The folder is saved under its own key even when a drive is chosen, so that OnInitDialog can
    // show it again next time.
    bool ok = app->WriteProfileString("Abrechnungsversand", "SavedSpooldir", m_verzeichnis);
    // The write stands left of && so that it runs even after an earlier one failed; ok stays false
    // once one write has been refused.
    ok = app->WriteProfileString("Abrechnungsversand", "spooldir", ChosenDirectory()) && ok;
    ok = app->WriteProfileString("Abrechnungsversand", "UseProxy", m_useProxy ? "1" : "0") && ok;
    ok = app->WriteProfileString("General", "UseLan", m_useLan ? "1" : "0") && ok;
    if (!ok) {
        platform::prompt(
            platform::translate("CConfigDlg", "Die Einstellungen konnten nicht gespeichert werden."),
            edition::kProduct, platform::PromptIcon::error);
        return;
    }
    // The base class is named explicitly because the dialog's own accept() calls OnOK, and a plain
    // accept() would recurse without end.
    QDialog::accept();
}
