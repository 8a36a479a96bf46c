/*
 * Checks the catalogue against two things: a table of German texts with their French wording, and
 * the string literals of the program's own sources. The tests of translate expect the French or
 * the untouched German wording, as the build's edition has it. The French catalogue is also
 * included directly, so a build of the German edition can check its entries as well, first against
 * the table and then against the program. For the latter the last test reads the .cpp files below
 * TRNVL_SOURCE_DIR at run time, has string_literals extract their texts, and looks for each German
 * text of the catalogue among them.
 */
#include "platform/catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef TRNVL_EDITION_CH_FR
#define TRNVL_EDITION_CH_FR 0
#endif

namespace {

// One expected replacement. It has the same three parts as platform::CatalogueEntry but is a table
// of its own, so a wording changed in the catalogue alone makes a French build fail until this
// table is changed as well. Context and German text together are the key: "Keine Datei zum
// Versenden vorhanden!" stands once for CCHASpool and once for CCHZSpool.
struct Eintrag {
    // Compared whole, so a context with a method name is a place of its own.
    // CInternetRequest::PostRequest and CInternetRequest::DownloadFile both list "Es ist der
    // allgemeine Fehler %d aufgetreten!", and their French texts differ by a blank at the end.
    const char* context;
    // Has to match the program's text to the byte, line breaks and format marks included, as
    // translate trims nothing. The login failure of CMainDlg shows it: the text is listed once
    // with two line breaks at its end and once without, and each form needs its own entry.
    const char* deutsch;
    // Compared to the byte too, so blanks at the end and the kind of apostrophe count. Format
    // marks stand in the order of the German text, which matters as soon as a caller passes the
    // same arguments to either: "Fehler %d beim Durchsuchen von %s" has the number first in French
    // as well.
    const char* franzoesisch;
};

// Every message the French edition shows in French, as the edition spells it.
const Eintrag kFranzoesischeMeldungen[] = {
    {"ClientStart", "Das Hauptfenster konnte nicht geöffnet werden:\n%s",
     "Impossible d’ouvrir la fenêtre principale:\n%s"},
    {"CMainDlg",
     "Die Seite des Portals kann nicht angezeigt werden: ihre Darstellung ist erneut abgebrochen.\n\nSoll "
     "die "
     "Seite neu geladen werden?\n(Nein: neu anmelden)",
     "La page du portail ne peut pas être affichée: son affichage s’est de nouveau interrompu.\n\nFaut-il "
     "recharger la page?\n(Non: se reconnecter)"},
    {"CPopupBrowserDlg",
     "Die Seite kann nicht angezeigt werden: ihre Darstellung ist erneut abgebrochen.\nDas Fenster wird "
     "geschlossen.",
     "La page ne peut pas être affichée: son affichage s’est de nouveau interrompu.\nLa fenêtre va être "
     "fermée."},
    {"CSendADDlg", "Die Verbindung zum Server wird geprüft...", "Vérification de la connexion au serveur..."},
    {"QtBridge", "\n[… gekürzt]", "\n[… abrégé]"},
    {"CTestSendDlg",
     "Die gewählte Datei %s ist keine gewöhnliche Datei (sondern ein Verzeichnis, eine Pipe oder ein Gerät) "
     "und kann nicht übertragen werden.",
     "Le fichier choisi %s n’est pas un fichier ordinaire (mais un dossier, un tube ou un périphérique) et "
     "ne "
     "peut pas être transmis."},
    {"CAbrechnungSpool", "Die Abrechnungsdatei konnte nicht als erfolgreich versendet markiert werden.\n",
     "Impossible de marquer le fichier de facturation comme envoyé avec succès.\n"},
    {"CAbrechnungSpool", "Überprüfen Sie bitte, ob die Diskette schreibgeschützt ist.",
     "Veuillez vérifier si la disquette est protégée en écriture."},
    {"CAbrechnungSpool", "Temporäre Datei \"%s\" konnte nicht angelegt werden!",
     "Impossible de créer le fichier temporaire \"%s\"!"},
    {"CAbrechnungSpool", "Rechnungsdetails sind für diesen Dateityp nicht verfügbar!",
     "Le détail de facturation n’est pas disponible pour ce type de fichier!"},
    {"CCHZSpool",
     "Im Abrechnungsausgangsverzeichnis befinden sich %d Dateien.\nBitte versenden Sie die Dateien, indem "
     "Sie den Rechnungsversand mehrfach ausführen!",
     "Le dossier d’envoi des factures contient %d fichier(s).\nVeuillez envoyer les fichiers par plusieurs "
     "envois de factures!"},
    {"CCHZSpool", "Die Datei \"%s\" im Spoolverzeichniss entspricht keinem zulässigen CHZ-Format!",
     "Le fichier \"%s\" dans le dossier spool ne correspond à aucun format suisse autorisé!"},
    {"CCHADatei",
     "Im Abrechnungsverzeichnis befand sich eine fehlerhafte Abrechnungsdatei.\nSie wurde nach %s "
     "verschoben!",
     "Le dossier de facturation contenait un fichier erroné.\nCelui-ci a été déplacé vers %s!"},
    {"CCHADatei",
     "Im Abrechnungsverzeichnis befanden sich %d fehlerhafte Abrechnungsdateien.\nSie wurden nach %s "
     "verschoben!",
     "Le dossier de facturation contenait %d fichiers erronées.\nCelui-ci a été déplacé vers %s!"},
    {"CCHADatei",
     "In den vorliegenden Dateien sind unterschiedliche EAN vorhanden!\nEin Versand an tarnovel ist deshalb "
     "nicht möglich.\n",
     "Deux numéros EAN différents sont inscrits dans les fichiers suivants!\nUn envoi à tarnovel est donc "
     "impossible.\n"},
    {"CCHADatei", "Packfehler beim Erzeugen der Versendedatei.\n",
     "Une erreur de compression s’est produite à la création du fichier à envoyer.\n"},
    {"CCHADatei", "Dateifehler beim Erzeugen der Versendedatei.\n",
     "Une erreur s’est produite à la création du fichier à envoyer.\n"},
    {"CCHADatei", "Allgemeiner Fehler beim Erzeugen der Versendedatei.\n",
     "Une erreur générale s’est produite à la création du fichier à envoyer.\n"},
    {"CCHADatei", "Das Verzeichnis '%s' konnte nicht angelegt werden.",
     "Impossible de créer le dossier '%s'."},
    {"CCHADatei", "Die Datei %s konnte nicht als erfolgreich versendet markiert werden.\n",
     "Le fichie %s n’a pas pu être marqué comme envoyé avec succès.\n"},
    {"CClientApp",
     "Wichtiger Hinweis zur Verwendung des tarnovel-Abrechnungsmoduls:\n\nFalls auf Ihrem Computer eines der "
     "folgenden Sicherheitspakete installiert ist, werden\nSie eventuell darauf aufmerksam gemacht, dass die "
     "tarnovel-Anwendung auf das Internet\nzugreifen will:\n    - McAfee Internet Security\n    - Norton "
     "Internet Security\n    - Windows Firewall\n    - oder eine vergleichbare Software\n\nDer genaue "
     "Wortlaut der Meldung hängt von der verwendeten Sicherheitssoftware ab.\nBitte lesen Sie diese Meldung "
     "sorgfältig und beantworten Sie die Frage, ob dieser\nZugriff erlaubt werden soll, mit \"Ja, Zugriff "
     "immer erlauben\".\n\nFalls Sie dazu Fragen haben, wenden Sie sich bitte an die tarnovel-Hotline "
     "unter\nTelefon %s.\n",
     "Information importante en rapport avec l’utilisation du module de facturation tarnovel:\n\nSi un des "
     "logiciels de sécurité suivants est installé sur votre ordinateur, un message\nvous indiquera "
     "éventuellement que l’application tarnovel souhaite accéder\nà Internet:\n    - McAfee Internet "
     "Security\n    - Norton Internet Security\n    - Windows Firewall\n    - ou un logiciel "
     "similaire\n\nL’énoncé exact du message dépend du logiciel de sécurité utilisé.\nVeuillez lire "
     "attentivement ce message et indiquer si cet accès doit être autorisé.\nCliquez sur «Oui» pour toujours "
     "l’autoriser.\n\nSi vous avez des questions à ce sujet, veuillez contacter la hotline tarnovel "
     "au\n«téléphone» %s.\n"},
    {"CClientApp", "Es ist der allgemeine Fehler %d aufgetreten!", "L'erreur %d est apparue !"},
    {"CMainDlg",
     "Die angeforderte Datenübermittlung kann nicht durchgeführt werden,\nweil im tarnovel-Abrechnungsmodul "
     "ein weiteres Fenster geöffnet ist.\n\nBitte schließen Sie das Fenster und versuchen Sie die "
     "Datenübermittlung erneut.",
     "Impossible de réaliser le transfert de données demandé,\ncar une autre fenêtre du module de "
     "facturation tarnovel est ouverte.\n\nVeuillez fermer la fenêtre est réessayer."},
    {"CMainDlg",
     "Die angeforderte Datenübermittlung kann nicht durchgeführt werden,\nweil das tarnovel-Abrechnungsmodul "
     "noch beschäftigt ist.\n\nBitte versuchen Sie die Datenübermittlung erneut.",
     "Impossible de réaliser le transfert de données demandé,\ncar le module de facturation tarnovel est "
     "encore occupé.\n\nVeuillez réessayer."},
    {"CMainDlg", "&Konfiguration", "&Configuration"},
    {"CMainDlg", "Wollen Sie zu Testzwecken eine beliebige Datei an tarnovel übertragen?",
     "Voulez-vous transmettre une fichier quelconque pour effectuer un test?"},
    {"CMainDlg", "Die Anmeldung war nicht erfolgreich!\n\n", "La connexion n'a pas pu être établie !\n\n"},
    {"CMainDlg", "Falls Sie Ihr Kennwort vergessen haben,\nwenden Sie sich bitte an die ",
     "Si vous avez oublié votre mot de passe, veuillez vous adresser à la ligne d'assistance "},
    {"CMainDlg", "-Serviceline.", "."},
    {"CMainDlg", "Die Anmeldung war nicht erfolgreich!", "La connexion n'a pas pu être établie !"},
    {"CMainDlg",
     "Die angeforderte Datenübermittlung kann nicht durchgeführt werden.\n\nFehler beim Öffnen von "
     "%s\nFehler: %d",
     "Impossible de réaliser le transfert de données demandé.\n\nErreur à l’ouverture de %s\nErreur: %d"},
    {"CSendADDlg", "Bisher versendete Dateien:", "fichiers transmis :"},
    {"CSendADDlg", "Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(Verzeichnis: %s)",
     "Il n'existe aucun fichier de facturation prêt à l'envoi !\n(Répertoire : %s)"},
    {"CSendADDlg",
     "Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!\n(interner Code: %d; Verzeichnis: %s)",
     "Il n'existe aucun fichier de facturation prêt à l'envoi !\n(Code interne : %d; Répertoire : %s)"},
    {"CSendADDlg", "Im Abrechnungsverzeichnis befindet sich eine Datei, deren Typ nicht unterstützt wird!",
     "Le répertoire des factures contient un fichier dont le type n'est pas soutenu."},
    {"CSendADDlg", "Unbekannter Dateizugriffsfehler!", "Une erreur inconnue est apparue!"},
    {"CSendADDlg",
     "Die Abrechnungsdatei\n%s\nist zu groß für die Übertragung an %s.\nBitte überprüfen Sie, ob die "
     "Auflösung der Anlagen zu hoch ist.\n\nGröße der Datei: %lld MB\nMaximal erlaubte Größe: %lld MB",
     "Le fichier \n%s\nest trop gros pour être transmis à %s.\nIl faut vérifier si la résolution des images "
     "attachées est trop élevée.\n\nTaille actuelle du fichier: %lld MB\nTaille maximale du fichier: %lld "
     "MB"},
    {"CSendADDlg", "Diese Datei kann unter diesem\nBenutzernamen nicht versendet werden!",
     "Ce fichier ne peut pas être envoyé\nsous ce nom d'utilisateur !"},
    {"CSendADDlg", "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten!",
     "La transmission de la facture a causé une erreur."},
    {"CInternetRequest", "Es ist der HTTP-Fehler %d aufgetreten!", "L'erreur http %d est apparue ! "},
    {"CInternetRequest::PostRequest", "Es ist der allgemeine Fehler %d aufgetreten!",
     "L'erreur %d est apparue !"},
    {"CInternetRequest::DownloadFile", "Es ist der allgemeine Fehler %d aufgetreten!",
     "L'erreur %d est apparue ! "},
    {"CPostThreadParam", "Der Versand wird vorbereitet!", "L'envoi est en préparation."},
    {"CPostThreadParam", "Die Verbindung zum tarnovel-Rechenzentrum wird hergestellt!",
     "Etablir la connection avec le serveur tarnovel"},
    {"CPostThreadParam", "Die Abrechnung wird versendet!", "La facture est en transmission."},
    {"CPostThreadParam", "Der Versand wurde unterbrochen!", "La transmission a été interrompue."},
    {"CPostThreadParam", "Fehler beim Versenden!", "Erreur de transmission"},
    {"CPostThreadParam", "Die Abrechnung wird von tarnovel überprüft und verarbeitet!",
     "Les factures sont contrôlées et traitées par tarnovel !"},
    {"CPostThreadParam", "Die Abrechnung wurde versendet!", "La transmission de la facture est terminée."},
    {"CPostThreadParam", "Verarbeitung abgeschlossen!", "Traitement terminé"},
    {"CPostThreadParam", "Der Versand wurde abgebrochen!", "L'envoi a été abandonné."},
    {"CPostThreadParam", "Es ist der HTTP-Fehler %d aufgetreten!", "L'erreur http %d est apparue ! "},
    {"CPostThreadParam", "Es ist der allgemeine Fehler %d aufgetreten!", "L'erreur %d est apparue ! "},
    {"CCHASpool", "Keine Datei zum Versenden vorhanden!", "Aucun fichier disponible à envoyer."},
    {"CCHASpool", "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n%s",
     "Une erreur s’est produite à l’envoi du fichier de facturation:\n%s"},
    {"CCHASpool", "Die Sitzung ist wegen Zeitüberschreitung abgelaufen!",
     "Votre session a expiré automatiquement, car aucune activité n’a été détectée!"},
    {"CCHZSpool", "Keine Datei zum Versenden vorhanden!", "Aucun fichier disponible à envoyer."},
    {"CCHZSpool", "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n%s",
     "Une erreur s’est produite à l’envoi du fichier de facturation:\n%s"},
    {"CCHZSpool", "Die Sitzung ist wegen Zeitüberschreitung abgelaufen!",
     "Votre session a expiré automatiquement, car aucune activité n’a été détectée!"},
    {"CLoginDlg", "Bitte geben Sie Benutzernamen und Kennwort ein!",
     "Veuillez entrer votre nom d'utilisateur et votre mot de passe !"},
    {"CLoginDlg",
     "Die Anmeldung konnte nicht durchgeführt werden,\nda sich der Internet Explorer im 'Offlinebetrieb' "
     "befindet.",
     "Connexion impossible car Internet Explorer\nest en mode «Hors connexion»."},
    {"CLoginDlg", "Es ist der allgemeine Fehler %d aufgetreten!", "L'erreur %d est apparue !"},
    {"CLoginDlg", "%s (Backup-Server wurde erreicht!)", "%s (Le serveur backup a été atteint !)"},
    {"CLoginDlg", "Es ist der allgemeine Fehler %d aufgetreten! (Backup-Server wurde erreicht!)",
     "L'erreur %d est apparue ! (Le serveur backup a été atteint !)"},
    {"CLoginDlg", "Die Serverantwort war fehlerhaft!", "Réponse erronée du serveur!"},
    {"CLoginDlg", "Die Backup-Serverantwort war fehlerhaft!", "Réponse erronée du serveur de sauvegarde!"},
    {"CLoginDlg",
     "Es steht eine neue Version dieser Software zur Verfügung!\nMöchten Sie diese jetzt herunterladen und "
     "installieren?",
     "Une nouvelle version de ce logiciel est disponible!\nSouhaitez-vous la télécharger et l’installer "
     "maintenant?"},
    {"CTestSendDlg", "Testdatei auswählen", "Choisir fichier"},
    {"CTestSendDlg",
     "Die Datei %s wird nun an das tarnovel-Rechenzentrum übertragen.\nDieser Vorgang kann einige Minuten in "
     "Anspruch nehmen. Bitte haben Sie etwas Geduld.",
     "Le fichier %s est transmis au serveur tarnovel.\nCe traitement peut prendre quelques minutes. Veuillez "
     "patienter s'il vous plaît."},
    {"CTestSendDlg", "Beim Übertragen der Datei ist ein Fehler aufgetreten:\n%s",
     "La transmission du fichier a causé une erreur.\n%s"},
    {"CTestSendDlg", "Beim Übertragen der Datei ist der allgemeine Fehler %d aufgetreten!",
     "La transmission du fichier a causé l'erreur n° %d."},
    {"CTestSendDlg", "Die Datei wurde vollständig übertragen.", "La transmission du fichier est terminée."},
    {"CTestSendDlg", "Die Übertragung der Datei wurde unterbrochen!",
     "La transmission du fichier a été interrompue."},
    {"CUpdateDlg", "Beim Herunterladen des automatischen Updates ist ein Fehler aufgetreten:\n%s",
     "La transmission a causé une erreur.\n%s"},
    {"CUpdateDlg", "Beim Herunterladen des automatischen Updates ist der allgemeine Fehler %d aufgetreten!",
     "La transmission a causé l'erreur n° %d."},
    {"CUpdateDlg", "Das Herunterladen des Updates wurde unterbrochen!", "La transmission a été interrompue."},
    // The send dialog tells of a failed login with the main window's message.
    {"CSendADDlg", "Die Anmeldung war nicht erfolgreich!\n\n", "La connexion n'a pas pu être établie !\n\n"},
    {"CSendADDlg", "Falls Sie Ihr Kennwort vergessen haben,\nwenden Sie sich bitte an die ",
     "Si vous avez oublié votre mot de passe, veuillez vous adresser à la ligne d'assistance "},
    {"CSendADDlg", "-Serviceline.", "."},
    {"CSendADDlg", "Die Anmeldung war nicht erfolgreich!", "La connexion n'a pas pu être établie !"},
    {"CSendADDlg", "Teilnehmer:", "Client :"},
    {"CSendADDlg", "Teilnehmernummer:", "Client :"},
    {"CSendADDlg", "Teilnehmernummer / Stapel:", "Client / pile:"},
    // ---- Messages of the client's own: request-file refusals, network failures, the changed
    // upload file, the update's signature, configuration.
    {"CMainDlg", "Die angeforderte Datenübermittlung kann nicht durchgeführt werden.\n\n",
     "Impossible de réaliser le transfert de données demandé.\n\n"},
    {"CMainDlg", "Fehler beim Lesen von %s\nFehler: %d", "Erreur à la lecture de %s\nErreur: %d"},
    {"CMainDlg", "Die Datei %s ist länger als %d Bytes.", "Le fichier %s dépasse %d octets."},
    {"CMainDlg", "Die Datei %s enthält ein Nullzeichen.", "Le fichier %s contient un caractère nul."},
    {"CMainDlg", "Die Adresse der Anfrageseite ist ungültig: %s",
     "L'adresse de la page de demande n'est pas valable : %s"},
    {"CPostThreadParam",
     "Die Datei %s wurde während der Übertragung verändert.\nBitte versuchen Sie die Übertragung erneut.",
     "Le fichier %s a été modifié pendant la transmission.\nVeuillez réessayer la transmission."},
    {"CUpdateDlg", "Es ist kein Schlüssel zur Prüfung von Updates eingerichtet.",
     "Aucune clé de vérification des mises à jour n'est installée."},
    {"CUpdateDlg", "Zum Update wurde keine Signatur gefunden.",
     "Aucune signature n'a été trouvée pour la mise à jour."},
    {"CUpdateDlg", "Die Signatur des Updates ist ungültig.",
     "La signature de la mise à jour n'est pas valable."},
    {"CUpdateDlg",
     "Die Echtheit des heruntergeladenen Updates konnte nicht bestätigt werden.\n%s\nDas Update wurde "
     "gelöscht und nicht installiert. Bitte wenden Sie sich an die tarnovel-Hotline unter Telefon %s.",
     "L'authenticité de la mise à jour téléchargée n'a pas pu être confirmée.\n%s\nLa mise à jour a été "
     "supprimée et n'a pas été installée. Veuillez contacter la hotline tarnovel au téléphone %s."},
    {"CUpdateDlg", "Das Update konnte nicht gestartet werden:\n%s",
     "La mise à jour n'a pas pu être lancée :\n%s"},
    {"CLoginDlg",
     "Die Anmeldeadresse %s wird nicht verwendet:\nBenutzername und Kennwort werden nur über eine sichere "
     "Verbindung (https) übertragen.",
     "L'adresse de connexion %s n'est pas utilisée :\nle nom d'utilisateur et le mot de passe ne sont "
     "transmis que par une connexion sécurisée (https)."},
    {"CConfigDlg", "Geben Sie nicht mehr als 256 Zeichen ein.", "N'entrez pas plus de 256 caractères."},
    {"CConfigDlg", "Die Einstellungen konnten nicht gespeichert werden.",
     "Les paramètres n'ont pas pu être enregistrés."},
    {"CClientApp", "Diese Betriebsart ist in dieser Ausgabe des Programms noch nicht verfügbar.",
     "Ce mode de fonctionnement n'est pas encore disponible dans cette version du programme."},
    {"MyInternetException", "Das Zeitlimit für die Verbindung zum Server wurde überschritten.",
     "Le délai de connexion au serveur a été dépassé."},
    {"MyInternetException", "Bei der Internetverbindung ist ein interner Fehler aufgetreten.",
     "Une erreur interne s'est produite dans la connexion Internet."},
    {"MyInternetException", "Die Adresse (URL) ist ungültig.", "L'adresse (URL) n'est pas valable."},
    {"MyInternetException", "Das Protokoll der Adresse (URL) wird nicht unterstützt.",
     "Le protocole de l'adresse (URL) n'est pas pris en charge."},
    {"MyInternetException", "Der Servername konnte nicht aufgelöst werden.",
     "Le nom du serveur n'a pas pu être résolu."},
    {"MyInternetException", "Es konnte keine Verbindung zum Server hergestellt werden.",
     "Impossible d'établir une connexion avec le serveur."},
    {"MyInternetException", "Die Verbindung zum Server wurde abgebrochen.",
     "La connexion avec le serveur a été interrompue."},
    {"MyInternetException", "Die Verbindung zum Server wurde zurückgesetzt.",
     "La connexion avec le serveur a été réinitialisée."},
    {"MyInternetException", "Das Sicherheitszertifikat des Servers ist abgelaufen oder noch nicht gültig.",
     "Le certificat de sécurité du serveur a expiré ou n'est pas encore valable."},
    {"MyInternetException", "Das Sicherheitszertifikat des Servers gilt nicht für diesen Servernamen.",
     "Le certificat de sécurité du serveur n'est pas valable pour ce nom de serveur."},
    {"MyInternetException", "Zugangsdaten werden nur über eine gesicherte Verbindung (https) übertragen.",
     "Les données d'accès ne sont transmises que par une connexion sécurisée (https)."},
    {"MyInternetException",
     "Das Sicherheitszertifikat des Servers stammt von einer unbekannten Zertifizierungsstelle.",
     "Le certificat de sécurité du serveur provient d'une autorité de certification inconnue."},
    {"MyInternetException", "Die Antwort des Servers ist ungültig.",
     "La réponse du serveur n'est pas valable."},
    {"MyInternetException", "Die Weiterleitung durch den Server ist fehlgeschlagen.",
     "La redirection par le serveur a échoué."},
    {"MyInternetException", "Die gesicherte Verbindung zum Server konnte nicht aufgebaut werden.",
     "La connexion sécurisée avec le serveur n'a pas pu être établie."},
    // The send dialog's label of the last batch, as the French edition's dialog resource writes it.
    {"CSendADDlg", "Letzte Stapelnummer:", "Fichiers envoyés jusqu'à maintenant :"},
    {"CSendADDlg", "Die Abrechnungsdatei\n%s\nkann nicht gelesen werden.",
     "Le fichier de facturation\n%s\nne peut pas être lu."},
    // ---- end of the client's own messages
    // The question before a batch in doubt goes out again.
    {"CAbrechnungSpool",
     "Die Abrechnung %s wurde am %s vollständig an den Server übertragen, seine Antwort ist aber nicht "
     "eingegangen. "
     "Möglicherweise wurde sie bereits verbucht.\n\nBitte prüfen Sie im Portal, ob die Abrechnung angekommen "
     "ist.\nSoll sie trotzdem erneut gesendet werden?",
     "La facturation %s a été entièrement transmise au serveur le %s, mais sa réponse n’est pas parvenue. "
     "Elle a "
     "peut-être déjà été comptabilisée.\n\nVeuillez vérifier dans le portail si la facturation est "
     "arrivée.\nFaut-il "
     "quand même l’envoyer à nouveau?"},
    {"CAbrechnungSpool",
     "Die Abrechnung %s wurde am %s vollständig an den Server übertragen, seine Antwort ist aber nicht "
     "eingegangen. Möglicherweise wurde sie bereits verbucht. Die Abrechnung im Abrechnungsverzeichnis ist "
     "dieselbe, wurde seither aber geändert.\n\nBitte prüfen Sie im Portal, ob die Abrechnung angekommen "
     "ist.\nSoll die geänderte Abrechnung trotzdem gesendet werden?",
     "La facturation %s a été entièrement transmise au serveur le %s, mais sa réponse n’est pas parvenue. "
     "Elle a peut-être déjà été comptabilisée. La facturation du répertoire de facturation est la même, mais "
     "elle a été modifiée depuis.\n\nVeuillez vérifier dans le portail si la facturation est arrivée.\n"
     "Faut-il quand même envoyer la facturation modifiée?"},
    // The send road's bookkeeping: what could not be marked, saved or written.
    {"CAbrechnungSpool", "Für diesen Dateityp gibt es keine Kontrolldatei!",
     "Ce type de fichier n’a pas de fichier de contrôle!"},
    {"CAbrechnungSpool", "Fehler %d beim Durchsuchen von %s", "Erreur %d lors de la recherche dans %s"},
    {"CAbrechnungSpool",
     "Die Abrechnung wurde versendet, konnte aber nicht als versendet markiert werden:\n%s\nBitte entfernen "
     "Sie die Datei aus dem Abrechnungsverzeichnis, damit sie nicht noch einmal versendet wird.",
     "La facturation a été envoyée, mais n’a pas pu être marquée comme envoyée:\n%s\nVeuillez retirer le "
     "fichier du répertoire de facturation afin qu’il ne soit pas envoyé une nouvelle fois."},
    {"CAbrechnungSpool",
     "Die Abrechnung wurde versendet, die Angaben zum Versand konnten aber nicht gespeichert werden:\n%s",
     "La facturation a été envoyée, mais les données de l’envoi n’ont pas pu être enregistrées:\n%s"},
    {"BookedBatch",
     "Eine bereits versendete Abrechnung konnte nicht vollständig als versendet markiert werden:\n%s\nBitte "
     "entfernen Sie diese Dateien aus dem Abrechnungsverzeichnis, damit sie nicht noch einmal versendet "
     "werden.",
     "Une facturation déjà envoyée n’a pas pu être entièrement marquée comme envoyée:\n%s\nVeuillez retirer "
     "ces fichiers du répertoire de facturation afin qu’ils ne soient pas envoyés une nouvelle fois."},
    {"BookedBatch",
     "Die Angaben zu einer bereits versendeten Abrechnung konnten nicht gespeichert werden:\n%s",
     "Les données d’une facturation déjà envoyée n’ont pas pu être enregistrées:\n%s"},
    {"BookedBatch", "Die Aufzeichnung der zuletzt versendeten Abrechnung %s ist unlesbar.",
     "L’enregistrement de la dernière facturation envoyée %s est illisible."},
    {"CSendADDlg",
     "Aus dem Abrechnungsverzeichnis %s wird bereits eine Abrechnung versendet.\nBitte warten Sie, bis "
     "dieser Versand abgeschlossen ist.",
     "Une facturation est déjà en cours d’envoi depuis le répertoire de facturation %s.\nVeuillez attendre "
     "la fin de cet envoi."},
    {"CSendADDlg", "Beim Abschluss des Versands ist ein Fehler aufgetreten:\n%s",
     "Une erreur s’est produite à la fin de l’envoi:\n%s"},
    {"CSendADDlg", "Die Abrechnung wurde versendet.\nDie Folgeseite konnte nicht geöffnet werden:\n%s",
     "La facturation a été envoyée.\nLa page suivante n’a pas pu être ouverte:\n%s"},
    {"CClientApp", "Die Einstellung %s\\%s konnte nicht gespeichert werden.",
     "Le paramètre %s\\%s n’a pas pu être enregistré."},
    {"Kontrolldatei", "Der Status konnte nicht in die Steuerdatei %s geschrieben werden!",
     "Le statut n’a pas pu être écrit dans le fichier de contrôle %s!"},
    {"CAbrInhaltAnlageDlg", "Die Anlage %s konnte nicht nach %s kopiert werden:\n%s",
     "L’annexe %s n’a pas pu être copiée vers %s:\n%s"},
    // A scan that failed in the scan program itself: each kind with its own text.
    {"CScanBitmapWindow",
     "Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm kann nicht gestartet "
     "werden.\n%s\n\nBitte installieren Sie den Client neu.",
     "La numérisation a échoué: le programme de numérisation ne peut pas être lancé.\n%s\n\nVeuillez "
     "réinstaller le client."},
    {"CScanBitmapWindow",
     "Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm wurde unerwartet beendet (Signal "
     "%d).\n\nBitte versuchen Sie es erneut. Tritt der Fehler wieder auf, prüfen Sie den Scanner und seinen "
     "Treiber.",
     "La numérisation a échoué: le programme de numérisation s’est arrêté de façon inattendue (signal "
     "%d).\n\nVeuillez réessayer. Si l’erreur se reproduit, vérifiez le scanner et son pilote."},
    {"CScanBitmapWindow",
     "Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm hat sich ohne Ergebnis beendet "
     "(Exit-Code %d).\n\nBitte prüfen Sie, ob der Scanner angeschlossen und eingeschaltet ist, und versuchen "
     "Sie es erneut.",
     "La numérisation a échoué: le programme de numérisation s’est terminé sans résultat (code de sortie "
     "%d).\n\nVeuillez vérifier que le scanner est branché et allumé, puis réessayer."},
    {"CScanBitmapWindow",
     "Der Scan-Vorgang ist leider fehlgeschlagen: das Scan-Programm hat eine unverständliche Antwort "
     "gegeben.\n\nEs gehört wohl nicht zu dieser Version des Clients. Bitte installieren Sie den Client neu.",
     "La numérisation a échoué: le programme de numérisation a donné une réponse incompréhensible.\n\nIl "
     "n’appartient sans doute pas à cette version du client. Veuillez réinstaller le client."},
    {"CScanBitmapWindow",
     "Der Scan-Vorgang ist leider fehlgeschlagen: der Scanner hat %d Sekunden lang nicht "
     "geantwortet.\n\nBitte prüfen Sie, ob er angeschlossen und eingeschaltet ist, und versuchen Sie es "
     "erneut.",
     "La numérisation a échoué: le scanner n’a pas répondu pendant %d secondes.\n\nVeuillez vérifier qu’il "
     "est branché et allumé, puis réessayer."},
};

// The French catalogue as the program carries it, whichever edition this build is.
const platform::CatalogueEntry kFranzoesischerKatalog[] = {
#include "platform/catalogue_ch_fr.inc"
};

// Asks translate for each row of the table, so in a French build a row without an entry, a changed
// wording or an earlier entry with the same key shows up as a difference. A German build checks
// instead that each listed text comes back unchanged.
TEST(Catalogue, EveryListedMessageInTheEditionsLanguage) {
    for (const Eintrag& e : kFranzoesischeMeldungen) {
        // Adds the key of the row to a failure in this round of the loop, since the compared
        // values alone do not tell the context. EXPECT_EQ goes on after a failure, so one run
        // reports all rows that differ.
        SCOPED_TRACE(std::string(e.context) + ": " + e.deutsch);
        // A std::string makes the comparison below go by content; two const char* would be
        // compared by address, and the catalogue's text need not lie where this table's does. For
        // the row of "&Konfiguration" the expected text is "&Configuration" with the macro at 1
        // and "&Konfiguration" with 0.
        const std::string erwartet = TRNVL_EDITION_CH_FR ? e.franzoesisch : e.deutsch;
        EXPECT_EQ(platform::translate(e.context, e.deutsch), erwartet);
    }
}

// Goes from the catalogue to the table, where the test above goes from the table to the answers of
// translate; in a French build the two together hold both sides to the same keys. The loop works
// on the catalogue included in this file and so in either edition, while the last part looks at
// what the program itself carries.
TEST(Catalogue, CarriesNothingBeyondTheListedMessages) {
    // Holds the keys only; the French wording is compared by the test above. The std::string
    // members make the set search by content, whereas a pair of const char* would go by address
    // and could miss an equal text from another array.
    std::set<std::pair<std::string, std::string>> gelistet;
    for (const Eintrag& e : kFranzoesischeMeldungen)
        gelistet.emplace(e.context, e.deutsch);
    // Both parts of the key have to match: an entry whose text is listed only for another context
    // fails. The reverse case, a listed key that has no entry, passes this loop and shows in a
    // French build through translate, which then gives the German text.
    for (const platform::CatalogueEntry& e : kFranzoesischerKatalog)
        EXPECT_TRUE(gelistet.count({e.context, e.source})) << e.context << ": " << e.source;
    // Both arrays of a French build come from platform/catalogue_ch_fr.inc, so their sizes must
    // agree; a German build must carry no entry at all. An ordinary if keeps both branches
    // compiled in either edition, which works because kFranzoesischerKatalog exists in both.
    if (TRNVL_EDITION_CH_FR)
        EXPECT_EQ(platform::catalogue_entries().size(), std::size(kFranzoesischerKatalog));
    else
        EXPECT_TRUE(platform::catalogue_entries().empty()) << "the German edition carries French texts";
}

// Covers the two ways a text stays as it is in the French edition: no entry has it, or entries
// have it under other contexts only. "Keine Datei zum Versenden vorhanden!" is replaced for
// CCHASpool and CCHZSpool, yet for CDDSSpool it has to stay German. The expectations are the same
// in either edition, so the macro plays no part here.
TEST(Catalogue, OtherTextsAndOtherPlacesStayGerman) {
    // Holds just the two arguments of translate; an expected value is not needed, because the
    // answer has to be the text passed in.
    struct Fall {
        // Must have no entry for the text beside it. If the edition comes to replace that text in
        // this place, the case has to go from here and a row has to go into the table above.
        const char* context;
        // Stays a plain pointer, as the address itself is what the test compares with the result.
        const char* text;
    };
    // Texts the edition keeps, and listed texts shown where the edition keeps them German.
    const Fall faelle[] = {
        {"CDDSSpool", "Keine Datei zum Versenden vorhanden!"},
        {"CAbrechnungSpool", "Beim Versenden der Abrechnungsdatei ist ein Fehler aufgetreten:\n%s"},
        {"CPostThreadParam", "Der Internet Explorer befindet sich im 'Offlinebetrieb'."},
        {"CClientApp",
         "Programmausführung abgebrochen: Die Registrierungsdaten konnten nicht gelesen werden!"},
        {"", ""},
    };
    for (const Fall& f : faelle) {
        // Names the context in a failure; the comparison below shows only the two texts and their
        // addresses.
        SCOPED_TRACE(std::string(f.context) + ": " + f.text);
        // EXPECT_EQ on two const char* compares addresses, where EXPECT_STREQ would compare
        // contents. This holds translate to returning its own argument when nothing matches, so
        // the result then lives exactly as long as the caller's text.
        EXPECT_EQ(platform::translate(f.context, f.text), f.text); // the very text, not a copy
    }
}

// The German texts in the program's sources, with adjacent literals joined and escapes resolved.
std::vector<std::string> string_literals(const std::string& code) {
    // The code is read as written, without a preprocessor: both sides of an #if are scanned, and
    // quoted names of included files come out as texts too, which does not disturb a search for
    // known messages. Equal texts are kept as often as they occur; the caller's set drops the
    // repeats.
    std::vector<std::string> result;
    // The text being put together from one or more pieces. It is cleared when a new text begins
    // and not when one is stored, so while open is false it may still hold the last text, which is
    // not used again.
    std::string current;
    // Needed because C++ joins neighbouring literals: "die " on one line and "Seite neu geladen
    // werden?" on the next are one text at run time, and the catalogue holds that whole text.
    // Blanks, line breaks and comments between the pieces leave the flag as it is; a comma, a
    // bracket or a name ends the text.
    bool open = false; // the last token was a literal that a further one may continue
    // Each branch leaves i on the last character of what it has read, and the ++i here moves on to
    // the next token. A branch that stopped one character early or late would have part of a token
    // read as something else.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        // Only a slash outside a literal gets here, since the branch for double quotes takes a
        // literal in one go; a // within a message therefore stays part of it. A single slash is a
        // division and falls to the last branch, where it ends an open text like any other token.
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            i = code.find('\n', i);
            // The comment runs to the end of the code. Without the break the loop's ++i would wrap
            // npos round to 0 and start the scan anew, without end. A text that is still open is
            // stored after the loop.
            if (i == std::string::npos)
                break;
        } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            i = code.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            ++i;
        } else if (c == '\'') {
            // Skips a character literal up to its closing quote, so that '"' does not open a text
            // and have code and texts change places from there on. A backslash takes the next
            // character with it: in '\'' the middle quote is the escaped one and the last one ends
            // the literal.
            for (++i; i < code.size() && code[i] != '\''; ++i)
                if (code[i] == '\\')
                    ++i;
        } else if (c == '"') {
            // If open is still true, only blanks or comments lie between this piece and the one
            // before, and the text goes on growing. Otherwise a new text begins and what is left
            // of the last one must go.
            if (!open)
                current.clear();
            // Reads up to the closing quote and leaves i on it. An escaped quote is taken together
            // with its backslash further down and does not end the text, as in "Temporäre Datei
            // \"%s\" konnte nicht angelegt werden!".
            for (++i; i < code.size() && code[i] != '"'; ++i) {
                // Bytes are copied one by one. The umlauts of a UTF-8 source come through whole,
                // because no byte of such a sequence can equal a quote or a backslash.
                if (code[i] != '\\') {
                    current += code[i];
                    continue;
                }
                // Steps onto the character behind the backslash, so the loop does not look at it
                // again. If the code ended with the backslash, this would read code[size()], which
                // std::string defines as a null character, and both loops would then end.
                const char e = code[++i];
                // The catalogue's texts have been through the compiler, so a line break there is
                // one character, while the source spells it with two; without this step no message
                // with a line break would be found. A quote or a backslash behind the backslash
                // stands for itself: %s\\%s in the code becomes %s\%s.
                current += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            }
            // The text is not stored yet, because only the next token shows whether a further
            // piece follows.
            open = true;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            // Any token other than a literal completes the text. In f("a" "b", "c") the comma
            // stores ab and the closing bracket stores c; the f and the opening bracket find
            // nothing open and store nothing.
            if (open)
                result.push_back(current);
            open = false;
        }
    }
    // A text at the very end has no token behind it that would store it. The same goes for one
    // followed only by a comment without an end, as the break leaves the loop with open still
    // true.
    if (open)
        result.push_back(current);
    // Empty when the code holds no literal or is itself empty; that is no error here, and the
    // caller simply gains no text.
    return result;
}

