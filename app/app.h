// The application object: builds the main window with its query form,
// checks the network stack, installs the message pump step, and shuts down.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CMainFrame;
class Conveniences;
class CVestigorView;
class DownloadCommands;
class QDialog;
class QDialogButtonBox;
class QLabel;
class QString;
class QWidget;

// A modal message box with the application title as its caption and the
// stop icon (the information icon when information is true). Dialogs and
// message boxes take the desktop's colours. The text is plain text, as in
// every label below.
void show_message(QWidget* parent, const QString& text, bool information = false);

// Texts from a server, a file name or a settings file are shown as they
// are, never as markup that Qt would guess (a link the desktop opens when
// clicked, a large heading). plain_label makes label show its text as
// plain text and returns it; plain_tip is a tooltip text that shows text as
// it is.
QLabel* plain_label(QLabel* label);
QString plain_tip(const QString& text);

// A dialog's OK button (the default, object name "ctl1") and, with cancel,
// its Cancel button ("ctl2"), wired to accept and reject. Plain texts: a
// platform theme's "&Cancel" would take a letter the dialogs use.
QDialogButtonBox* dialog_buttons(QDialog* dialog, bool cancel = true);

// Runs dialog modally; on OK, read takes the accepted values from it. False
// on Cancel.
bool run_dialog(QDialog& dialog, const std::function<void()>& read);

// The network stack's two texts that the About box lists.
struct NetworkStackInfo {
    std::string description;  // the toolkit and the C library, one per line
    std::string status;       // the kernel's type, version and machine
};
NetworkStackInfo network_stack_info();

class CVestigorApp {
public:
    CVestigorApp();
    ~CVestigorApp();

    // Start-up; false when the program cannot run (the reason has been shown).
    // settingsPath empty: the settings file's usual place.
    bool InitInstance(const std::string& settingsPath = "");
    // Shutdown.
    int ExitInstance();

    CMainFrame* frame() const { return frame_.get(); }
    CVestigorView* view() const { return view_; }
    DownloadCommands* downloads() const { return downloads_; }
    Conveniences* conveniences() const { return conveniences_; }

    // Help > About, F1: the About box.
    void OnAppAbout();

private:
    std::unique_ptr<CMainFrame> frame_;
    CVestigorView* view_ = nullptr;
    DownloadCommands* downloads_ = nullptr;
    Conveniences* conveniences_ = nullptr;
    NetworkStackInfo stack_;
};

// Checks that the network stack can give the program a datagram socket;
// 0, or the error number.
int network_startup();
