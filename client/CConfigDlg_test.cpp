/*
 * Drives the configuration dialog through its real buttons and checks what arrives in the
 * settings, with a short check of the about dialog at the end. Each test sets up its own TestHives
 * and then a CClientApp, through which it prepares and reads back the settings the dialog works
 * on. The dialogs are initialised with OnInitDialog instead of DoModal, so no modal loop blocks
 * the test and each click has taken effect when it returns. Drives, folder picker and file manager
 * are replaced through the dialog's function members.
 */
#include "client/CAboutDlg.h"
#include "client/CConfigDlg.h"
#include "platform/test_edition.h"

#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "platform/prompt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <fstream>

namespace {

// The default "<fehlt>" marks a key that was never written, which an empty default could not tell
// from an empty value.
std::string setting(const CClientApp& app, const char* section, const char* key) {
    return app.GetProfileString(section, key, "<fehlt>");
}

} // namespace

TEST(CConfigDlg, ShowsTheSettingsAndWritesThemOnOk) {
    TestHives hives("config_ok");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "/daten/rz"));
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "UseProxy", "1"));
    CConfigDlg dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle(), "tarnovel");
    EXPECT_TRUE(dlg.m_radioManuell->isChecked());
    EXPECT_FALSE(dlg.m_radioA->isEnabled()); // no floppy drives here
    EXPECT_EQ(dlg.m_editVerzeichnis->text(), "/daten/rz");
    EXPECT_TRUE(dlg.m_checkProxy->isChecked());
    EXPECT_FALSE(dlg.m_checkLan->isChecked());

    // setText alone runs no handler; the new folder reaches the members with the clicks that
    // follow, as each of them calls TakeControls.
    dlg.m_editVerzeichnis->setText("/daten/neu");
    dlg.m_checkLan->click();
    dlg.m_btnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(setting(app, "Abrechnungsversand", "spooldir"), "/daten/neu");
    // In manual mode both directory keys receive the same folder.
    EXPECT_EQ(setting(app, "Abrechnungsversand", "SavedSpooldir"), "/daten/neu");
    EXPECT_EQ(setting(app, "Abrechnungsversand", "UseProxy"), "1");
    EXPECT_EQ(setting(app, "General", "UseLan"), "1");
}

TEST(CConfigDlg, FloppyDrivesAndTheSavedFolder) {
    TestHives hives("config_floppy");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "A:\\"));
    {
        CConfigDlg dlg; // no drive A: manual mode with "A:\" as nothing was saved
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.m_mode, 0);
        EXPECT_FALSE(dlg.m_radioA->isEnabled());
        EXPECT_EQ(dlg.m_editVerzeichnis->text(), "A:\\");
    }
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "/daten/rz"));
    {
        CConfigDlg dlg;
        // Has to be set before OnInitDialog, which asks for the drives once and enables the radio
        // buttons accordingly.
        dlg.m_driveExists = [](char d) { return d == 'B'; };
        dlg.OnInitDialog();
        // click() is needed here, since setChecked would not run OnModeDrive and the folder field
        // would stay enabled.
        dlg.m_radioB->click();
        EXPECT_FALSE(dlg.m_editVerzeichnis->isEnabled());
        dlg.m_btnOk->click();
    }
    // The two keys now differ: the drive is in effect while the folder is only remembered. The
    // next dialog has to restore both, with drive B: checked and the folder in the disabled field.
    EXPECT_EQ(setting(app, "Abrechnungsversand", "spooldir"), "B:\\");
    EXPECT_EQ(setting(app, "Abrechnungsversand", "SavedSpooldir"), "/daten/rz");
    CConfigDlg again;
    again.m_driveExists = [](char d) { return d == 'B'; };
    again.OnInitDialog();
    EXPECT_TRUE(again.m_radioB->isChecked());
    EXPECT_FALSE(again.m_editVerzeichnis->isEnabled());
    EXPECT_EQ(again.m_editVerzeichnis->text(), "/daten/rz");
}

