// Downloads from the desktop program, without a display: the real program's
// window searches the real vestigor-server on loopback, whose index names
// FTP hosts that a real FTP server (pyftpdlib) on loopback serves. Files
// arrive whole, several run at once while the form is used, Cancel and
// failures leave nothing, an existing file is replaced only after asking,
// and hostile names and directory entries fetch nothing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/download_command.h"
#include "app/download_setup.h"
#include "app/downloads_panel.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "search/controls.h"
#include "tests/app/app_session.h"
#include "tests/app/modal_watch.h"
#include "tests/support/ftp_server.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "text/ini.h"

namespace {

// Upper bound in milliseconds for every QTRY wait on the network: search results, transfers
// ending, and stalls reaching a given byte count.
constexpr int kWaitMs = 15000;

// A dialog's caption, then Cancel: for the dialogs a test expects only to see.
std::function<void(QDialog*)> note_and_cancel(std::vector<std::string>* captions) {
    // The caption is kept so the test can compare which dialogs came up and in what order;
    // reject() then closes each without acting on it.
    return [captions](QDialog* d) {
        captions->push_back(d->windowTitle().toStdString());
        d->reject();
    };
}

}  // namespace

// A fixture whose servers and file tree last for the whole run. Each test slot gets a fresh
// download folder from init() and its own program session from startSession(). cleanup() drops
// both again.
class DownloadsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void downloadFromTheMenuArrivesWhole();
    void severalAtOnceWhileTheFormIsUsed();
    void stalledDownloadSaysSo();
    void closingTheProgramCancelsRunningDownloads();
    void existingFileIsReplacedOnlyAfterAsking();
    void hostileNamesAndDirectoriesFetchNothing();
    void retrieveAndDoubleClickFollowTheSetting();
    void downloadSetupWritesTheSettings();
    void panelShowsTheNewestRowAndCanBeHidden();

private:
    // default_keys go before the [FTP] header and ftp_keys after it. For example,
    // startSession("StallTimeout=60\n") gives
    // "MaxHits=100\n[FTP]\nDownloadFolder=<target>\nStallTimeout=60\n".
    void startSession(const std::string& ftp_keys, const std::string& default_keys = "");
    // Searches for text and selects host, directory and file by their texts.
    void choose(const std::string& search, const std::string& host, const std::string& dir, const std::string& file);
    // Scans the list for the first row whose text matches exactly and makes it current. It returns
    // false when no row matches, which choose() turns into a failure naming the missing text.
    bool selectText(int list, const std::string& text);
    // The host text is the key both for the index's --tree arguments and for the row picked in the
    // Hosts list, so the two must come from the same call.
    std::string host(const FtpServer& s) const { return s.host_spec(); }
    DownloadsPanel* panel() const { return app_->downloads()->panel(); }
    // The settings file the session runs on; tests read it back and rewrite keys in it while the
    // program runs.
    std::string settingsPath() const { return session_->settings; }

    // work_ holds the FTP tree shared by every test. target_ is recreated for each test, so folder
    // listings see only that test's files.
    std::unique_ptr<TempDir> work_;
    std::unique_ptr<InDirectory> in_work_;
    std::unique_ptr<FtpServer> ftp_, stalling_;
    std::unique_ptr<ServerProcess> archie_;
    std::unique_ptr<TempDir> target_;
    std::unique_ptr<Session> session_;
    // Points into session_; cleanup() and the exit test null it before resetting session_ so it
    // never dangles.
    CVestigorApp* app_ = nullptr;
};

