<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_CH" sourcelanguage="de_CH">
<context>
    <name>CSendADDlg</name>
    <message>
        <source>Abrechnung versenden</source>
        <translation>Envoyer la facture</translation>
    </message>
    <message>
        <source>&amp;Versenden</source>
        <translation>Envoyer</translation>
    </message>
    <message>
        <source>&amp;Abbrechen</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Zum Versand bereitstehende Abrechnung</source>
        <translation>Fichier de facturation à envoyer</translation>
    </message>
    <message>
        <source>Letzte versendete Abrechnung</source>
        <translation>Dernier fichier de facturation envoyé</translation>
    </message>
    <message>
        <source>Versendestatus</source>
        <translation>Statut d'envoi </translation>
    </message>
    <message>
        <source>Liste</source>
        <translation>Contenu du fichier</translation>
    </message>
    <message>
        <source>Anzahl der Rechnungen:</source>
        <translation>Nombre de factures :</translation>
    </message>
    <message>
        <source>Gesamtbetrag:</source>
        <translation>Montant total :</translation>
    </message>
    <message>
        <source>Erstellungsdatum:</source>
        <translation>Date d'établissement :</translation>
    </message>
    <message>
        <source>Dateigröße:</source>
        <translation>Taille du fichier :</translation>
    </message>
    <message>
        <source>Versendedatum:</source>
        <translation>Date d'envoi :</translation>
    </message>
</context>
<context>
    <name>CConfigDlg</name>
    <message>
        <source>Abbrechen</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Abrechnungsverzeichnis</source>
        <translation>Relevé de factures</translation>
    </message>
    <message>
        <source>Internetverbindung</source>
        <translation>Connexion Internet</translation>
    </message>
    <message>
        <source>&amp;manuelle Auswahl</source>
        <translation>choix manuel</translation>
    </message>
    <message>
        <source>Diskettenlaufwerk &amp;A:</source>
        <translation>Lecteur de disque &amp;A:</translation>
    </message>
    <message>
        <source>Diskettenlaufwerk &amp;B:</source>
        <translation>Lecteur de disque &amp;B:</translation>
    </message>
    <message>
        <source>&amp;Durchsuchen ...</source>
        <translation>Rechercher ...</translation>
    </message>
    <message>
        <source>Anzeigen ...</source>
        <translation>Afficher ...</translation>
    </message>
    <message>
        <source>&amp;Proxyserver verwenden</source>
        <translation>Utiliser un serveur proxy</translation>
    </message>
    <message>
        <source>Bestehende &amp;Internetverbindung verwenden</source>
        <translation>Utiliser la connexion Internet existante</translation>
    </message>
</context>
<context>
    <name>CLoginDlg</name>
    <message>
        <source>Bitte geben Sie Benutzernamen und Kennwort ein.</source>
        <translation>Veuillez entrer votre nom d'utilisateur et votre mot de passe.</translation>
    </message>
    <message>
        <source>Benutzername:</source>
        <translation>Nom d'utilisateur :</translation>
    </message>
    <message>
        <source>Kennwort:</source>
        <translation>Mot de passe :</translation>
    </message>
    <message>
        <source>Anmelden</source>
        <translation>Connexion</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>PageView</name>
    <message>
        <source>&amp;Zurück</source>
        <translation>&amp;Précédent</translation>
    </message>
    <message>
        <source>&amp;Vorwärts</source>
        <translation>&amp;Suivant</translation>
    </message>
    <message>
        <source>&amp;Neu laden</source>
        <translation>&amp;Actualiser</translation>
    </message>
    <message>
        <source>&amp;Ausschneiden</source>
        <translation>Co&amp;uper</translation>
    </message>
    <message>
        <source>&amp;Kopieren</source>
        <translation>&amp;Copier</translation>
    </message>
    <message>
        <source>&amp;Einfügen</source>
        <translation>C&amp;oller</translation>
    </message>
</context>
</TS>