TEST(CConfigDlg, CancelAndTooLongFoldersWriteNothing) {
    TestHives hives("config_cancel");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "/daten/rz"));
    {
        CConfigDlg dlg;
        dlg.OnInitDialog();
        // The picker is looked up when the button is clicked, so it may be set after OnInitDialog.
        dlg.m_pickFolder = [](const std::string&) { return std::string("/gewaehlt"); };
        dlg.m_btnDurchsuchen->click();
        EXPECT_EQ(dlg.m_editVerzeichnis->text(), "/gewaehlt");
        dlg.m_btnAbbrechen->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(setting(app, "Abrechnungsversand", "spooldir"), "/daten/rz");
    // The key was never written, so the marker comes back; the picked folder had reached only the
    // dialog's members.
    EXPECT_EQ(setting(app, "Abrechnungsversand", "SavedSpooldir"), "<fehlt>");

    platform::ScriptedPrompts prompts;
    CConfigDlg dlg;
    dlg.OnInitDialog();
    // 257 is one character over the limit, so TakeControls refuses it and OnOK returns before its
    // first write.
    dlg.m_editVerzeichnis->setText(QString(257, 'x'));
    dlg.m_btnOk->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text, je_ausgabe("Geben Sie nicht mehr als 256 Zeichen ein.",
                                                  "N'entrez pas plus de 256 caractères."));
    EXPECT_EQ(setting(app, "Abrechnungsversand", "spooldir"), "/daten/rz");
}

TEST(CConfigDlg, ShowOpensOnlyExistingFolders) {
    TestHives hives("config_show");
    CClientApp app;
    std::vector<std::string> opened;
    CConfigDlg dlg;
    dlg.m_openFolder = [&](const std::string& f) {
        opened.push_back(f);
        return true;
    };
    dlg.OnInitDialog();
    // Of the four inputs only the first is a directory. The empty string already stops at the
    // check for an empty path.
    for (std::string path :
         {hives.dir.string(), (hives.dir / "fehlt").string(), hives.user().string(), std::string()}) {
        dlg.m_editVerzeichnis->setText(QString::fromStdString(path));
        dlg.m_btnAnzeigen->click();
    }
    ASSERT_EQ(opened.size(), 1u); // the file and the missing folder are not handed on
    EXPECT_EQ(opened[0], hives.dir.string());
}

TEST(CConfigDlg, RefusedWriteIsReportedAndKeepsTheDialogOpen) {
    TestHives hives("config_refused");
    CClientApp app;
    EXPECT_TRUE(app.WriteProfileString("General", "x", "y"));
    {
        // The inner scope closes the stream, so the malformed line is in the file before the
        // dialog tries to write.
        std::ofstream broken(hives.user(), std::ios::app);
        broken << "kaputt ohne Format\n";
    }
    platform::ScriptedPrompts prompts;
    CConfigDlg dlg;
    dlg.OnInitDialog();
    dlg.m_editVerzeichnis->setText("/neu");
    dlg.m_btnOk->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // One prompt is expected although OnOK attempts four writes, because the failures are
    // collected and reported once.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].text, je_ausgabe("Die Einstellungen konnten nicht gespeichert werden.",
                                                  "Les paramètres n'ont pas pu être enregistrés."));
}

TEST(CConfigDlg, FixedSizeAlsoWithALongFolder) {
    TestHives hives("config_fixed");
    CClientApp app;
    // The path has 7 + 200 = 207 characters, long for the field but within the limit of 256.
    EXPECT_TRUE(app.WriteProfileString("Abrechnungsversand", "spooldir", "/daten/" + std::string(200, 'v')));
    CConfigDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    // Delivers the pending layout events, so that the sizes compared below are the final ones.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(dlg.size(), dlg.minimumSize());
}

TEST(CAboutDlg, ShowsMakerAndVersion) {
    TestHives hives("about");
    CClientApp app;
    CAboutDlg dlg;
    dlg.OnInitDialog();
    // The trailing space belongs to the expected title.
    EXPECT_EQ(dlg.windowTitle(), "Info ");
    EXPECT_EQ(dlg.m_editVersion->text(),
              je_ausgabe("Version 1.6.1 (Build 1057) CH-DE", "Version 1.6.1 (Build 1057) CH-FR"));
    EXPECT_TRUE(dlg.m_editVersion->isReadOnly());
}