// One tree serves both FTP servers. small.txt is 13 bytes. The two .bin files are 3,000,000 bytes
// each. "-rf" carries the hostile-name case, and pub/sub with inner.txt carries the directory
// case.
void DownloadsTest::initTestCase() {
    work_ = std::make_unique<TempDir>();
    in_work_ = std::make_unique<InDirectory>(work_->path());
    const std::string tree = work_->file("tree");
    QVERIFY(QDir().mkpath(QString::fromStdString(tree + "/pub/sub")));
    std::ofstream(tree + "/pub/sub/inner.txt", std::ios::binary) << "inside\n";
    std::ofstream(tree + "/pub/small.txt", std::ios::binary) << "a small file\n";
    std::ofstream(tree + "/pub/big.bin", std::ios::binary) << std::string(3'000'000, 'b');
    std::ofstream(tree + "/pub/big2.bin", std::ios::binary) << std::string(3'000'000, 'c');
    std::ofstream(tree + "/pub/-rf", std::ios::binary) << "x";
    ftp_ = std::make_unique<FtpServer>(tree);
    // Stops sending after 1,500,000 bytes, exactly half of each .bin file, so stalled transfers
    // show "1.5 MB of 3.0 MB".
    stalling_ = std::make_unique<FtpServer>(tree, std::vector<std::string>{"--stall-after", "1500000"});
    // The index server maps each FTP host to the same tree, so a search can list either host for
    // the same files.
    archie_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--tree", host(*ftp_) + "=" + tree, "--tree", host(*stalling_) + "=" + tree});
}

// The index server goes first, then the FTP servers it names. in_work_ is released before work_,
// from whose path it was built.
void DownloadsTest::cleanupTestCase() {
    archie_.reset();
    stalling_.reset();
    ftp_.reset();
    in_work_.reset();
    work_.reset();
}

void DownloadsTest::init() { target_ = std::make_unique<TempDir>(); }

void DownloadsTest::cleanup() {
    app_ = nullptr;
    // Destroying the session closes the program, and with it any download a test left running.
    session_.reset();
    target_.reset();
}

void DownloadsTest::startSession(const std::string& ftp_keys, const std::string& default_keys) {
    // The index server's port ties the session's searches to this run's archie_ process.
    session_ = std::make_unique<Session>(settings_for(
        archie_->port(), "MaxHits=100\n" + default_keys + "[FTP]\nDownloadFolder=" + target_->path() + "\n" + ftp_keys));
    app_ = &session_->app;
}

bool DownloadsTest::selectText(int id, const std::string& text) {
    SortedList* l = app_->view()->list(id);
    for (int i = 0; i < l->count(); ++i)
        if (l->textAt(i) == text) {
            l->setCurrentRow(i);
            return true;
        }
    return false;
}

void DownloadsTest::choose(const std::string& search, const std::string& hostText, const std::string& dir,
                           const std::string& file) {
    CVestigorView* view = app_->view();
    auto* edit = qobject_cast<QLineEdit*>(view->control(ctl::SearchFor));
    edit->setText(QString::fromStdString(search));
    QTest::mouseClick(view->control(ctl::Search), Qt::LeftButton);
    // Results are in only when the Hosts list has rows and Search is enabled again, which shows
    // the search has finished.
    QTRY_VERIFY_WITH_TIMEOUT(view->list(ctl::Hosts)->count() > 0 && view->control(ctl::Search)->isEnabled(), kWaitMs);
    QVERIFY2(selectText(ctl::Hosts, hostText), hostText.c_str());
    QVERIFY2(selectText(ctl::Directories, dir), dir.c_str());
    QVERIFY2(selectText(ctl::Files, file), file.c_str());
}

