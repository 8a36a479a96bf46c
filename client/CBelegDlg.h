#pragma once
// The attachment dialog: edits the attachment of one lab-cost item. It scans receipt pages into
// a working copy (a multipage TIFF under the profile's TmpDir), shows them page by page with
// zoom and rotation, deletes pages, takes the partner-billing data with their checks, and on OK
// stores the decisions in the record and the working copy as the record's image.
//
// Modes: 0 an image delivered with the billing file (shown, never written or deleted: the
// dialog only works on its copy), 1 an image scanned earlier, 2 a new scan.
// A working copy that cannot be stored on OK keeps the dialog open, so no scanned page is lost.

#include "client/AnlageRecord.h"
#include "client/CSendADDlg.h"

#include <QDialog>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CScanBitmapWindow;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace beleg {

// A message the checks of the dialog show: text and icon.
struct Meldung {
    std::string text;
    int icon = 0; // platform::PromptIcon as int
    bool operator==(const Meldung&) const = default;
};

// The lab invoice date: day, month and year (two-digit years as the German locale reads them),
// optionally followed by a time; nullopt when the text is no valid date.
[[nodiscard]] std::optional<std::tm> LeseDatum(const std::string& text);

// The checks of the lab invoice date against now (a lab is selected); nullopt when it passes.
[[nodiscard]] std::optional<Meldung> PruefeLaborDatum(const std::string& text, std::time_t now);

} // namespace beleg

class CBelegDlg : public QDialog {
    Q_OBJECT
public:
    using PartnerLabore = std::vector<CSendADDlg::PartnerLabor>;

    // The record and the partner labs belong to the caller and outlive the dialog; the record is
    // edited in place (the caller keeps a copy to restore after Cancel).
    CBelegDlg(AnlageRecord* record, int modus, const PartnerLabore* partnerLabore, QWidget* parent = nullptr);
    // Deletes the working copy.
    ~CBelegDlg() override;

    // Runs the dialog: QDialog::Accepted after OK, Rejected otherwise.
    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    // Cancel, also by Escape or the window's close button: loaded pages still go to the image file.
    void reject() override;
    void UpdateControls();

    // Commands of the buttons.
    void OnScan();
    void OnInsertPage();
    void OnDeletePage();
    void OnPrevPage();
    void OnNextPage();
    void OnFirstPage();
    void OnLastPage();
    void OnFitPage();
    void OnFitWidth();
    void OnZoomIn();
    void OnZoomOut();
    void OnRotateRight();
    void OnRotateLeft();
    void OnSelectSource();
    void OnChooseFile();

    // Hands the profile's scanner settings to the scan window.
    void ApplyScannerSettings();
    [[nodiscard]] bool CheckLabInvoiceNumber();
    [[nodiscard]] bool CheckLabInvoiceDate();
    [[nodiscard]] bool CheckLabSelected();
    void RestoreWindowPos();
    void SaveWindowPos();

    [[nodiscard]] CScanBitmapWindow* ScanWindow() const { return m_scanWindow; }
    [[nodiscard]] const std::string& WorkingCopy() const { return m_arbeitskopie; }

    // Texts exchanged with the controls, and the two flags (1 at construction).
    std::string m_seitenText, m_zoomText, m_betragText, m_laborRechnungsNr, m_laborDatumText, m_nameText;
    int m_partner = 1;
    int m_beleg = 1;
    AnlageRecord* m_pRecord;
    int m_modus;
    const PartnerLabore* m_pPartnerLabore;

protected:
    void done(int r) override;

private:
    void ReadControls();
    void WriteControls();
    void LoadAttachmentFile();
    void ShiftPartnerControls();
    void SelectPartnerLab();
    [[nodiscard]] bool HasPartnerLabs() const { return m_pPartnerLabore && !m_pPartnerLabore->empty(); }
    // Copies the working copy over the record's image; false after the message.
    [[nodiscard]] bool StoreWorkingCopy();
    void ShowPage(int page);
    // One command: read the controls, act, update the controls and write them back.
    void Befehl(const std::function<void()>& aktion);
    // A scan with the dialog disabled and the scanner session open, then the dialog to the front.
    void Scanne(const std::function<void()>& scan);
    QPushButton* Button(const char* name, const QString& text);

    std::string m_arbeitskopie; // working copy; empty when there is no usable TmpDir

    QGroupBox* m_nameGruppe;
    QLabel* m_nameLabel;
    QLabel* m_betragLabel;
    QPushButton* m_quelle;
    QCheckBox* m_belegCheck;
    QPushButton* m_scan;
    QPushButton* m_seiteLoeschen;
    QPushButton* m_dateiWaehlen;
    QCheckBox* m_partnerCheck;
    QGroupBox* m_partnerGruppe;
    QLabel* m_vertragLabel;
    QComboBox* m_labore;
    QLabel* m_rechnungLabel;
    QLineEdit* m_rechnungEdit;
    QLabel* m_datumLabel;
    QLineEdit* m_datumEdit;
    QPushButton* m_ok;
    QPushButton* m_abbrechen;
    QPushButton* m_zurueck;
    QLabel* m_seiteLabel;
    QPushButton* m_vor;
    QPushButton* m_optimal;
    QPushButton* m_breite;
    QPushButton* m_drehen;
    QPushButton* m_minus;
    QLabel* m_zoomLabel;
    QPushButton* m_plus;
    QPushButton* m_einfuegen;
    QPushButton* m_anfuegen;
    QPushButton* m_erste;
    QPushButton* m_letzte;
    QPushButton* m_linksDrehen;
    CScanBitmapWindow* m_scanWindow;
};
