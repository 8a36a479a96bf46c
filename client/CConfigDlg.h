#pragma once
// Configuration dialog: billing directory (a folder, or floppy drive A: or B:) and the two
// connection settings, written to the user's settings on OK.

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CConfigDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxVerzeichnis = 256;

    explicit CConfigDlg(QWidget* parent = nullptr);

    // Fills the dialog from the settings and runs it modally; QDialog::Accepted after OK.
    int DoModal();
    // Reads the settings into the members and the controls.
    void OnInitDialog();
    // Writes the settings and closes with OK; a refused write keeps the dialog open.
    void OnOK();
    void OnBrowse();
    void OnModeManual();
    void OnModeDrive();
    void OnCheckBox();
    // Opens the chosen billing directory in the file manager when it is an existing folder.
    void OnShowDir();

    // Members exchanged with the controls.
    int m_mode = -1; // 0 manual folder, 1 drive A:, 2 drive B:
    std::string m_verzeichnis;
    bool m_useProxy = false;
    bool m_useLan = false;

    // Seams for the platform: floppy drives (Linux has none), the folder picker and the file manager.
    std::function<bool(char drive)> m_driveExists = [](char) { return false; };
    std::function<std::string(const std::string& start)> m_pickFolder;
    std::function<bool(const std::string& folder)> m_openFolder;

    QRadioButton* m_radioManuell;
    QRadioButton* m_radioA;
    QRadioButton* m_radioB;
    QLineEdit* m_editVerzeichnis;
    QPushButton* m_btnDurchsuchen;
    QPushButton* m_btnAnzeigen;
    QCheckBox* m_checkProxy;
    QCheckBox* m_checkLan;
    QPushButton* m_btnOk;
    QPushButton* m_btnAbbrechen;

protected:
    void accept() override { OnOK(); }

private:
    // Copies the controls into the members; false when the folder is too long.
    bool TakeControls();
    void FillControls();
    void EnableManualDir(bool enable);
    std::string ChosenDirectory() const;
};
