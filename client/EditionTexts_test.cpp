// The dialogs show the texts of the edition the program was built as: opened offscreen, their
// captions, labels, buttons and group boxes are read back.
#include "app/CClientApp.h"
#include "platform/test_hives.h"
#include "client/CAboutDlg.h"
#include "client/CConfigDlg.h"
#include "client/CLoginDlg.h"
#include "client/CSendADDlg.h"
#include "platform/test_edition.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Every text the dialog shows in its controls, and its caption.
std::set<std::string> shown_texts(const QWidget& dlg) {
    // A set, because only presence counts: repeated texts collapse and the order of the controls
    // does not matter. Texts are kept exactly as set, with the & of a shortcut and trailing
    // blanks, so "&Versenden" and "Versenden" are different entries.
    std::set<std::string> out{dlg.windowTitle().toStdString()};
    // findChildren searches all levels below the dialog, so labels inside group boxes are found
    // too, and hidden controls count as well.
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        out.insert(l->text().toStdString());
    for (const QAbstractButton* b : dlg.findChildren<QAbstractButton*>())
        out.insert(b->text().toStdString());
    for (const QGroupBox* g : dlg.findChildren<QGroupBox*>())
        out.insert(g->title().toStdString());
    return out;
}

// One text in both editions. The two may be equal where the editions do not differ, as with "Ok".
struct Text {
    const char* deutsch;
    const char* franzoesisch;
};

// Each pair is checked both ways: the text of the built edition must be there and the other one
// must not. In the German edition {"Kennwort:", "Mot de passe :"} asks for the first and forbids
// the second. Texts of the dialog that are not listed are not reported, so a new control needs a
// new pair here.
void expect_edition_texts(const QWidget& dlg, std::initializer_list<Text> texte) {
    const std::set<std::string> gezeigt = shown_texts(dlg);
    for (const Text& t : texte) {
        const char* erwartet = je_ausgabe(t.deutsch, t.franzoesisch);
        const char* andere = kFranzoesischeAusgabe ? t.deutsch : t.franzoesisch;
        EXPECT_TRUE(gezeigt.count(erwartet)) << "missing: \"" << erwartet << "\"";
        // Equal texts skip the second check; for {"Ok", "Ok"} it would forbid the very text just
        // required. The comparison goes through std::string because two char pointers would
        // compare addresses, not contents.
        if (std::string(andere) != erwartet) {
            EXPECT_FALSE(gezeigt.count(andere)) << "the other edition's \"" << andere << "\"";
        }
    }
}

} // namespace

// The dialog is only constructed, never run, so the texts read are those it has before a batch is
// shown. The test does not create the directory it passes.
TEST(EditionTexts, SendDialog) {
    TestHives hives("edition_send");
    CClientApp app;
    CSendADDlg dlg(true, (hives.dir / "leer").string(), 1);
    expect_edition_texts(dlg,
                         {
                             {"Abrechnung versenden", "Envoyer la facture"},
                             {"&Versenden", "Envoyer"},
                             {"&Abbrechen", "Annuler"},
                             {"Zum Versand bereitstehende Abrechnung", "Fichier de facturation à envoyer"},
                             {"Letzte versendete Abrechnung", "Dernier fichier de facturation envoyé"},
                             {"Versendestatus", "Statut d'envoi "},
                             {"Liste", "Contenu du fichier"},
                             {"Anzahl der Rechnungen:", "Nombre de factures :"},
                             {"Gesamtbetrag:", "Montant total :"},
                             {"Erstellungsdatum:", "Date d'établissement :"},
                             {"Dateigröße:", "Taille du fichier :"},
                             {"Versendedatum:", "Date d'envoi :"},
                         });
    // The participant's label is set when a batch is shown; before that it names the number.
    EXPECT_EQ(dlg.m_labelTeilnehmer, je_ausgabe("Teilnehmernummer:", "Client :"));
    // The label of the last batch: the French edition's dialog gives it a text of its own.
    EXPECT_EQ(dlg.m_labelLetzte, je_ausgabe("Letzte Stapelnummer:", "Fichiers envoyés jusqu'à maintenant :"));
}

TEST(EditionTexts, ConfigurationDialog) {
    TestHives hives("edition_config");
    CClientApp app;
    CConfigDlg dlg;
    // Called by hand because the dialog is not run here. The other tests read the texts right
    // after construction.
    dlg.OnInitDialog();
    expect_edition_texts(
        dlg, {
                 {"tarnovel", "tarnovel"},
                 {"Ok", "Ok"},
                 {"Abbrechen", "Annuler"},
                 {"Abrechnungsverzeichnis", "Relevé de factures"},
                 {"Internetverbindung", "Connexion Internet"},
                 {"&manuelle Auswahl", "choix manuel"},
                 {"Diskettenlaufwerk &A:", "Lecteur de disque &A:"},
                 {"Diskettenlaufwerk &B:", "Lecteur de disque &B:"},
                 {"&Durchsuchen ...", "Rechercher ..."},
                 {"Anzeigen ...", "Afficher ..."},
                 {"&Proxyserver verwenden", "Utiliser un serveur proxy"},
                 {"Bestehende &Internetverbindung verwenden", "Utiliser la connexion Internet existante"},
             });
}

TEST(EditionTexts, LoginDialog) {
    TestHives hives("edition_login");
    CClientApp app;
    // The dialog is given the address of the login context inside app, so app is declared first
    // and outlives it.
    CLoginDlg dlg(&app.m_loginContext);
    expect_edition_texts(dlg, {
                                  {"Bitte geben Sie Benutzernamen und Kennwort ein.",
                                   "Veuillez entrer votre nom d'utilisateur et votre mot de passe."},
                                  {"Benutzername:", "Nom d'utilisateur :"},
                                  {"Kennwort:", "Mot de passe :"},
                                  {"Anmelden", "Connexion"},
                                  {"Abbrechen", "Annuler"},
                              });
}

// The name has to be the whole text of a control; a label that merely contains it within a longer
// sentence would not match.
TEST(EditionTexts, InfoDialogNamesTheMakerOfTheEdition) {
    TestHives hives("edition_info");
    CClientApp app;
    CAboutDlg dlg;
    expect_edition_texts(dlg, {{"Fostak AG", "Fostak SA"}});
}
