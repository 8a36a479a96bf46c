#pragma once
// The send dialog: finds the batch of the billing directory, shows it, logs in, uploads it
// with progress and cancel, and closes on the page the server names next.

#include "client/QtBridge.h"
#include "client/SendDialogLogic.h"
#include "model/COstabschlagTabelle.h"
#include "platform/lock.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class BackgroundRequest;
class CAbrechnungSpool;
class QLabel;
class QProgressBar;
class QPushButton;
class QGridLayout;
class QGroupBox;

// The window of the send dialog; its decisions are SendDialogLogic's. Tests find its controls by
// object name: "versenden", "abbrechen", "details", "liste", "status", "progress", and the value
// labels "teilnehmer", "rechnungen", "betrag", "datum", "dateiGroesse", "letzteStapelNr",
// "versendet".
class CSendADDlg : public QDialog, public qtbridge::GuiMessageTarget, private SendDialogLogic::Fenster {
    Q_OBJECT
public:
    CSendADDlg(bool standalone, const std::string& billingDir, unsigned char kontrollFlag,
               QWidget* parent = nullptr);
    ~CSendADDlg() override;

    // Runs the opening sequence and the dialog; returns QDialog::Accepted or Rejected.
    int DoModal();

    // The opening sequence: kind, send job, gate, currency; false when the dialog closes at once.
    bool OnInitDialog();
    void OnAnmelden();
    void FillSendDisplay();
    // Accepts or refuses a batch's currency against the cut-over dates of the settings, today.
    bool CheckVersandWaehrung(int waehrung);
    int DeleteOwnIniFiles();
    void ReadPartnerLabs();
    // The content-list button by the billing file's kind, its handler, and whether every
    // attachment decision of the batch is made (always for kinds without lab attachments).
    void SetupListeButton();
    void OnListe();
    bool CheckAttachmentsComplete();
    // Kind code of the loaded billing file; 0 without one.
    int DateiTyp() const;
    void EnableAktuelleAbrechnung(bool enable);
    void EnableLetzteAbrechnung(bool enable);
    void EnableVersandstatus(bool enable);

    void OnOK();
    void StartSend();
    bool CheckMaxFileSize(const std::string& path);
    void OnCancel();
    void OnClose();
    void OnTimer();
    void OnDetails();
    void OnSendFinished();
    void OnUploadStarted(std::intptr_t value);
    void OnStatusText(const std::string& text);
    void OnProgress(int percent);

    // Transfer-time and size texts of a file of the given size.
    static std::string TransferZeitText(std::int64_t size);
    static std::string DateiGroesseText(std::int64_t size);

    // Shown texts.
    std::string m_betrag, m_datum, m_rechnungen, m_sendFilePath, m_letzteStapelNr, m_versendet,
        m_transferZeit, m_status, m_teilnehmer, m_labelLetzte, m_labelTeilnehmer, m_dateiGroesse;
    std::unique_ptr<CAbrechnungSpool> m_pSpool;
    unsigned char m_kontrollFlag;
    std::string m_dir;
    bool m_closing = false;
    bool m_sending = false;
    bool m_standalone;
    COstabschlagTabelle m_ostTabelle;
    using PartnerLabor = ::PartnerLabor;
    PartnerLabore m_partnerLabore;
    int m_spoolTyp = 0;
    // Held from loading the batch until it is marked: one send per billing directory.
    platform::DirectoryLock m_versandSperre;

    // Where the page named by the server goes after the dialog closed (default: the desktop's
    // browser); false when it could not be opened, and the user is told that the batch was sent.
    std::function<bool(const std::string& url)> m_openNextPage;

protected:
    void handleMessage(const platform::Message& msg) override;
    void reject() override;
    void accept() override { OnOK(); }
    void closeEvent(QCloseEvent* e) override;

private:
    // SendDialogLogic::Fenster: the lab lists in check mode.
    bool ListePruefen(InhaltsListe liste) override;
    // Shows the messages of a decision, in order.
    void zeige(const SendDialogLogic::Meldungen& meldungen);

    void PushTexts();
    // The label columns of the two batch groups get one width, so that their values line up.
    void AlignValueColumns();
    void PostClose();
    // Sends the keep-alive request in the background; then runs with its outcome (alive, or the
    // message for the user). Nothing when a check already runs.
    void CheckSession(std::function<void(bool alive, const std::string& meldung)> then);
    void EnableButtons(bool enable);
    std::string ProductName() const;

    SendDialogLogic m_logik{*this};
    QProgressBar* m_progress;
    QPushButton* m_btnVersenden;
    QPushButton* m_btnAbbrechen;
    QPushButton* m_btnDetails;
    QPushButton* m_btnListe;
    QLabel* m_bitmapUpload;
    QTimer m_aliveTimer;
    // The keep-alive request of OK and of the timer, on a worker: the dialog keeps painting.
    BackgroundRequest* m_sessionCheck;
    QGroupBox* m_gruppeAktuell;
    QGroupBox* m_gruppeLetzte;
    QGroupBox* m_gruppeStatus;
    QGridLayout* m_rasterAktuell;
    QGridLayout* m_rasterLetzte;
    QLabel* m_lblTeilnehmerText;
    QLabel* m_lblTeilnehmer;
    QLabel* m_lblRechnungen;
    QLabel* m_lblBetrag;
    QLabel* m_lblDatum;
    QLabel* m_lblGroesse;
    QLabel* m_lblTransferZeit;
    QLabel* m_lblLetzteText;
    QLabel* m_lblLetzte;
    QLabel* m_lblVersendet;
    QLabel* m_lblStatus;
    bool m_closePosted = false;
    bool m_ending = false;
};
