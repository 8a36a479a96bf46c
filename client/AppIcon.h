#pragma once
// The client's icon (one drawing, rendered at build time into the sizes of the icon theme and
// embedded in the program). Set as the application's icon, every window carries it: main window,
// popups, dialogs and message boxes.

#include <QIcon>

// Every embedded size of the icon; null when the build embedded none.
QIcon client_icon();

// The icon on every window of the program, and the desktop entry the windows belong to.
void install_client_icon();
