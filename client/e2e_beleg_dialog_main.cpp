// Test aid of the end-to-end tests: the attachment dialog for a new scan, as a content list opens
// it, in a program of its own, so that a script can drive it under a window manager with clicks.
// Settings and the scanner come from the environment (profile hive, SANE configuration). Exits 0
// after OK, 1 after "Abbrechen".
//   e2e_beleg_dialog IMAGE
#include "app/CClientApp.h"
#include "client/AnlageRecord.h"
#include "client/CBelegDlg.h"
#include "client/ClientStart.h"

#include <QDialog>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    ClientUi ui(argc, argv);
    CClientApp app;
    AnlageRecord record;
    record.m_bildPfad = argv[1];
    record.m_beleg = 1;
    CBelegDlg dialog(&record, 2, nullptr);
    return dialog.DoModal() == QDialog::Accepted ? 0 : 1;
}
