// Drives the desktop program through a real search and saves pictures of
// its main window: idle with a search typed in, counting down while the
// server works, with results and an entry chosen, after a directory was
// expanded; and of the FTP Setup and FTP Command dialogs.
//
//   vestigor-screenshots OUTPUT_DIR SEARCH_TEXT
//
// The settings file (server list and default server) is found the usual way.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTextStream>
#include <QtTest>

#include <cstdio>

#include "app/app.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "search/controls.h"
#include "search/query_form.h"

namespace {

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QTest::qWait(20);
    }
    return true;
}

bool save(CMainFrame* frame, const QString& dir, const QString& name, QTextStream& log) {
    const QString path = dir + "/" + name;
    if (!frame->grab().save(path, "PNG")) return false;
    log << path << "  (caption: " << frame->windowTitle() << ")\n";
    return true;
}

// Saves a picture of the next modal dialog that comes up, then closes it
// with Cancel.
void grab_next_dialog(const QString& path, QTextStream& log, bool* saved) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, path, &log, saved] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        poll->stop();
        poll->deleteLater();
        QTest::qWait(100);
        *saved = dialog->grab().save(path, "PNG");
        if (*saved) log << path << "  (dialog: " << dialog->windowTitle() << ")\n";
        dialog->reject();
    });
    poll->start();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vestigor-screenshots OUTPUT_DIR SEARCH_TEXT\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    QTextStream log(stdout);

    CVestigorApp app;
    if (!app.InitInstance()) return 1;
    CMainFrame* frame = app.frame();
    CVestigorView* view = app.view();
    auto* search_for = qobject_cast<QLineEdit*>(view->control(ctl::SearchFor));
    search_for->setFocus();
    QTest::keyClicks(search_for, QString::fromLocal8Bit(argv[2]));
    QTest::qWait(200);
    if (!save(frame, dir, "1-idle.png", log)) return 1;

    QTest::keyClick(search_for, Qt::Key_Return);
    const bool counting = wait_until([&] { return frame->windowTitle().endsWith("s") &&
                                                  frame->windowTitle().contains(" - "); }, 10000);
    if (!counting) std::fprintf(stderr, "vestigor-screenshots: no countdown seen\n");
    QTest::qWait(1100);
    if (!save(frame, dir, "2-counting-down.png", log)) return 1;

    const bool done = wait_until([&] { return view->control(ctl::Search)->isEnabled() &&
                                              view->list(ctl::Hosts)->count() > 0; }, 60000);
    if (!done) {
        std::fprintf(stderr, "vestigor-screenshots: the search brought no results\n");
        save(frame, dir, "3-results.png", log);
        return 1;
    }
    // Choose the directory with the most files, then its last file, as a
    // user would.
    QListWidget* dirs = view->list(ctl::Directories);
    int best = 0, most = -1;
    for (int i = 0; i < dirs->count(); ++i) {
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, dirs->visualItemRect(dirs->item(i)).center());
        if (view->list(ctl::Files)->count() > most) {
            most = view->list(ctl::Files)->count();
            best = i;
        }
    }
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, dirs->visualItemRect(dirs->item(best)).center());
    QListWidget* files = view->list(ctl::Files);
    if (files->count() > 1) {
        QListWidgetItem* item = files->item(files->count() - 1);
        files->scrollToItem(item);
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(item).center());
    }
    QTest::qWait(200);
    if (!save(frame, dir, "3-results.png", log)) return 1;

    // File > Expand: the whole directory of the chosen file, merged in.
    const int before = files->count();
    frame->command(command::Expand)->trigger();
    const bool expanded = wait_until([&] { return view->control(ctl::Search)->isEnabled() &&
                                                  !view->form().Expanding(); }, 60000);
    if (!expanded) std::fprintf(stderr, "vestigor-screenshots: the expansion did not end\n");
    QTest::qWait(200);
    log << "files before the expansion: " << before << ", after: " << files->count() << "\n";
    if (!save(frame, dir, "4-expanded.png", log)) return 1;

    // The FTP dialogs (closed with Cancel: nothing is started).
    bool saved = false;
    grab_next_dialog(dir + "/5-ftp-setup.png", log, &saved);
    frame->command(command::FtpSetup)->trigger();
    if (!saved) return 1;
    for (int i = 0; i < files->count(); ++i)
        if (view->list(ctl::Files)->textAt(i).find("tar") != std::string::npos) {
            QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(i)).center());
            break;
        }
    saved = false;
    grab_next_dialog(dir + "/6-ftp-command.png", log, &saved);
    frame->command(command::Retrieve)->trigger();
    if (!saved) return 1;
    log.flush();
    frame->close();
    return app.ExitInstance();
}