// Each German text of the catalogue must equal one whole literal found in the sources; a part of a
// longer one does not count. The context is not compared, so a text that has moved to another
// class still passes. The source tree has to be in place when the test runs, not only when it is
// built.
TEST(Catalogue, EveryReplacedTextIsOneTheProgramWrites) {
    // A German text changed in the program but not in the catalogue would silently stay German.
    namespace fs = std::filesystem;
    // One set for all directories, as the catalogue does not say which file writes a text. A
    // message that several classes write falls together into one element.
    std::set<std::string> texte;
    // A directory of this list that does not exist makes directory_iterator throw, which fails the
    // test rather than passing over it. A further directory whose code writes replaced texts has
    // to be added here, or those texts count as not written by the program.
    for (const char* dir : {"platform", "net", "app", "model", "dds", "qvl_pad", "client"}) {
        // Takes the files of the directory itself; directory_iterator does not go down into those
        // below it.
        for (const auto& f : fs::directory_iterator(fs::path(TRNVL_SOURCE_DIR) / dir)) {
            // Tests are left out because they quote messages too: this file has the German texts
            // of the whole table, so if it were read, a text would be found here whatever the
            // program writes. Headers are left out by their extension, so a replaced text has to
            // stand in a .cpp file to be found.
            const std::string name = f.path().filename().string();
            if (f.path().extension() != ".cpp" || name.ends_with("_test.cpp"))
                continue;
            // A file that cannot be opened raises nothing here and leaves the text below empty;
            // its messages then turn up as not found at the end.
            std::ifstream in(f.path());
            std::stringstream code;
            // Takes the file as one string, not by lines, because block comments and joined
            // literals run across line breaks.
            code << in.rdbuf();
            // string_literals returns a vector of its own, which the loop keeps alive to its end,
            // so each text can be moved into the set instead of copied.
            for (std::string& t : string_literals(code.str()))
                texte.insert(std::move(t));
        }
    }
    // Tests the reading itself before its result is used: a literal that is exactly "tarnovel"
    // must have turned up, and a longer one that contains the word does not count. ASSERT_TRUE
    // ends the test, so a failed reading gives this one message and not one for each entry of the
    // catalogue.
    ASSERT_TRUE(texte.count("tarnovel")) << "no sources read from " << TRNVL_SOURCE_DIR;
    // The main window's texts wait in the catalogue for the window that shows them.
    const bool hauptfenster = fs::exists(fs::path(TRNVL_SOURCE_DIR) / "client" / "CMainDlg.cpp");
    // Uses the catalogue included in this file and not catalogue_entries(), which is empty in the
    // German edition and would leave nothing to check there.
    for (const platform::CatalogueEntry& e : kFranzoesischerKatalog) {
        // Passes over the entries of CMainDlg alone, and only while client/CMainDlg.cpp does not
        // exist; once it does, they are checked like the rest without a change here. The
        // string_view makes the comparison go by content, as two const char* would be compared by
        // address.
        if (!hauptfenster && std::string_view(e.context) == "CMainDlg")
            continue;
        // The catalogue's own file is not among the sources read.
        EXPECT_TRUE(texte.count(e.source)) << e.context << ": " << e.source;
    }
}

} // namespace
