#pragma once
// The control file with which practice software starts the client: an INI file that asks for a
// send through the VDDS send interface ([SENDEN] Datei), for an invoice recipient
// ([RECHNUNGSEMPFAENGER] LASTNAME) or for a plain request, and that receives the answer in
// [STATUS] (ERRORLEVEL, ERRORTEXT, READY).
//
// A VDDS send runs in three steps at start-up:
//   1. dir = PrepareVddsSend(file); an empty dir: tell the user, WriteControlStatus(file, "1");
//   2. the send dialog, standalone and modal, on dir with its DDS-RZ control flag clear;
//   3. ReportVddsSendResult(file, dir) hands the outcome of the send to the practice software.
// An invoice-recipient request is answered with WriteControlStatus(file, "0") at once, before
// the request is uploaded like a plain one.

#include <string>

enum ControlFileKind : int {
    CONTROLFILE_NICHT_LESBAR = -1, // the file cannot be opened
    CONTROLFILE_ANFRAGE = 0,       // plain request
    CONTROLFILE_EMPFAENGER = 1,    // invoice-recipient request
    CONTROLFILE_VDDS_SENDEN = 2,   // send through the VDDS send interface
};

// Name of the folder of the VDDS send directories in the private temporary directory.
inline constexpr const char* kVddsSendOrdner = "tarnovel_RZClientSend";

// What the control file asks for. Never raises.
ControlFileKind ProbeControlFile(const std::string& path);

// Writes [STATUS] ERRORLEVEL = level, ERRORTEXT empty and READY = "1"; failures are not reported.
void WriteControlStatus(const std::string& path, const std::string& level);

// Prepares the send directory of a VDDS send: a folder "<practice id>_<batch number>" below the
// VDDS send folder with a copy of the data file and the control file "tnvlabr.ini" of the DDS-RZ
// intake. Returns the directory (ending in '/'), or an empty text after a message that says why:
// no practice id, no data file, a data file that cannot be read, or a practice id or batch number
// that could not name a folder (letters and digits; exactly four digits).
std::string PrepareVddsSend(const std::string& controlFile);

// The folder name (one bare path component) below the VDDS send folder, both levels made private
// when missing; ends in '/'. Ends the program with exit code 1 after a "Hinweis" message when a
// level cannot be made.
std::string CreateSendTempDir(const std::string& name);

// Reads the intake's status from "tnvlabr.ini" in sendDir and answers the control file with
// ERRORLEVEL "0" when the batch was sent, "-1" otherwise. Returns whether it was sent.
bool ReportVddsSendResult(const std::string& controlFile, const std::string& sendDir);
