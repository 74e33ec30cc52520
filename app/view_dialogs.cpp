// The query form's dialogs that the window runs: Advanced and User
// Preferences (the message boxes and the FTP and save dialogs are beside
// the main window's and the results' code).
#include "app/advanced_dialog.h"
#include "app/app.h"
#include "app/mainframe.h"
#include "app/prefs_dialog.h"
#include "app/view.h"

bool CVestigorView::AdvancedDialog(int* maxHits, int* maxHitsPerMatch, int* maxMatch) {
    CAdvancedDlg dialog(*maxHits, *maxHitsPerMatch, *maxMatch, frame_);
    return run_dialog(dialog, [&] {
        *maxHits = dialog.maxHits();
        *maxHitsPerMatch = dialog.maxHitsPerMatch();
        *maxMatch = dialog.maxMatch();
    });
}

bool CVestigorView::PreferencesDialog(Settings* values) {
    CUserPreferencesDlg dialog(*values, frame_);
    return run_dialog(dialog, [&] { *values = dialog.values(); });
}
