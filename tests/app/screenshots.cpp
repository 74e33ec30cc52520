// Drives the desktop program through a real search and saves pictures of
// its main window: idle with a search typed in, counting down while the
// server works, and with results and an entry chosen; then of each menu
// and of every dialog the form and the menus open, as a user opens them;
// then of the conveniences: the size tooltip, a file's context menu, the
// filter and the recent searches offered; after a directory was expanded;
// and of the FTP Setup and FTP Command dialogs.
//
//   vestigor-screenshots OUTPUT_DIR SEARCH_TEXT
//   vestigor-screenshots OUTPUT_DIR SEARCH_TEXT all-servers
//
// The second form searches "All servers in the list" instead and pictures
// the summary of a search in which a server failed, then the merged results
// with an entry of each answering server chosen.
//
// The settings file (server list and default server) is found the usual way.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTextStream>
#include <QToolTip>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/conveniences.h"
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

// A window, with a pop-up (menu, completion list, tooltip) painted over it
// where it stands.
bool save(QWidget* window, const QString& dir, const QString& name, QTextStream& log, QWidget* popup = nullptr) {
    const QString path = dir + "/" + name;
    QPixmap picture = window->grab();
    if (popup != nullptr && popup->isVisible()) {
        QPainter painter(&picture);
        painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), popup->grab());
    }
    if (!picture.save(path, "PNG")) return false;
    log << path << "  (caption: " << window->windowTitle() << ")\n";
    return true;
}

QWidget* visible_tooltip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QTipLabel")) return w;
    return nullptr;
}

// Once a modal window other than below is up, runs then(window) (at most
// once); gives up after a few seconds.
void when_modal(QWidget* below, std::function<void(QWidget*)> then) {
    auto* poll = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [poll, waited, below, then] {
        QWidget* top = QApplication::activeModalWidget();
        if (top == nullptr || top == below) {
            if (waited->elapsed() < 5000) return;
            std::fprintf(stderr, "vestigor-screenshots: no dialog came up\n");
        } else {
            QTest::qWait(100);  // laid out and painted
            then(top);
        }
        poll->stop();
        poll->deleteLater();
        delete waited;
    });
    poll->start(20);
}

// Pictures of every menu, opened from the menu bar.
void save_menus(CMainFrame* frame, const QString& dir, QTextStream& log) {
    int n = 0;
    for (QAction* title : frame->menuBar()->actions()) {
        QMenu* menu = title->menu();
        if (menu == nullptr) continue;
        frame->menuBar()->setActiveAction(title);
        QTest::qWait(150);
        QString name = title->text().remove('&').toLower();
        save(menu, dir, QString("4-menu-%1-%2.png").arg(++n).arg(name), log);
        menu->hide();
    }
    frame->menuBar()->setActiveAction(nullptr);
}

// Opens a dialog by start(), pictures it (and what inside() opens from it),
// then closes it with Cancel. Whether its picture was saved.
bool save_dialog(const QString& dir, const QString& name, QTextStream& log, const std::function<void()>& start,
                 const std::function<void(QWidget*)>& inside = {}) {
    // Shared: a dialog that comes up late finds the flag still there.
    const auto saved = std::make_shared<bool>(false);
    when_modal(nullptr, [&log, dir, name, inside, saved](QWidget* dialog) {
        *saved = save(dialog, dir, name, log);
        if (inside) inside(dialog);
        if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
    });
    start();
    return *saved;
}

