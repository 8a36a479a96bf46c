#pragma once
// The portal program's side of the start: the main window through the single-instance start.

#include <string>

// When a main window of the same instance name runs, the forward text ("REQ:" + file, or empty)
// goes to it and this start ends; else this main window opens. Returns the exit code.
int RunMainWindow(const std::string& argument, const std::string& forwardText);

// A main window that opens at a page the server named after a send, beside the single-instance
// start (it takes later starts' requests only when no other window does). Returns the exit code.
int RunMainWindowAtPage(const std::string& url);
