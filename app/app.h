// The application object: builds the main window with its query form,
// checks the network stack, installs the message pump step, and shuts down.
#pragma once

#include <memory>
#include <string>

class CMainFrame;
class Conveniences;
class CVestigorView;
class QWidget;

// Dialog boxes and message boxes: light grey with black text.
void apply_dialog_colours(QWidget* dialog);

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
    Conveniences* conveniences() const { return conveniences_; }

private:
    std::unique_ptr<CMainFrame> frame_;
    CVestigorView* view_ = nullptr;
    Conveniences* conveniences_ = nullptr;
};

// Checks that the network stack can give the program a datagram socket;
// 0, or the error number.
int network_startup();
