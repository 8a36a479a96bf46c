#pragma once
// The layout the test-file and update dialogs share: an information text, a progress bar from
// 0 to 100, a hidden and disabled OK button and a cancel button that Enter never presses.

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

struct TransferLayout {
    QLabel* info;           // object name "info", plain text
    QProgressBar* progress; // object name "progress"
    QPushButton* ok;        // object name "ok"
    QPushButton* abbrechen; // object name "abbrechen"
};

// Builds the widgets into the dialog; okText is the hidden button's text.
TransferLayout BuildTransferLayout(QDialog* dialog, const char* okText);
