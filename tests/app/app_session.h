// One run of the desktop program for the widget tests: its own settings
// file in a temporary configuration directory, and the settings a search
// against a loopback server needs. (tests/app/modal_watch.h answers the
// message boxes and dialogs.)
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "search/controls.h"
#include "tests/app/modal_watch.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kSearchTimeoutMs = 15000;

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// One run of the program with its own settings file.
struct Session {
    // file: where the settings file is, in the configuration directory; the
    // usual place unless the test gives another. without_file: no settings
    // file at all, as on a first start.
    explicit Session(const std::string& ini, const std::string& file = "vestigor.ini", bool without_file = false) {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        settings = config.file(file);
        if (!without_file) write_file(settings, ini);
        if (!app.InitInstance(file == "vestigor.ini" ? "" : settings)) throw std::runtime_error("start-up failed");
        view = app.view();
        frame = app.frame();
        frame->activateWindow();
        if (!QTest::qWaitForWindowActive(frame)) throw std::runtime_error("window not active");
    }
    ~Session() {
        if (frame->isVisible()) frame->close();
    }
    template <class T = QWidget>
    T* control(int id) const {
        return qobject_cast<T*>(view->control(id));
    }
    SortedList* list(int id) const { return view->list(id); }
    QString caption() const { return frame->windowTitle(); }
    void type(int id, const QString& text) const {
        auto* edit = control<QLineEdit>(id);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    bool idle() const { return control(ctl::Search)->isEnabled() && !control(ctl::Abort)->isEnabled(); }

    TempDir config;
    std::string settings;
    CVestigorApp app;
    CVestigorView* view = nullptr;
    CMainFrame* frame = nullptr;
};

std::string settings_for_server(const std::string& server, const std::string& extra = "") {
    return "[Archies]\nlocal=" + server + " * the test server\n[Default]\nArchie=" + server +
           "\nNumPrivp=0\nSearchType=0\n" + extra;
}

std::string settings_for(int port, const std::string& extra = "") {
    return settings_for_server("127.0.0.1(" + std::to_string(port) + ")", extra);
}

}  // namespace
