#pragma once
// The dialogs program (trnvl_dialogs) runs the one start-up mode the command line selected; the
// program ends when it ends. The main window with its embedded browser is the portal program
// beside it: this one links no browser engine, so the modes that show no portal never load or
// start one.

#include "app/CClientCommandLineInfo.h"
#include "client/ProgramStart.h"

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

class CClientApp;
class QTranslator;

// What every windowed program of the client sets up first: no core dumps (the password passes
// through the process), the application object of the toolkit with the edition's title, icon,
// catalogues, message boxes and attachment dialogs.
class ClientUi {
public:
    ClientUi(int& argc, char** argv);
    ~ClientUi();

private:
    QApplication m_qapp;
    std::unique_ptr<QTranslator> m_qtTexts;
    std::unique_ptr<QTranslator> m_editionTexts;
};

// What a windowed program does once its toolkit is up: names trnvl_cl as the program the
// practice software starts (not this one behind it), takes the settings (false after telling
// the user that they cannot be read) and installs the login dialog.
bool PrepareWindowedStart(CClientApp& app, const StartParameters& start);

// Tells the user that the portal program could not be started.
void ReportPortalNotStarted(const std::string& error);

// The main window through the single-instance start, without making any window here: when a
// main window of the instance runs, the forward text ("REQ:" + file, or empty) goes to it and
// this start ends; else the portal program replaces this one. Returns the exit code when the
// portal could not be started.
int OpenMainWindow(const StartParameters& start);

// The standalone send dialog on a billing directory; the page the server names after the send
// opens in a main window of the portal program, which this one waits for. Returns the exit code.
int RunSendDialog(const std::string& dir, unsigned char kontrollFlag);

// A control file of the practice software: answered, then uploaded as a request by the main
// window. Returns the exit code (1 when the file cannot be opened).
int RunControlFile(const std::string& file);
