#pragma once
// Control files of the practice software: what a control file asks for, and the status
// section written back into it.

#include <string>

// -1 the file cannot be opened; 0 plain request; 1 invoice-recipient request; 2 VDDS send.
enum ControlFileKind {
    ControlFileUnreadable = -1,
    ControlFileRequest = 0,
    ControlFileRecipient = 1,
    ControlFileVddsSend = 2
};

// Tells what a control file asks for (a named data file wins over an invoice recipient).
ControlFileKind ProbeControlFile(const std::string& path);

// Writes STATUS/ERRORLEVEL = level, STATUS/ERRORTEXT empty and STATUS/READY = "1"; write
// failures are not reported (the practice software then sees no status).
void WriteControlStatus(const std::string& path, const std::string& level);
