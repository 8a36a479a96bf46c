#pragma once
// The client's programs and how one becomes another, without any window: trnvl_cl decides,
// trnvl_dialogs shows the dialogs, trnvl_portal the main window with the browser engine. All lie
// in one folder; a program finds the others beside itself.

#include "app/CClientCommandLineInfo.h"

#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char* kClientProgram = "trnvl_cl"; // what the practice software starts
inline constexpr const char* kPortalProgram = "trnvl_portal";
inline constexpr const char* kDialogsProgram = "trnvl_dialogs";

// Keeps the process's memory out of core dumps and away from other processes of the user (the
// password passes through it).
void protect_process_memory();

// The modes that show the main window: ModeMain, ModeConf and ModeRequest.
bool ShowsMainWindow(StartMode mode);

// What a start of a main-window mode hands to a running window: "REQ:" + file for a request,
// else nothing (the window only comes to the front).
std::string ForwardText(const StartParameters& start);

// The single-instance decision, without any window: when a main window of the instance runs,
// hands it ForwardText under the named lock and returns true; else replaces this process by the
// portal program, which decides again under the lock and shows the window, and returns false
// only when that failed, with the reason in `error`. A window that lives but cannot be reached,
// or lock files that cannot be used, also go to the portal, which behaves as the start would.
bool ForwardOrBecomePortal(const StartParameters& start, std::string& error);

// The portal program's arguments for a main window of the single-instance start.
std::vector<std::string> PortalArguments(const StartParameters& start);
// ... and for a main window that opens at a page the server named after a send.
std::vector<std::string> PortalArgumentsForPage(const std::string& url);

// The client program of that name beside the running one.
std::filesystem::path ProgramPath(const char* name);

// Replaces this process (same process id) by the client program of that name with the given
// arguments. Returns only when that fails, with the system's reason in `error`.
void ExecProgram(const char* name, const std::vector<std::string>& args, std::string& error);