void DownloadsTest::downloadFromTheMenuArrivesWhole() {
    startSession("");
    ModalWatch boxes;
    QAction* download = app_->frame()->command(command::Download);
    // Download stays disabled until a file row is current.
    QVERIFY(!download->isEnabled());  // nothing chosen yet
    choose("small", host(*ftp_), "/pub", "small.txt");
    QVERIFY(download->isEnabled());
    QVERIFY(!app_->downloads()->dock()->isVisible());
    download->trigger();
    // The row appears as soon as the command is triggered, before any byte arrives; the dock then
    // opens for it.
    QCOMPARE(panel()->rowCount(), 1);
    QVERIFY(app_->downloads()->dock()->isVisible());
    DownloadRow* row = panel()->row(0);
    QCOMPARE(row->name(), QString("small.txt"));
    // Wait for the transfer to end, not merely to start.
    QTRY_VERIFY_WITH_TIMEOUT(!row->running(), kWaitMs);
    const QString saved = QString::fromStdString(target_->file("small.txt"));
    QCOMPARE(row->statusText(), "Saved to " + saved + " (13 bytes)");
    QCOMPARE(row->button()->text(), QString("Clear"));
    QCOMPARE(read_file(target_->file("small.txt")), std::string("a small file\n"));
    // Only the final name remains: no temporary file is left beside it.
    QCOMPARE(file_names(target_->path()), std::vector<std::string>{"small.txt"});
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    // Clearing the last row puts the panel away.
    QTest::mouseClick(row->button(), Qt::LeftButton);
    QTRY_COMPARE(panel()->rowCount(), 0);
    QVERIFY(!app_->downloads()->dock()->isVisible());

    // The Files list's one context menu offers the same command.
    std::filesystem::remove(target_->file("small.txt"));
    SortedList* files = app_->view()->list(ctl::Files);
    const QPoint at = files->visualItemRect(files->currentItem()).center();
    // The event goes to the viewport at the centre of the current file row, as a right click there
    // would.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, files->viewport()->mapToGlobal(at));
    QApplication::sendEvent(files->viewport(), &click);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    // The popup must hold the Download action itself, exactly once.
    QCOMPARE(menu->actions().count(download), qsizetype{1});
    QVERIFY(download->isEnabled());
    // The menu is closed before triggering, so no popup is still active when the download starts.
    menu->close();
    download->trigger();
    QCOMPARE(panel()->rowCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!panel()->row(0)->running(), kWaitMs);
    QCOMPARE(panel()->row(0)->result().code, DL_OK);
    QCOMPARE(read_file(target_->file("small.txt")), std::string("a small file\n"));
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void DownloadsTest::severalAtOnceWhileTheFormIsUsed() {
    // A 60-second stall limit keeps both transfers running while they sit at the stall point.
    startSession("StallTimeout=60\n");
    ModalWatch boxes;
    choose("big", host(*stalling_), "/pub", "big.bin");
    app_->frame()->command(command::Download)->trigger();
    // Changing the file selection does not disturb the first transfer; a second row starts for
    // big2.bin.
    QVERIFY(selectText(ctl::Files, "big2.bin"));
    app_->frame()->command(command::Download)->trigger();
    QCOMPARE(panel()->rowCount(), 2);
    QCOMPARE(panel()->runningCount(), 2);
    for (int i = 0; i < 2; ++i) {
        DownloadRow* row = panel()->row(i);
        QTRY_VERIFY_WITH_TIMEOUT(row->statusText().startsWith("1.5 MB of 3.0 MB"), kWaitMs);
        // 1,500,000 of 3,000,000 bytes on a bar of 1000 steps is 500.
        QCOMPARE(row->bar()->value(), 500);
        QCOMPARE(row->bar()->maximum(), 1000);
        QCOMPARE(row->button()->text(), QString("Cancel"));
    }
    // The form goes on working: another search fills the lists.
    choose("small", host(*ftp_), "/pub", "small.txt");
    QCOMPARE(panel()->runningCount(), 2);
    // Screenshots are taken only when VESTIGOR_SHOTS names a folder; the short wait lets the
    // window repaint first.
    if (const char* dir = std::getenv("VESTIGOR_SHOTS")) {
        QTest::qWait(300);
        QVERIFY(app_->frame()->grab().save(QString(dir) + "/download-in-progress.png"));
    }
    // While both run, the folder holds one temporary file per transfer and no final names.
    QCOMPARE(file_names(target_->path()).size(), size_t{2});  // two temporary files
    QTest::mouseClick(panel()->row(0)->button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!panel()->row(0)->running(), kWaitMs);
    // Cancel on one row ends only that transfer and deletes its temporary file.
    QCOMPARE(panel()->row(0)->statusText(), QString("Cancelled"));
    QVERIFY(panel()->row(1)->running());
    QCOMPARE(file_names(target_->path()).size(), size_t{1});
    QTest::mouseClick(panel()->row(1)->button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!panel()->row(1)->running(), kWaitMs);
    QCOMPARE(file_names(target_->path()), std::vector<std::string>{});
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void DownloadsTest::stalledDownloadSaysSo() {
    // With a one-second limit, the server's silence after 1.5 MB stops the transfer.
    startSession("StallTimeout=1\n");
    choose("big", host(*stalling_), "/pub", "big.bin");
    app_->frame()->command(command::Download)->trigger();
    DownloadRow* row = panel()->row(0);
    QTRY_VERIFY_WITH_TIMEOUT(!row->running(), kWaitMs);
    QCOMPARE(row->statusText(), QString("127.0.0.1 sent nothing for 1 second; the download was stopped."));
    QCOMPARE(row->result().code, DL_STALLED);
    // A stalled transfer leaves no partial file behind.
    QCOMPARE(file_names(target_->path()), std::vector<std::string>{});
}

void DownloadsTest::closingTheProgramCancelsRunningDownloads() {
    startSession("StallTimeout=60\n");
    choose("big", host(*stalling_), "/pub", "big.bin");
    app_->frame()->command(command::Download)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(panel()->row(0)->statusText().startsWith("1.5 MB of 3.0 MB"), kWaitMs);
    QCOMPARE(file_names(target_->path()).size(), size_t{1});  // the temporary file
    // Exit asks first; No keeps the program and its download.
    ModalWatch boxes;
    boxes.answer = QMessageBox::No;
    app_->frame()->command(command::AppExit)->trigger();
    QCOMPARE(boxes.texts, std::vector<std::string>{"1 download is still running.\nExit and cancel it?"});
    // No keeps both the window and the running row.
    QVERIFY(app_->frame()->isVisible());
    QVERIFY(panel()->row(0)->running());
    // Yes: the program ends without waiting for the stalled server, and
    // takes the temporary file with it.
    boxes.answer = QMessageBox::Yes;
    const auto closing = std::chrono::steady_clock::now();
    app_ = nullptr;
    // Closing the session asks the exit question again, and Yes lets it go on.
    session_.reset();
    // The close must not wait out the 60-second stall limit; five seconds is the bound.
    QVERIFY(std::chrono::steady_clock::now() - closing < std::chrono::seconds(5));
    QCOMPARE(file_names(target_->path()), std::vector<std::string>{});
    // The second entry is the question raised by the close itself.
    QCOMPARE(boxes.texts.size(), size_t{2});
}

// Five downloads: the panel keeps room for about three rows and scrolls to
// the newest; Options > Show downloads hides it and shows it again.
void DownloadsTest::panelShowsTheNewestRowAndCanBeHidden() {
    // The window size keys go ahead of the [FTP] section, so the window has a known height for the
    // row-fit checks.
    startSession("", "XSize=860\nYSize=640\n");
    ModalWatch boxes;
    QDockWidget* dock = app_->downloads()->dock();
    for (int i = 0; i < 5; ++i) {
        // Requests go straight to the panel, not through the menu, so each can have its own local
        // name (copy0.txt to copy4.txt) and none asks to replace.
        DOWNLOAD_REQUEST r = app_->downloads()->RequestFor(host(*ftp_), "/pub", "small.txt");
        r.local_name = "copy" + std::to_string(i) + ".txt";
        QVERIFY(panel()->start(r));
    }
    QCOMPARE(panel()->rowCount(), 5);
    QVERIFY(dock->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(panel()->runningCount() == 0, kWaitMs);
    QScrollArea* scroll = panel()->scrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    // QTRY because the scroll range is set only once layout has run.
    QTRY_VERIFY(bar->maximum() > 0);  // five rows do not fit
    QCOMPARE(bar->value(), bar->maximum());
    DownloadRow* newest = panel()->row(4);
    // The viewport's rectangle in panel coordinates; the newest row's centre must fall inside it.
    const QRect shown(scroll->viewport()->mapTo(panel(), QPoint(0, 0)), scroll->viewport()->size());
    QVERIFY(shown.contains(QRect(newest->mapTo(panel(), QPoint(0, 0)), newest->size()).center()));
    // The lists keep room for several rows.
    SortedList* files = app_->view()->list(ctl::Files);
    // The Files list keeps at least six text lines of height even with the dock showing.
    QVERIFY(files->viewport()->height() >= 6 * files->fontMetrics().height());
    // The menu item is found by its object name.
    QAction* toggle = app_->frame()->findChild<QAction*>("showDownloads");
    QVERIFY(toggle != nullptr);
    toggle->trigger();
    QVERIFY(!dock->isVisible());
    toggle->trigger();
    QVERIFY(dock->isVisible());
    // Hiding and showing the dock leaves every row and its result in place.
    for (int i = 0; i < 5; ++i) QCOMPARE(panel()->row(i)->result().code, DL_OK);
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    if (const char* dir = std::getenv("VESTIGOR_SHOTS")) {
        QTest::qWait(300);
        QVERIFY(app_->frame()->grab().save(QString(dir) + "/downloads-five-rows.png"));
    }
}

void DownloadsTest::existingFileIsReplacedOnlyAfterAsking() {
    startSession("");
    // A file of a different size already sits under the name the download will use.
    target_->write("small.txt", "mine");
    choose("small", host(*ftp_), "/pub", "small.txt");
    ModalWatch boxes;
    boxes.answer = QMessageBox::No;
    app_->frame()->command(command::Download)->trigger();
    // The question names the full path of the file it would replace.
    QCOMPARE(boxes.texts, std::vector<std::string>{target_->file("small.txt") + " already exists.\nReplace it?"});
    // No starts nothing and leaves the old content untouched.
    QCOMPARE(panel()->rowCount(), 0);
    QCOMPARE(read_file(target_->file("small.txt")), std::string("mine"));
    boxes.answer = QMessageBox::Yes;
    app_->frame()->command(command::Download)->trigger();
    // The second question is counted too; Yes lets the row start.
    QCOMPARE(boxes.texts.size(), size_t{2});
    QCOMPARE(panel()->rowCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!panel()->row(0)->running(), kWaitMs);
    QCOMPARE(panel()->row(0)->result().code, DL_OK);
    QCOMPARE(read_file(target_->file("small.txt")), std::string("a small file\n"));
}

void DownloadsTest::hostileNamesAndDirectoriesFetchNothing() {
    startSession("");
    ModalWatch boxes;
    // The refusal comes as a message box, and no row is created.
    choose("rf", host(*ftp_), "/pub", "-rf");
    app_->frame()->command(command::Download)->trigger();
    QCOMPARE(boxes.texts, std::vector<std::string>{"The file name starts with '-'; nothing was fetched."});
    QCOMPARE(panel()->rowCount(), 0);
    // A directory entry is listed rather than fetched.
    choose("sub", host(*ftp_), "/pub", "sub");
    // On a directory entry the command lists the directory: the Files list then shows inner.txt,
    // and no row starts.
    app_->frame()->command(command::Download)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(app_->view()->list(ctl::Files)->count() > 0 &&
                                 app_->view()->list(ctl::Files)->textAt(0) == "inner.txt",
                             kWaitMs);
    QCOMPARE(panel()->rowCount(), 0);
    // The directory case adds no second message.
    QCOMPARE(boxes.texts.size(), size_t{1});
    QCOMPARE(file_names(target_->path()), std::vector<std::string>{});
}

void DownloadsTest::retrieveAndDoubleClickFollowTheSetting() {
    // Download=1 makes the built-in downloader handle Retrieve and double clicks.
    startSession("Download=1\n");
    ModalWatch boxes;
    choose("small", host(*ftp_), "/pub", "small.txt");
    QAction* retrieve = app_->frame()->command(command::Retrieve);
    QVERIFY(retrieve->isEnabled());
    retrieve->trigger();
    QCOMPARE(panel()->rowCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!panel()->row(0)->running(), kWaitMs);
    // Removing the copy keeps the next download from asking to replace.
    std::filesystem::remove(target_->file("small.txt"));
    SortedList* files = app_->view()->list(ctl::Files);
    const QRect at = files->visualItemRect(files->currentItem());
    // The row's centre must lie inside the viewport, or the clicks would miss it.
    QVERIFY(files->viewport()->rect().contains(at.center()));
    // A double click: the press and release of the first click, then the second.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, at.center());
    QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, at.center());
    QCOMPARE(panel()->rowCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!panel()->row(1)->running(), kWaitMs);
    QCOMPARE(panel()->row(1)->result().code, DL_OK);

    // Only message boxes were allowed here, and none of those was expected either.
    QCOMPARE(boxes.unexpected, std::vector<std::string>{});

    // With the FTP program chosen, both show the FTP command instead.
    ini_write_string(settingsPath(), "FTP", "Download", "0");
    std::filesystem::remove(target_->file("small.txt"));
    std::vector<std::string> dialogs;
    // One queued action per expected dialog, used in the order the dialogs come up.
    boxes.next(note_and_cancel(&dialogs));
    boxes.next(note_and_cancel(&dialogs));
    retrieve->trigger();
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, at.center());
    QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, at.center());
    // idle() holds only once both actions have been used up and have returned.
    QTRY_VERIFY(boxes.idle());
    QCOMPARE(dialogs, (std::vector<std::string>{"FTP Command", "FTP Command"}));
    // The FTP program path adds no rows to the panel.
    QCOMPARE(panel()->rowCount(), 2);
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    QCOMPARE(boxes.unexpected, std::vector<std::string>{});
}