// A search of every server of the list: the summary box, then the merged
// results with the first entry of each host chosen in turn.
int all_servers(CVestigorApp& app, const QString& dir, QTextStream& log, const QString& text) {
    CMainFrame* frame = app.frame();
    CVestigorView* view = app.view();
    auto* server = qobject_cast<QComboBox*>(view->control(ctl::Server));
    const int all = server->findText(ALL_SERVERS_ENTRY);
    if (all < 0) {
        std::fprintf(stderr, "vestigor-screenshots: the list does not offer all servers\n");
        return 1;
    }
    server->setCurrentIndex(all);
    auto* search_for = qobject_cast<QLineEdit*>(view->control(ctl::SearchFor));
    search_for->setFocus();
    QTest::keyClicks(search_for, text);
    if (!save(frame, dir, "1-all-servers-idle.png", log)) return 1;
    // The summary comes up when the last server has answered or failed.
    const auto boxed = std::make_shared<bool>(false);
    when_modal(nullptr, [frame, dir, &log, boxed](QWidget* box) {
        *boxed = save(frame, dir, "2-all-servers-summary.png", log, box);
        if (auto* d = qobject_cast<QDialog*>(box)) d->accept();
    });
    QTest::mouseClick(view->control(ctl::Search), Qt::LeftButton);
    const bool ended = wait_until([&] { return view->control(ctl::Search)->isEnabled() && *boxed; }, 60000);
    if (!ended) std::fprintf(stderr, "vestigor-screenshots: the search of all servers did not end\n");
    QTest::qWait(200);
    SortedList* hosts = view->list(ctl::Hosts);
    for (int i = 0; i < hosts->count(); ++i) {
        QTest::mouseClick(hosts->viewport(), Qt::LeftButton, {}, hosts->visualItemRect(hosts->item(i)).center());
        QTest::qWait(100);
        const QString name = QString("3-all-servers-host-%1.png").arg(i + 1);
        if (!save(frame, dir, name, log)) return 1;
        log << "  host " << QString::fromStdString(hosts->textAt(i)) << " reported by "
            << QString::fromStdString(view->list(ctl::ReportedBy)->count() > 0 ? view->list(ctl::ReportedBy)->textAt(0)
                                                                                : std::string())
            << "\n";
    }
    log << "message pane: " << frame->paneText(0) << "\n";
    log.flush();
    frame->close();
    return app.ExitInstance();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "all-servers")) {
        std::fprintf(stderr, "usage: vestigor-screenshots OUTPUT_DIR SEARCH_TEXT [all-servers]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    QTextStream log(stdout);

    CVestigorApp app;
    if (!app.InitInstance()) return 1;
    if (argc == 4) return all_servers(app, dir, log, QString::fromLocal8Bit(argv[2]));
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

    save_menus(frame, dir, log);
    // Advanced from its button, with a refused value and its message.
    save_dialog(dir, "5-advanced.png", log, [&] { QTest::mouseClick(view->control(ctl::Advanced), Qt::LeftButton); },
                [&](QWidget* dialog) {
                    auto* hits = dialog->findChild<QLineEdit*>("ctl149");
                    hits->setText("1001");
                    when_modal(dialog, [&](QWidget* box) {
                        save(box, dir, "6-advanced-refused.png", log);
                        qobject_cast<QDialog*>(box)->accept();
                    });
                    QTest::mouseClick(dialog->findChild<QPushButton*>("ctl1"), Qt::LeftButton);
                });
    // User Preferences from the Options menu, and its IP Options.
    save_dialog(dir, "7-user-preferences.png", log, [&] { frame->command(command::UserPreferences)->trigger(); },
                [&](QWidget* dialog) {
                    when_modal(dialog, [&](QWidget* ip) {
                        save(ip, dir, "8-ip-options.png", log);
                        qobject_cast<QDialog*>(ip)->reject();
                    });
                    QTest::mouseClick(dialog->findChild<QPushButton*>("ctl4"), Qt::LeftButton);
                });
    // About with F1, and its Further Info.
    frame->activateWindow();
    if (!QTest::qWaitForWindowActive(frame)) std::fprintf(stderr, "vestigor-screenshots: window not active\n");
    save_dialog(dir, "9-about.png", log, [&] { QTest::keyClick(frame, Qt::Key_F1); },
                [&](QWidget* dialog) {
                    when_modal(dialog, [&](QWidget* info) {
                        save(info, dir, "10-further-info.png", log);
                        qobject_cast<QDialog*>(info)->accept();
                    });
                    QTest::mouseClick(dialog->findChild<QPushButton*>("ctl148"), Qt::LeftButton);
                });

    // The size of the chosen entry in the user's language, on its tooltip.
    frame->activateWindow();
    if (!QTest::qWaitForWindowActive(frame)) std::fprintf(stderr, "vestigor-screenshots: window not active\n");
    SortedList* size = view->list(ctl::Size);
    if (size->toolTip().isEmpty()) std::fprintf(stderr, "vestigor-screenshots: the size line has no tooltip\n");
    QToolTip::showText(size->mapToGlobal(QPoint(size->width() / 2, size->height())), size->toolTip(), size);
    QTest::qWait(300);
    if (!save(frame, dir, "11-size-tooltip.png", log, visible_tooltip())) return 1;
    QToolTip::hideText();

    // A right click on the chosen file: its commands and Copy URL.
    if (files->currentRow() >= 0) {
        const QPoint at = files->visualItemRect(files->currentItem()).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, files->viewport()->mapToGlobal(at));
        QApplication::sendEvent(files->viewport(), &event);
        QTest::qWait(200);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!save(frame, dir, "12-context-menu.png", log, menu)) return 1;
        if (menu != nullptr) menu->close();
    }

    // The filter narrows the lists.
    QLineEdit* filter = app.conveniences()->filterBox();
    filter->setFocus();
    QTest::keyClicks(filter, "tar");
    QTest::qWait(200);
    if (!save(frame, dir, "13-filter.png", log)) return 1;
    filter->clear();

    // Recent searches offered as the user types in Search for.
    search_for->setFocus();
    search_for->clear();
    QTest::keyClicks(search_for, "ma");
    QTest::qWait(300);
    if (!save(frame, dir, "14-recent-searches.png", log, search_for->completer()->popup())) return 1;

    // File > Expand: the whole directory of the chosen file, merged in.
    const int before = files->count();
    frame->command(command::Expand)->trigger();
    const bool expanded = wait_until([&] { return view->control(ctl::Search)->isEnabled() &&
                                                  !view->form().Expanding(); }, 60000);
    if (!expanded) std::fprintf(stderr, "vestigor-screenshots: the expansion did not end\n");
    QTest::qWait(200);
    log << "files before the expansion: " << before << ", after: " << files->count() << "\n";
    if (!save(frame, dir, "15-expanded.png", log)) return 1;

    // The FTP dialogs (closed with Cancel: nothing is started).
    if (!save_dialog(dir, "16-ftp-setup.png", log, [&] { frame->command(command::FtpSetup)->trigger(); })) return 1;
    for (int i = 0; i < files->count(); ++i)
        if (view->list(ctl::Files)->textAt(i).find("tar") != std::string::npos) {
            QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(i)).center());
            break;
        }
    if (!save_dialog(dir, "17-ftp-command.png", log, [&] { frame->command(command::Retrieve)->trigger(); })) return 1;
    // The server editor of Options > Servers.
    if (!save_dialog(dir, "18-servers.png", log, [&] { frame->command(command::Servers)->trigger(); })) return 1;
    log << "message pane: " << frame->paneText(0) << "\n";
    log.flush();
    frame->close();
    return app.ExitInstance();
}
