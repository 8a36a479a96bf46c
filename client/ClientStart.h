#pragma once
// Runs the one start-up mode the command line selected; the program ends when it ends.

#include <string>

// The main window through the single-instance start: when a main window of the same instance
// name runs, the forward text ("REQ:" + file, or empty) goes to it and this start ends.
// Returns the program's exit code.
int RunMainWindow(const std::string& argument, const std::string& forwardText);

// The standalone send dialog on a billing directory; the page the server names after the send
// opens in the main window. Returns the exit code.
int RunSendDialog(const std::string& dir, unsigned char kontrollFlag);

// A control file of the practice software: answered, then uploaded as a request by the main
// window. Returns the exit code (1 when the file cannot be opened).
int RunControlFile(const std::string& file);