void DownloadsTest::downloadSetupWritesTheSettings() {
    startSession("");
    ModalWatch watch;
    const std::string folder = target_->file("elsewhere");
    // This action runs from the event loop while the dialog is modal. It checks the default
    // values, then changes four of them and accepts.
    watch.next([&](QDialog* dialog) {
        auto* d = qobject_cast<DownloadSetupDialog*>(dialog);
        QVERIFY(d != nullptr);
        QVERIFY(d->builtIn()->isChecked());
        QCOMPARE(d->folder()->text(), QString::fromStdString(target_->path()));
        QCOMPARE(d->connectTimeout()->value(), 30);
        QCOMPARE(d->stallTimeout()->value(), 60);
        d->program()->setChecked(true);
        d->folder()->setText(QString::fromStdString(folder));
        d->active()->setChecked(true);
        d->stallTimeout()->setValue(9);
        d->accept();
    });
    QAction* setup = app_->frame()->command(command::DownloadSetup);
    QVERIFY(setup->isEnabled());
    setup->trigger();
    // The dialog's exec() has returned by the time trigger() does, so the queued action has
    // already run.
    QVERIFY(watch.idle());
    QCOMPARE(watch.unexpected, std::vector<std::string>{});
    const std::string ini = settingsPath();
    // Choosing the external program stores Download as 0.
    QCOMPARE(ini_read_int(ini, "FTP", "Download", -1), 0);
    QCOMPARE(ini_read_string(ini, "FTP", "DownloadFolder", "", 1024), folder);
    QCOMPARE(ini_read_int(ini, "FTP", "ActiveMode", -1), 1);
    QCOMPARE(ini_read_int(ini, "FTP", "StallTimeout", -1), 9);
    // The new folder is in effect at once, without restarting the session.
    QCOMPARE(app_->downloads()->Folder(), folder);
}

// QtTest creates the application and runs the private slots in the order they are declared, with
// init() before and cleanup() after each one.
QTEST_MAIN(DownloadsTest)
#include "downloads_test.moc"
