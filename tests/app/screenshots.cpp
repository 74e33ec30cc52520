// Drives the desktop program through a real search and saves pictures of
// its main window: idle with a search typed in, counting down while the
// server works, and with results and an entry chosen.
//
//   vestigor-screenshots OUTPUT_DIR SEARCH_TEXT
//
// The settings file (server list and default server) is found the usual way.
#include <QApplication>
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
    log.flush();
    frame->close();
    return app.ExitInstance();
}
