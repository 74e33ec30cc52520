// The desktop program's main window, without a display, against the real
// vestigor-server on loopback: searches fill the three lists and the detail
// lines, Return starts a search, Abort abandons a pending one, and the
// window's own pieces (sorted lists, search-type buttons, status panes,
// placement) behave as the form expects.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QComboBox>
#include <QStandardPaths>
#include <QSplitter>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/advanced_dialog.h"
#include "app/conveniences.h"
#include "app/server_dialog.h"
#include "app/app.h"
#include "app/ftp_dialogs.h"
#include "app/mainframe.h"
#include "app/prefs_dialog.h"
#include "app/pump.h"
#include "app/resolver.h"
#include "app/view.h"
#include "search/controls.h"
#include "client/ftp_command.h"
#include "search/host_buffer.h"
#include "client/listing.h"
#include "client/settings.h"
#include "search/query_form.h"
#include "tests/app/app_session.h"
#include "tests/app/modal_watch.h"
#include "tests/support/canned_server.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "text/ini.h"
#include "transport/ardp.h"
#include "transport/net.h"

// Qt Test runs each private slot as one test, in the order declared, with initTestCase first and
// cleanupTestCase last; a slot ending in _data supplies rows to the slot of the same name. Each
// test builds its own Session, so each one starts with a new settings file in a new configuration
// folder. The server over the shared tree is started once, and most tests search it.
class AppTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test: builds the shared tree and starts the server. The tests'
    // expected lists are traced from this tree; for example, "emacs" matches Emacs and
    // emacs-19.34.tar.gz in /pub/gnu and xemacs.tar in /pub/x11.
    void initTestCase();
    // Runs once after every test and releases the fixtures in the reverse order of initTestCase.
    void cleanupTestCase();
    void searchFillsHostsDirectoriesFilesAndDetails();
    void returnStartsSearch_data();
    void returnStartsSearch();
    void noMatchesLeavesListsEmpty();
    void abortWhilePending();
    void undersizedLookupBufferGrowsAndRetries();
    void forwardToLocalhostIsLookedUpInTheBackground();
    void clickAndCloseWaitUntilTheReplyIsRead();
    void cancelledLookupIsNeverReported();
    void ignoredReadabilityStopsTheWatch();
    void doubleClickExpandsADirectory();
    void saveReplacesTheFileOnlyWhenAllIsWritten();
    void ftpSetupAndRetrieve();
    void listsSortWithCaseIgnored();
    void searchTypeButtonsCanShowNone();
    void menusHoldEveryCommand();
    void mnemonicsFocusTheirControls();
    void keysActOnlyWhereTheFormAllows();
    void exactFromTheSettingsGreysExactFirst();
    void commandsFollowEveryChangeOfState();
    void ctrlCCopiesTheSelectionElseTheResult();
    void advancedFromTheKeyboardChangesTheRunningLimits();
    void preferencesFromTheKeyboardAreSaved();
    void preferencesThatCannotBeSavedAreReported();
    void statusPanesFitTheirTexts();
    void closingSavesThePlacement();
    void placementIsClampedToTheScreen_data();
    void placementIsClampedToTheScreen();
    void typedServerRefusedRegexAndTheHitLimit();
    void serverEditorWritesTheFileAndTests();
    void listsSplitAndMarkDirectoriesAndTipCutEntries();
    void closedPortIsKnownAtOnce();

private:
    // Owns the temporary work folder that holds the tree, saved results and server logs; it is
    // removed when reset.
    std::unique_ptr<TempDir> work_;
    // Kept for the whole run and released before work_, so the folder it names still exists while
    // it is undone.
    std::unique_ptr<InDirectory> in_work_;
    // The server shared by the tests; tests that need a slow or scripted server start their own
    // next to it.
    std::unique_ptr<ServerProcess> server_;
};

// Order matters: the folder and the tree must exist before the server is started over them.
void AppTest::initTestCase() {
    work_ = std::make_unique<TempDir>();
    // No ./vestigor.ini here: the settings come from $XDG_CONFIG_HOME.
    in_work_ = std::make_unique<InDirectory>(work_->path());
    const std::string tree = work_->file("tree");
    // The empty entry creates the tree folder itself; mkpath also creates any missing parents.
    for (const char* dir : {"", "/pub", "/pub/gnu", "/pub/x11"}) QVERIFY(QDir().mkpath(QString::fromStdString(tree + dir)));
    // The sizes are chosen so the Size column can be checked: 1234, 5 bytes for "five!", 99 and
    // 77. fonts.tar matches no search and only appears once /pub/x11 is expanded.
    write_file(tree + "/pub/gnu/emacs-19.34.tar.gz", std::string(1234, 'e'));
    write_file(tree + "/pub/gnu/Emacs", "five!");
    write_file(tree + "/pub/x11/xemacs.tar", std::string(99, 'x'));
    write_file(tree + "/pub/x11/fonts.tar", std::string(77, 'f'));
    write_file(tree + "/README", "read me\n");
    // The --tree argument binds the host name localhost to this folder, so every hit reports the
    // host "localhost".
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--tree", "localhost=" + tree});
}

void AppTest::cleanupTestCase() {
    // The server is stopped before its tree is deleted.
    server_.reset();
    in_work_.reset();
    work_.reset();
}

void AppTest::searchFillsHostsDirectoriesFilesAndDetails() {
    Session s(settings_for(server_->port()));
    // ModalWatch records the text and icon of each message box; an empty texts vector shows that
    // no box appeared.
    ModalWatch boxes;
    QCOMPARE(s.caption(), QString("Vestigor Client"));
    QVERIFY(s.control<QRadioButton>(ctl::Substring)->isChecked());
    s.type(ctl::SearchFor, "emacs");
    QTest::mouseClick(s.control(ctl::Search), Qt::LeftButton);
    // The test waits for both conditions, because the hosts can be filled before the Search and
    // Abort buttons are back in their idle states.
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);

    QCOMPARE(boxes.texts, std::vector<std::string>{});
    QCOMPARE(s.caption(), QString("Vestigor Client"));
    QCOMPARE(s.list(ctl::Hosts)->count(), 1);
    QCOMPARE(s.list(ctl::Hosts)->textAt(0), std::string("localhost"));
    QCOMPARE(s.list(ctl::Hosts)->currentRow(), 0);
    // Directories and files in order with case ignored; the first of each chosen.
    QCOMPARE(s.list(ctl::Directories)->count(), 2);
    // Both directories in which some file matches "emacs" are listed, sorted: /pub/gnu before
    // /pub/x11.
    QCOMPARE(s.list(ctl::Directories)->textAt(0), std::string("/pub/gnu"));
    QCOMPARE(s.list(ctl::Directories)->textAt(1), std::string("/pub/x11"));
    QCOMPARE(s.list(ctl::Directories)->currentRow(), 0);
    QCOMPARE(s.list(ctl::Files)->count(), 2);
    // With case ignored, "emacs" is a prefix of "emacs-19.34.tar.gz", so the shorter name Emacs
    // sorts first.
    QCOMPARE(s.list(ctl::Files)->textAt(0), std::string("Emacs"));
    QCOMPARE(s.list(ctl::Files)->textAt(1), std::string("emacs-19.34.tar.gz"));
    QCOMPARE(s.list(ctl::Files)->currentRow(), 0);
    QCOMPARE(s.list(ctl::FileName)->textAt(0), std::string("FILE: Emacs"));
    // Emacs holds "five!", which is five bytes.
    QCOMPARE(s.list(ctl::Size)->textAt(0), std::string("5"));
    // The Mode list shows a single line for the chosen file.
    QVERIFY(s.list(ctl::Mode)->count() == 1);
    // 2 + 1 + 3 + 1 + 4 + 1 + 8 gives the 20 characters of that date format.
    QCOMPARE(s.list(ctl::Date)->textAt(0).size(), size_t{20});  // DD-Mon-YYYY HH:MM:SS

    // The user picks the other file, then the other directory.
    QListWidget* files = s.list(ctl::Files);
    // Mouse events go to the viewport, at the centre of the item's rectangle, as a real click
    // would.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(1)).center());
    QCOMPARE(s.list(ctl::FileName)->textAt(0), std::string("FILE: emacs-19.34.tar.gz"));
    QCOMPARE(s.list(ctl::Size)->textAt(0), std::string("1234"));
    QListWidget* dirs = s.list(ctl::Directories);
    // Choosing /pub/x11 refills Files with the one match there, xemacs.tar; fonts.tar does not
    // match. The first file is chosen and the detail lines follow it.
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, dirs->visualItemRect(dirs->item(1)).center());
    QCOMPARE(s.list(ctl::Files)->count(), 1);
    QCOMPARE(s.list(ctl::FileName)->textAt(0), std::string("FILE: xemacs.tar"));
    QCOMPARE(s.list(ctl::Size)->textAt(0), std::string("99"));
    // Once the search is done, no timer stays armed and no socket is watched.
    QCOMPARE(s.view->armedTimers(), 0);
    QVERIFY(!s.view->watching());
}

// Each row runs returnStartsSearch once, with a new Session. The rows include a radio button and a
// check box as well as the text fields, so Return is tried on controls that are not edits too.
void AppTest::returnStartsSearch_data() {
    QTest::addColumn<int>("edit");
    QTest::newRow("Search for") << ctl::SearchFor;
    QTest::newRow("Domain") << ctl::Domain;
    QTest::newRow("Path") << ctl::Path;
    QTest::newRow("server list") << ctl::Server;
    QTest::newRow("radio button") << ctl::Substring;
    QTest::newRow("Exact first") << ctl::ExactFirst;
}

// Return anywhere in the form is Search, as on a dialog's default button.
void AppTest::returnStartsSearch() {
    // The control id of the row; the widget with that id receives the focus and the Return key.
    QFETCH(int, edit);
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    // README sits at the root of the tree, so its directory is "/".
    s.type(ctl::SearchFor, "README");
    QWidget* target = s.control(edit);
    // The server list is a combo box, and its keys go to the line edit inside it, so that widget
    // is the one to receive Return.
    if (auto* combo = qobject_cast<QComboBox*>(target)) target = combo->lineEdit();
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    // The test waits on the Files list, because a single README hit must fill it.
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Files)->count() > 0 && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    QCOMPARE(s.list(ctl::Directories)->textAt(0), std::string("/"));
    QCOMPARE(s.list(ctl::FileName)->textAt(0), std::string("FILE: README"));
}

// A search that matches nothing shows a single Information box with that exact text and leaves all
// three lists empty.
void AppTest::noMatchesLeavesListsEmpty() {
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "no-such-file-anywhere");
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    // The box text and the idle state are both awaited, because the box can appear before the
    // buttons are reset.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.empty() && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts, std::vector<std::string>{"No Matches Found"});
    QCOMPARE(boxes.icons.front(), QMessageBox::Information);
    QCOMPARE(s.list(ctl::Hosts)->count(), 0);
    QCOMPARE(s.list(ctl::Directories)->count(), 0);
    QCOMPARE(s.list(ctl::Files)->count(), 0);
}

// The server queues the request and answers only after its delay, so Abort is the only thing that
// can end this search within the test.
void AppTest::abortWhilePending() {
    // A server that puts the request in its queue and answers much later.
    ServerProcess slow({"--tree", "localhost=" + work_->file("tree"), "--queue", "4,95", "--delay", "60000"});
    Session s(settings_for(slow.port()));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "emacs");
    // Alt+E starts the search, as the table in keysActOnlyWhereTheFormAllows also shows.
    QTest::keyClick(s.frame, Qt::Key_E, Qt::AltModifier);
    // Pending: the caption counts down, the panes show the server's note.
    QTRY_VERIFY2_WITH_TIMEOUT(s.frame->paneText(2) == "Queue 4",
                              qPrintable(s.caption() + " | " + s.frame->paneText(1) + " | " + s.frame->paneText(2) +
                                         " | " + s.frame->paneText(3)),
                              kSearchTimeoutMs);
    QCOMPARE(s.frame->paneText(3), QString("Time 95s"));
    // While the search is pending, the caption names the server first and ends with the seconds of
    // the countdown.
    QVERIFY(s.caption().startsWith("127.0.0.1"));
    QVERIFY(s.caption().endsWith("s"));
    QVERIFY(!s.control(ctl::Search)->isEnabled());
    QVERIFY(s.control(ctl::Abort)->isEnabled());
    // A pending search keeps its socket watched and its timers armed; both must be released by
    // Abort.
    QVERIFY(s.view->watching());
    QVERIFY(s.view->armedTimers() > 0);

    // Alt+B is Abort.
    QTest::keyClick(s.frame, Qt::Key_B, Qt::AltModifier);
    QTRY_VERIFY(s.idle());
    QCOMPARE(s.caption(), QString("Vestigor Client"));
    QCOMPARE(s.view->armedTimers(), 0);
    QVERIFY(!s.view->watching());
    // The server logs "aborted", so Abort reaches the server as well as stopping the form.
    QVERIFY(slow.wait_for_log("aborted"));
    QCOMPARE(boxes.texts, std::vector<std::string>{});

    // Nothing late reaches the form: it stays idle with empty lists.
    QTest::qWait(300);
    QVERIFY(s.idle());
    QCOMPARE(s.list(ctl::Hosts)->count(), 0);
}

// A GetHostStructLen of 16 makes the lookup buffer too small for 127.0.0.1. The first search then
// stops with the message below and produces no results.
void AppTest::undersizedLookupBufferGrowsAndRetries() {
    Session s(settings_for(server_->port(), "GetHostStructLen=16\n"));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "emacs");
    QTest::mouseClick(s.control(ctl::Search), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.empty() && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts, std::vector<std::string>{
                              "It was necessary to increase the size \nof the GetHostStruct. Please retry the search."});
    // host_buffer_size gives the size the lookup needs for this address; the program must write
    // exactly that value into the settings file.
    const int needed = static_cast<int>(host_buffer_size("127.0.0.1"));
    QCOMPARE(ini_read_int(s.settings, "Default", "GetHostStructLen", 0), needed);
    QCOMPARE(s.list(ctl::Hosts)->count(), 0);

    // The retry uses the larger buffer and succeeds.
    QTest::mouseClick(s.control(ctl::Search), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts.size(), size_t{1});
}

void AppTest::forwardToLocalhostIsLookedUpInTheBackground() {
    // The first server sends the query on to "localhost", which the
    // program looks up on its worker thread (through /etc/hosts).
    CannedServer second([](const std::string&, int) {
        // The second server answers any request with one LINK record, the file gnu.tar on host
        // ftp.x.org.
        return std::string("LINK L FILE gnu.tar INTERNET-D ftp.x.org ASCII /pub/gnu/gnu.tar 0\n");
    });
    // The first server's reply forwards the query to localhost at the second server's port. The
    // program must look that name up before it can send the query on.
    const std::string forward = "FORWARDED INTERNET-D localhost(" + std::to_string(second.port()) +
                                ") ASCII 'ARCHIE/MATCH(20,20,20,0,S)/gnu' 5 0\n";
    // The lambda keeps a reference to forward, which outlives both servers because it is declared
    // before them.
    CannedServer first([&forward](const std::string&, int) { return forward; });
    Session s(settings_for_server(first.host_spec()));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "gnu");
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    // Each server is asked exactly once: one request to the first, one forwarded request to the
    // second, and no repeats.
    QCOMPARE(first.requests().size(), size_t{1});
    QCOMPARE(second.requests().size(), size_t{1});
    // The host shown comes from the second server's reply, not from the first server.
    QCOMPARE(s.list(ctl::Hosts)->textAt(0), std::string("ftp.x.org"));
    QCOMPARE(s.view->armedTimers(), 0);
    QVERIFY(!s.view->watching());
}

void AppTest::clickAndCloseWaitUntilTheReplyIsRead() {
    // A reply long enough to be read over many pump steps.
    std::string reply;
    // 800 files spread over ftp0 to ftp6 (i % 7), so the Hosts list must end with 7 entries. Each
    // record is followed by a SIZE attribute line.
    for (int i = 0; i < 800; ++i)
        reply += "LINK L FILE f" + std::to_string(i) + " INTERNET-D ftp" + std::to_string(i % 7) +
                 ".example ASCII /pub/f" + std::to_string(i) + " 0\nATTRIBUTE OBJECT INTRINSIC SIZE ASCII " +
                 std::to_string(i) + "\n";
    CannedServer server([&reply](const std::string&, int) { return reply; });
    // A MaxHits of 1000 is above the 800 records, so no hit is dropped by the limit.
    Session s(settings_for_server(server.host_spec(), "MaxHits=1000\n"));
    ModalWatch boxes;
    // The whole reply arrives at once: room for it in the socket's queue.
    ardp_port_range = 0;
    if (ardp_socket < 0) ardp_open_port();
    const int big = 8 * 1024 * 1024;
    // SO_RCVBUFFORCE is the Linux option that may set the size past the usual system maximum, so
    // the whole reply can wait in the queue.
    setsockopt(ardp_socket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);

    // While the reply is being read, the user clicks Abort and closes the window.
    bool clicked = false;
    // A 1 ms timer acts as the user. It waits until pump_active() reports that the reply is being
    // read, then fires once; the clicked flag keeps it from acting twice.
    QTimer user;
    user.setInterval(1);
    connect(&user, &QTimer::timeout, this, [&] {
        if (clicked || !pump_active()) return;
        clicked = true;
        // Abort and close are requested while the pump is reading. The check that follows shows
        // that both are deferred until reading ends.
        QTest::mouseClick(s.control(ctl::Abort), Qt::LeftButton);
        s.frame->close();
        // Nothing of it has happened yet.
        QVERIFY(s.frame->isVisible());
    });
    user.start();
    s.type(ctl::SearchFor, "f");
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(clicked, kSearchTimeoutMs);
    // Once the reply is read, the click and the close take their turn.
    QTRY_VERIFY_WITH_TIMEOUT(!s.frame->isVisible(), kSearchTimeoutMs);
    // All 7 hosts are present, so the deferred Abort did not cut the reply short.
    QCOMPARE(s.list(ctl::Hosts)->count(), 7);
    QCOMPARE(s.view->armedTimers(), 0);
    QVERIFY(!s.view->watching());
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    // This test changed the transport's global port range and socket, so they are reset for the
    // tests that follow.
    ardp_reset_state();
}

void AppTest::cancelledLookupIsNeverReported() {
    // The resolver is used on its own, without a Session or window.
    HostResolver resolver;
    QSignalSpy answered(&resolver, &HostResolver::answered);
    unsigned char first[128];
    // The buffer is filled with 0xab, so any write into it after cancellation shows at the end of
    // the test.
    std::memset(first, 0xab, sizeof first);
    int error = -1;
    // start returns a nonzero id for the lookup and sets error to 0 when the lookup has been
    // started.
    const int cancelled = resolver.start("127.0.0.1", first, sizeof first, &error);
    QVERIFY(cancelled != 0);
    QCOMPARE(error, 0);
    // cancel returns true for a lookup that is still pending.
    QVERIFY(resolver.cancel(cancelled));
    unsigned char second[128] = {};
    const int current = resolver.start("127.0.0.1", second, sizeof second, &error);
    // The new lookup gets a different id, so an answer for the cancelled one could never be taken
    // for it.
    QVERIFY(current != cancelled);
    // Only one answered signal arrives, and it carries the id of the current lookup.
    QTRY_COMPARE(answered.count(), 1);
    QCOMPARE(answered.at(0).at(0).toInt(), current);
    int needed = -1;
    // take refuses the cancelled id and accepts the current one, setting error to 0.
    QVERIFY(!resolver.take(cancelled, &error, &needed));
    QVERIFY(resolver.take(current, &error, &needed));
    QCOMPARE(error, 0);
    HOST_ENTRY entry;
    // host_buffer_read decodes the filled buffer into a HOST_ENTRY. The entry holds one address,
    // loopback in network byte order, hence htonl.
    QVERIFY(host_buffer_read(second, sizeof second, &entry));
    QCOMPARE(entry.addr_count, int16_t{1});
    QCOMPARE(entry.addresses[0].s_addr, htonl(INADDR_LOOPBACK));
    // The cancelled lookup's buffer is never written, and nothing comes late.
    QTest::qWait(200);
    QCOMPARE(answered.count(), 1);
    for (unsigned char c : first) QCOMPARE(c, static_cast<unsigned char>(0xab));
}

void AppTest::ignoredReadabilityStopsTheWatch() {
    // A datagram nobody reads: the idle form ignores the report and the
    // watch ends instead of firing at every turn of the event loop.
    Session s(settings_for(server_->port()));
    int fds[2];
    // A datagram socket pair with one byte written makes fds[0] readable at once.
    QCOMPARE(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    QCOMPARE(static_cast<int>(write(fds[1], "x", 1)), 1);
    // WatchSocket returns 0 once the watch is set up; readability is reported as UM_GOTPACKET.
    QCOMPARE(s.view->WatchSocket(fds[0], UM_GOTPACKET), 0);
    QVERIFY(s.view->watching());
    // The byte is never read, yet the watch must end by itself once the idle form ignores the
    // report.
    QTRY_VERIFY(!s.view->watching());
    close(fds[0]);
    close(fds[1]);
}

void AppTest::doubleClickExpandsADirectory() {
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "emacs");
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    // After a search, Expand and Save are enabled, because there are results to act on.
    QAction* expand = s.frame->command(command::Expand);
    QVERIFY(expand->isEnabled());
    QVERIFY(s.frame->command(command::Save)->isEnabled());
    SortedList* dirs = s.list(ctl::Directories);
    QCOMPARE(s.list(ctl::Directories)->textAt(1), std::string("/pub/x11"));
    const QPoint x11 = dirs->visualItemRect(dirs->item(1)).center();
    // The single click chooses /pub/x11 first, so the double click expands that directory and not
    // the one chosen before.
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, x11);
    QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, x11);
    // The listing of /pub/x11 is merged in and that directory stays chosen.
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Files)->count() == 2 && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    QCOMPARE(dirs->textAt(dirs->currentRow()), std::string("/pub/x11"));
    QCOMPARE(s.list(ctl::Files)->textAt(0), std::string("fonts.tar"));
    QCOMPARE(s.list(ctl::Files)->textAt(1), std::string("xemacs.tar"));
    QCOMPARE(s.caption(), QString("Vestigor Client"));
    QCOMPARE(s.view->armedTimers(), 0);
    QVERIFY(!s.view->watching());
    // Ctrl+C copies the whole listing, the expanded entries too.
    QTest::keyClick(s.frame, Qt::Key_C, Qt::ControlModifier);
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    // The clipboard must equal listing_of the results with true as its second argument; Save below
    // compares against the same function called with false. Entries end in "\r\n".
    QCOMPARE(copied, listing_of(s.view->form().Search().query.results, true));
    QVERIFY(copied.find("fonts.tar\r\n") != std::string::npos);
}

void AppTest::saveReplacesTheFileOnlyWhenAllIsWritten() {
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "emacs");
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    // The save target is in the work folder, not in the documents folder the dialog opens in.
    const std::string target = work_->file("result.txt");
    QStringList filters;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList offered;  // the name each dialog suggested
    QStringList folders;  // where each dialog started
    int chosen = 0;  // save dialogs answered
    // Answers each file dialog. It records the filters, the mode, the suggested name and the
    // starting folder, types the target path, and then accepts.
    const auto choose = [&](QDialog* shown) {
        auto* dialog = qobject_cast<QFileDialog*>(shown);
        QVERIFY(dialog != nullptr);
        ++chosen;
        filters = dialog->nameFilters();
        mode = dialog->acceptMode();
        // Typed, as a user would: selectFile() leaves the name field alone
        // while it has the focus.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name != nullptr);
        offered << name->text();
        folders << dialog->directory().absolutePath();
        name->setText(QString::fromStdString(target));
        // The queued accept runs after this handler returns, inside the dialog's own event loop.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
    // The expected text is computed before saving, from the same results the save writes.
    const std::string expected = listing_of(s.view->form().Search().query.results, false);
    // boxes.next registers the handler for the next dialog that opens; it is set again before each
    // save.
    boxes.next(choose);
    s.frame->command(command::Save)->trigger();
    // chosen counts the save dialogs answered, so at least one must have been answered here.
    QTRY_VERIFY(chosen >= 1);
    QCOMPARE(filters, QStringList{"vestigor save files (*.txt)"});
    QCOMPARE(mode, QFileDialog::AcceptSave);
    // Named after the search, in the documents folder (or the home folder),
    // not wherever the program was started.
    QCOMPARE(offered, QStringList{"emacs.txt"});
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The dialog starts in the writable documents location if that folder exists, otherwise in the
    // home folder.
    QCOMPARE(folders.front(), QDir(documents).exists() ? QDir(documents).absolutePath() : QDir::homePath());
    QCOMPARE(work_->read("result.txt"), expected);
    QCOMPARE(boxes.texts, std::vector<std::string>{});

    // A write that fails half-way (here: the file size limit) leaves the
    // old file whole and says so.
    write_file(target, "the old listing\n");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The soft file size limit is set to 64 bytes, smaller than the listing. With SIGXFSZ ignored,
    // a write past the limit fails with an error instead of ending the process.
    small.rlim_cur = 64;
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    boxes.next(choose);
    // The counts are checked right after trigger returns, so the whole save, with its dialogs and
    // boxes, runs inside trigger().
    s.frame->command(command::Save)->trigger();
    // The limit and handler are restored before any check, because a failing QVERIFY returns from
    // the test and would leave the process limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    QVERIFY2(boxes.texts.size() == 2, boxes.texts.empty() ? "none" : boxes.texts.back().c_str());
    // Two boxes appear: the overwrite question first, then the failure report.
    QVERIFY2(boxes.texts[0].find("already exists") != std::string::npos, boxes.texts[0].c_str());
    QCOMPARE(boxes.texts[1], std::string("Failed to write result.txt"));
    // The second dialog starts in the folder where the file was last saved, which is the work
    // folder.
    QCOMPARE(folders.back(), QDir(QString::fromStdString(work_->path())).absolutePath());  // the folder last saved to
    QCOMPARE(work_->read("result.txt"), std::string("the old listing\n"));
    // and takes its temporary file away again.
    QCOMPARE(QDir(QString::fromStdString(work_->path())).entryList({"result.txt*"}, QDir::Files | QDir::Hidden),
             QStringList{"result.txt"});
    QCOMPARE(boxes.icons.back(), QMessageBox::Critical);
    // A file that cannot be created at all.
    QCOMPARE(s.view->SaveTextFile(work_->file("no-such-dir/result.txt"), expected), QueryWindow::SaveResult::CannotOpen);
}

void AppTest::ftpSetupAndRetrieve() {
    // Retrieve and the double click start the FTP program, not the built-in download.
    Session s(settings_for(server_->port(), "[FTP]\nDownload=0\n"));
    ModalWatch boxes;
    TempDir ftp;
    // The recorder program is linked into the FTP folder under the name recorder, where the
    // relative command below finds it.
    QVERIFY(QFile::link(VESTIGOR_ARGV_RECORDER, QString::fromStdString(ftp.file("recorder"))));
    // The program named with a path: a bare name is looked for on PATH only.
    const std::string command = "./recorder --user %u:%p ftp://%h%d/%f";
    // Options > FTP setup: the four settings, the password masked.
    int setups = 0;  // FTP Setup dialogs answered
    boxes.next([&](QDialog* shown) {
        auto* dialog = qobject_cast<CFtpSetupDialog*>(shown);
        QVERIFY(dialog != nullptr);
        ++setups;
        QCOMPARE(dialog->windowTitle(), QString("FTP Setup"));
        // The expected default command is built from PATH; PATH may be unset, and an empty string
        // is passed in that case.
        const char* search_path = std::getenv("PATH");
        QCOMPARE(dialog->field(ftpdlg::Command)->text().toStdString(),
                 ftp_default_command(search_path != nullptr ? search_path : ""));
        QCOMPARE(dialog->field(ftpdlg::Password)->text(), QString("guestid@"));
        QCOMPARE(dialog->field(ftpdlg::Password)->echoMode(), QLineEdit::Password);
        // The user name field is the same widget as the child named ctl136.
        QCOMPARE(dialog->findChild<QLineEdit*>("ctl136"), dialog->field(ftpdlg::UserName));
        dialog->field(ftpdlg::Command)->setText(QString::fromStdString(command));
        dialog->field(ftpdlg::Password)->setText("s3cret");
        dialog->field(ftpdlg::Directory)->setText(QString::fromStdString(ftp.path()));
        dialog->accept();
    });
    QVERIFY(s.frame->command(command::FtpSetup)->isEnabled());
    s.frame->command(command::FtpSetup)->trigger();
    QTRY_COMPARE(setups, 1);
    // The settings are read back from the settings file, so the dialog saved them when it was
    // accepted.
    const FtpSettings saved = ftp_settings_load(s.settings, "");
    QCOMPARE(saved.command, command);
    QCOMPARE(saved.password, std::string("s3cret"));
    QCOMPARE(saved.directory, ftp.path());

    s.type(ctl::SearchFor, "emacs");
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    // A double click on a file: the FTP Command dialog shows the line with
    // the password left out; OK starts it.
    QString shown;
    int confirms = 0;  // FTP Command dialogs answered
    boxes.next([&](QDialog* opened) {
        auto* dialog = qobject_cast<CFtpCommandDialog*>(opened);
        QVERIFY(dialog != nullptr);
        ++confirms;
        shown = dialog->field()->text();
        QCOMPARE(dialog->windowTitle(), QString("FTP Command"));
        QVERIFY(dialog->field()->maxLength() >= 1024);
        dialog->accept();
    });
    SortedList* files = s.list(ctl::Files);
    QCOMPARE(files->textAt(1), std::string("emacs-19.34.tar.gz"));
    // The click chooses emacs-19.34.tar.gz before the double click acts on it.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(1)).center());
    QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(1)).center());
    QTRY_COMPARE(confirms, 1);
    // The quotes around each substituted part show in the confirmation line; the password
    // placeholder is not filled in there.
    QCOMPARE(shown, QString("./recorder --user 'anonymous':%p ftp://'localhost''/pub/gnu'/'emacs-19.34.tar.gz'"));
    // The recorder writes argv.rec; its appearance shows that the command ran.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(ftp.file("argv.rec"))), 10000);
    QTest::qWait(100);  // the stand-in writes and ends
    std::vector<std::string> record;
    {
        // The fields are NUL-separated; the first is a directory path and the rest are the
        // arguments.
        std::ifstream in(ftp.file("argv.rec"), std::ios::binary);
        std::string field;
        while (std::getline(in, field, '\0')) record.push_back(field);
    }
    const std::vector<std::string> expected = {ftp.file("recorder"), "--user", "anonymous:s3cret",
                                               "ftp://localhost/pub/gnu/emacs-19.34.tar.gz"};
    // The executed arguments have no quotes, contain the real password, and have the URL pieces
    // joined.
    QCOMPARE(std::vector<std::string>(record.begin() + 1, record.end()), expected);
    // The first field must be the FTP folder set in the dialog, compared after symbolic links are
    // resolved.
    QCOMPARE(QDir(QString::fromStdString(record[0])).canonicalPath(), QDir(QString::fromStdString(ftp.path())).canonicalPath());
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void AppTest::listsSortWithCaseIgnored() {
    Session s(settings_for(server_->port()));
    // The names are added unsorted, with mixed case.
    s.view->ListAdd(ctl::Hosts, {{"beta"}, {"Alpha"}, {"gamma"}, {"alpha2"}, {"Beta"}, {"ALPHA1"}});
    SortedList* hosts = s.list(ctl::Hosts);
    // Case is ignored when sorting. Alpha, ALPHA1 and alpha2 sort by their suffix, and beta and
    // Beta, equal apart from case, appear in the order they were added.
    const std::vector<std::string> expected = {"Alpha", "ALPHA1", "alpha2", "beta", "Beta", "gamma"};
    QCOMPARE(hosts->count(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(hosts->textAt(i), expected[static_cast<size_t>(i)]);
        QCOMPARE(hosts->item(i)->text().toStdString(), expected[static_cast<size_t>(i)]);
    }
    // Prefix matching ignores case: "BET" finds beta at index 3 and chooses it.
    QCOMPARE(s.view->ListSelectPrefix(ctl::Hosts, "BET"), 3);
    QCOMPARE(s.view->ListSelectedIndex(ctl::Hosts), 3);
    // A prefix that matches nothing returns -1 and leaves the chosen entry at 3.
    QCOMPARE(s.view->ListSelectPrefix(ctl::Hosts, "delta"), -1);
    QCOMPARE(s.view->ListSelectedIndex(ctl::Hosts), 3);
    // The widest entry can be reached, wherever it sorts, also when a short
    // one comes first.
    const std::string wide = "/zeta-" + std::string(200, 'w');
    SortedList* dirs = s.list(ctl::Directories);
    s.view->ListAdd(ctl::Directories, {{"/"}, {wide}, {"/pub"}});
    QCOMPARE(dirs->textAt(0), std::string("/"));
    // scrollWidth grows to the width of the widest text, even when that text is not the first
    // entry.
    QVERIFY(dirs->scrollWidth() >= dirs->textWidth(wide));
    // The test waits, because the scroll bar range is updated later. The maximum plus the viewport
    // width must reach the end of the wide text.
    QTRY_VERIFY(dirs->horizontalScrollBar()->maximum() + dirs->viewport()->width() >= dirs->textWidth(wide));
    std::vector<ListEntry> many;
    // 40 directories, of which only /dir7 carries 60 q's; the others carry a single one.
    for (int i = 0; i < 40; ++i) many.push_back({"/dir" + std::to_string(i) + std::string(i == 7 ? 60 : 1, 'q')});
    s.view->ListClear(ctl::Directories);
    s.view->ListAdd(ctl::Directories, many);
    s.view->ListSelect(ctl::Directories, 0);
    // A long entry among short ones, the list refilled while shown.
    const int longest = dirs->textWidth("/dir7" + std::string(60, 'q'));
    // The long entry is wider than the viewport, so it can only be reached by scrolling.
    QVERIFY(longest > dirs->viewport()->width());
    QTRY_VERIFY(dirs->horizontalScrollBar()->maximum() + dirs->viewport()->width() >= longest);
    // Choosing entry 0 leaves the list scrolled to the top.
    QCOMPARE(dirs->verticalScrollBar()->value(), 0);
    // Replacing the entries sorts the new ones, forgets the old ones and
    // their width, leaves nothing selected and the list painting again.
    s.view->ListReplace(ctl::Directories, {{"/pub"}, {"/Mirror"}, {"/"}});
    QCOMPARE(dirs->count(), 3);
    const std::vector<std::string> replaced = {"/", "/Mirror", "/pub"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(dirs->textAt(i), replaced[static_cast<size_t>(i)]);
        QCOMPARE(dirs->item(i)->text().toStdString(), replaced[static_cast<size_t>(i)]);
    }
    QCOMPARE(s.view->ListSelectedIndex(ctl::Directories), -1);
    // The width of the removed long entry is forgotten: the new scrollWidth is below it.
    QVERIFY(dirs->scrollWidth() < longest);
    QVERIFY(dirs->updatesEnabled());
}

void AppTest::searchTypeButtonsCanShowNone() {
    Session s(settings_for(server_->port()));
    // searchType -1 writes no chosen button, and ReadControls must report -1 back.
    FormValues values = s.view->ReadControls();
    values.searchType = -1;
    s.view->WriteControls(values);
    for (int id : SEARCH_TYPE_BUTTONS) QVERIFY(!s.control<QRadioButton>(id)->isChecked());
    QCOMPARE(s.view->ReadControls().searchType, -1);

    // The keys choose one type at a time; Exact greys Exact first.
    QTest::keyClick(s.frame, Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE(s.view->ReadControls().searchType, 3);
    QTest::keyClick(s.frame, Qt::Key_X, Qt::AltModifier);
    QTRY_COMPARE(s.view->ReadControls().searchType, 2);
    QVERIFY(!s.control<QRadioButton>(ctl::Regex)->isChecked());
    QVERIFY(!s.control(ctl::ExactFirst)->isEnabled());
    // A click on the chosen button keeps it chosen.
    QTest::mouseClick(s.control(ctl::Exact), Qt::LeftButton);
    QCOMPARE(s.view->ReadControls().searchType, 2);
    QTest::keyClick(s.frame, Qt::Key_U, Qt::AltModifier);
    QTRY_COMPARE(s.view->ReadControls().searchType, 0);
    QVERIFY(s.control(ctl::ExactFirst)->isEnabled());
}

// Each row gives the menu text, the status tip where one is checked, and the enabled state before
// any search.
void AppTest::menusHoldEveryCommand() {
    Session s(settings_for(server_->port()));
    const struct {
        int id;
        const char* text;
        const char* prompt;
        bool enabled;
    } rows[] = {
        {command::Save, "&Save...", "Save query as text listing", false},
        {command::Retrieve, "&Retrieve...", "Use FTP to retrieve file from chosen host", false},
        {command::Expand, "&Expand", "Retrieve full list of files in directory", false},
        {command::Download, "&Download...", "Fetch the chosen file into the download folder", false},
        {command::AppExit, "E&xit", nullptr, true},
        {command::CopyResult, "&Copy Result", "Copy the search result to the Clipboard", false},
        {command::CopyFile, "Copy &File", "Copies the current filename to trhe Clipboard", false},
        {command::CopyDirectory, "Copy &Directory", "Copies the current directory to the Clipboard", false},
        {command::CopyHost, "Copy &Host", "Copies the current host to the Clipboard", false},
        {command::UserPreferences, "&User preferences", nullptr, true},
        {command::FtpSetup, "&FTP setup", "Sets up the command line used to perform FTP transfers", true},
        {command::DownloadSetup, "&Download setup...",
         "Sets the download folder and whether Retrieve downloads files itself", true},
        {command::HelpIndex, "&Index", nullptr, false},  // there is no help file
        {command::HelpUsing, "&Using Help", nullptr, false},
        {command::AppAbout, "&About VESTIGOR...", nullptr, true},
    };
    // The loop stops at the first missing action and names its id in the failure message.
    for (const auto& row : rows) {
        QAction* action = s.frame->command(row.id);
        QVERIFY2(action != nullptr, qPrintable(QString::number(row.id)));
        QCOMPARE(action->text(), QString(row.text));
        if (row.prompt != nullptr) QCOMPARE(action->statusTip(), QString(row.prompt));
        // Greyed: commands whose work is not built here, and the result
        // commands while there are no results.
        QCOMPARE(action->isEnabled(), row.enabled);
    }
    // Ctrl+C is bound to Copy Result; F1 opens About, and Help > Index has no key.
    QCOMPARE(s.frame->command(command::CopyResult)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(s.frame->command(command::AppAbout)->shortcut(), QKeySequence(Qt::Key_F1));
    QVERIFY(s.frame->command(command::HelpIndex)->shortcut().isEmpty());
    // Alt+E and Alt+O belong to the form: those two menu titles have no mnemonic.
    QStringList titles;
    for (QAction* menu : s.frame->menuBar()->actions()) titles << menu->text();
    QCOMPARE(titles, (QStringList{"&File", "Edit", "Options", "&Help"}));
    // The four panes start with these texts: help hint, packet, queue and time.
    QCOMPARE(s.frame->paneText(0), QString("For Help, press F1"));
    QCOMPARE(s.frame->paneText(1), QString("Packet none"));
    QCOMPARE(s.frame->paneText(2), QString("Queue unknown"));
    QCOMPARE(s.frame->paneText(3), QString("Time unknown"));
    // Exit closes the window.
    s.frame->command(command::AppExit)->trigger();
    QTRY_VERIFY(!s.frame->isVisible());
}

void AppTest::mnemonicsFocusTheirControls() {
    Session s(settings_for(server_->port()));
    // The caret starts in Search for.
    QTRY_COMPARE(QApplication::focusWidget(), s.control(ctl::SearchFor));
    // The fields are filled in this order so the caret ends in Search for; the first row expects
    // that.
    s.type(ctl::Domain, "example.org,example.net");
    s.type(ctl::Path, "gnu");
    s.type(ctl::SearchFor, "emacs");
    const struct {
        Qt::Key key;
        int id;
        QString selected;
    } rows[] = {
        {Qt::Key_S, ctl::SearchFor, "emacs"},  // the caret is there already
        {Qt::Key_D, ctl::Domain, "example.org,example.net"},
        {Qt::Key_O, ctl::Hosts, ""},
        {Qt::Key_P, ctl::Path, "gnu"},
        {Qt::Key_S, ctl::SearchFor, "emacs"},
        {Qt::Key_I, ctl::Directories, ""},
        {Qt::Key_L, ctl::Files, ""},
        {Qt::Key_A, ctl::Server, ""},
    };
    for (const auto& row : rows) {
        QTest::keyClick(s.frame, row.key, Qt::AltModifier);
        QTRY_COMPARE(QApplication::focusWidget(), s.control(row.id));
        // Only line edits are checked for selected text, because the lists and the server combo
        // are not QLineEdit and the cast gives null. A mnemonic selects the whole text of an edit.
        if (auto* edit = s.control<QLineEdit>(row.id)) QCOMPARE(edit->selectedText(), row.selected);
    }
    // Alt+T toggles Exact first, except while Exact greys it.
    const bool before = s.control<QAbstractButton>(ctl::ExactFirst)->isChecked();
    QTest::keyClick(s.frame, Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE(s.control<QAbstractButton>(ctl::ExactFirst)->isChecked(), !before);
    QTest::keyClick(s.frame, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(!s.control(ctl::ExactFirst)->isEnabled());
    QTest::keyClick(s.frame, Qt::Key_T, Qt::AltModifier);
    // A fixed wait is used here, because the checked state should not change at all; a retrying
    // check would pass at once.
    QTest::qWait(150);
    QCOMPARE(s.control<QAbstractButton>(ctl::ExactFirst)->isChecked(), !before);
}

// A table of keys in the order a user presses them, with what each leaves:
// the focused control, the chosen search type, Exact first's tick and
// whether it can be used. While a search runs only Abort acts.
void AppTest::keysActOnlyWhereTheFormAllows() {
    // A server that queues the request, so a search stays running while the searching table is
    // tried.
    ServerProcess slow({"--tree", "localhost=" + work_->file("tree"), "--queue", "2,30", "--delay", "60000"});
    Session s(settings_for(slow.port()));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "emacs");
    struct Step {
        const char* what;
        Qt::Key key;
        int focus;
        int type;
        bool tick;
        bool tickUsable;
    };
    // The idle steps, traced in order. While Exact is chosen, the tick keeps its state but cannot
    // be used, and the last step starts the search, which moves the focus to Abort.
    const Step idle[] = {
        {"Alt+T ticks Exact first", Qt::Key_T, ctl::ExactFirst, 0, true, true},
        {"Alt+X chooses Exact and greys the tick", Qt::Key_X, ctl::Exact, 2, true, false},
        {"Alt+T does nothing now", Qt::Key_T, ctl::Exact, 2, true, false},
        {"Alt+U brings the tick back as it was", Qt::Key_U, ctl::Substring, 0, true, true},
        {"Alt+C", Qt::Key_C, ctl::SubstringCase, 1, true, true},
        {"Alt+R", Qt::Key_R, ctl::Regex, 3, true, true},
        {"Alt+T unticks", Qt::Key_T, ctl::ExactFirst, 3, false, true},
        {"Alt+S", Qt::Key_S, ctl::SearchFor, 3, false, true},
        {"Alt+A", Qt::Key_A, ctl::Server, 3, false, true},
        {"Alt+D", Qt::Key_D, ctl::Domain, 3, false, true},
        {"Alt+P", Qt::Key_P, ctl::Path, 3, false, true},
        {"Alt+O", Qt::Key_O, ctl::Hosts, 3, false, true},
        {"Alt+I", Qt::Key_I, ctl::Directories, 3, false, true},
        {"Alt+L", Qt::Key_L, ctl::Files, 3, false, true},
        {"Alt+U", Qt::Key_U, ctl::Substring, 0, false, true},
        {"Alt+E starts the search", Qt::Key_E, ctl::Abort, 0, false, false},
    };
    // While searching, every key, Alt+N included, leaves the focus on Abort and changes nothing.
    const Step searching[] = {
        {"Alt+E again", Qt::Key_E, ctl::Abort, 0, false, false},
        {"Alt+X", Qt::Key_X, ctl::Abort, 0, false, false},
        {"Alt+T", Qt::Key_T, ctl::Abort, 0, false, false},
        {"Alt+S", Qt::Key_S, ctl::Abort, 0, false, false},
        {"Alt+O", Qt::Key_O, ctl::Abort, 0, false, false},
        {"Alt+N", Qt::Key_N, ctl::Abort, 0, false, false},
    };
    auto check = [&](const Step& step) {
        QTest::keyClick(s.frame, step.key, Qt::AltModifier);
        // Buttons act on their key after a short flash.
        QTest::qWait(150);
        QVERIFY2(QApplication::focusWidget() == s.control(step.focus), step.what);
        QVERIFY2(s.view->ReadControls().searchType == step.type, step.what);
        QVERIFY2(s.control<QAbstractButton>(ctl::ExactFirst)->isChecked() == step.tick, step.what);
        QVERIFY2(s.control(ctl::ExactFirst)->isEnabled() == step.tickUsable, step.what);
    };
    for (const Step& step : idle) check(step);
    // Waiting for "Queue 2" makes sure the server has queued the request before the searching keys
    // are tried.
    QTRY_COMPARE_WITH_TIMEOUT(s.frame->paneText(2), QString("Queue 2"), kSearchTimeoutMs);
    for (const Step& step : searching) check(step);
    QCOMPARE(s.frame->paneText(2), QString("Queue 2"));  // still the one search
    QCOMPARE(boxes.unexpected, std::vector<std::string>{});  // Alt+N opened nothing
    QTest::keyClick(s.frame, Qt::Key_B, Qt::AltModifier);
    QTRY_VERIFY(s.idle());
    QVERIFY(slow.wait_for_log("aborted"));
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void AppTest::exactFromTheSettingsGreysExactFirst() {
    // The server has no port, and the test never searches. SearchType=2 with ExactFirst=1 must
    // show the tick set but greyed.
    Session s("[Archies]\nlocal=127.0.0.1\n[Default]\nSearchType=2\nExactFirst=1\n");
    QVERIFY(s.control<QRadioButton>(ctl::Exact)->isChecked());
    QVERIFY(!s.control<QRadioButton>(ctl::Substring)->isChecked());
    QVERIFY(s.control<QAbstractButton>(ctl::ExactFirst)->isChecked());
    QVERIFY(!s.control(ctl::ExactFirst)->isEnabled());
    QTest::keyClick(s.frame, Qt::Key_R, Qt::AltModifier);
    // Choosing Regex makes the tick usable again, and it keeps its checked state.
    QTRY_VERIFY(s.control(ctl::ExactFirst)->isEnabled());
    QVERIFY(s.control<QAbstractButton>(ctl::ExactFirst)->isChecked());
}

// The menu commands follow the form before a search, while it runs and
// after it, without a menu being opened. The result commands' own work is
// stood in for by counters.
void AppTest::commandsFollowEveryChangeOfState() {
    // Started now but used only later, when the form is switched to its port.
    ServerProcess slow({"--tree", "localhost=" + work_->file("tree"), "--queue", "2,30", "--delay", "60000"});
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    // The order matches the letters in the comment below: S R E C F D H P F A I X W Z.
    const int ids[] = {command::Save,     command::Retrieve,      command::Expand,    command::CopyResult,
                       command::CopyFile, command::CopyDirectory, command::CopyHost,  command::UserPreferences,
                       command::FtpSetup, command::AppAbout,      command::HelpIndex, command::AppExit,
                       command::Download, command::DownloadSetup};
    int ran = 0;
    // Each of these commands gets a handler that only counts its runs in ran.
    for (int id : {command::Save, command::Retrieve, command::Expand, command::CopyResult, command::CopyFile,
                   command::CopyDirectory, command::CopyHost, command::Download})
        s.frame->setHandler(id, [&ran] { ++ran; });
    // Builds one character per command, 1 for enabled and 0 for greyed, in the order of ids.
    auto states = [&] {
        QString out;
        for (int id : ids) out += s.frame->command(id)->isEnabled() ? '1' : '0';
        return out;
    };
    //                             S R E C F D H P F A I X W Z
    QCOMPARE(states(), QString("00000001110101"));
    s.type(ctl::SearchFor, "emacs");
    QTest::mouseClick(s.control(ctl::Search), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    // With results, everything but Help > Index is enabled.
    QCOMPARE(states(), QString("11111111110111"));
    // Another search: while its name is looked up the old results are still
    // there, but Expand (and Retrieve and Download, which expand a directory
    // entry) would start a second request.
    QTest::mouseClick(s.control(ctl::Search), Qt::LeftButton);
    // Checked right after the click, without waiting: Retrieve, Expand and Download are greyed as
    // soon as the new search starts.
    QCOMPARE(states(), QString("10011111110101"));
    // Ctrl+E has no binding, so ran must stay 0.
    QTest::keyClick(s.frame, Qt::Key_E, Qt::ControlModifier);  // no such key: nothing runs
    QTRY_VERIFY_WITH_TIMEOUT(s.idle(), kSearchTimeoutMs);
    QCOMPARE(states(), QString("11111111110111"));
    QCOMPARE(ran, 0);

    // A search the server keeps waiting: the results shown stay, and can be
    // saved and copied, but nothing starts a request.
    s.view->SetServerList({"127.0.0.1(" + std::to_string(slow.port()) + ")"});
    FormValues v = s.view->ReadControls();
    v.server = "127.0.0.1(" + std::to_string(slow.port()) + ")";
    s.view->WriteControls(v);
    QTest::mouseClick(s.control(ctl::Search), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(s.frame->paneText(2), QString("Queue 2"), kSearchTimeoutMs);
    QCOMPARE(states(), QString("10011111110101"));
    // Ctrl+C is Copy Result and runs its handler, even while the search is pending.
    QTest::keyClick(s.frame, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(ran, 1);
    QTest::keyClick(s.frame, Qt::Key_B, Qt::AltModifier);
    QTRY_VERIFY(s.idle());
    // Aborted: the results of the search before are still there, and the
    // status bar says so; the panes show nothing pending.
    QCOMPARE(states(), QString("11111111110111"));
    // Pane 0 reports that the results shown are from the earlier search, and the other panes
    // return to their idle texts.
    QCOMPARE(s.frame->paneText(0), QString("Aborted; the results shown are those of the search before."));
    QCOMPARE(s.frame->paneText(1), QString("Packet none"));
    QCOMPARE(s.frame->paneText(2), QString("Queue unknown"));
    QCOMPARE(s.frame->paneText(3), QString("Time unknown"));
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

// Ctrl+C in a text field with a selection copies the selection; elsewhere,
// or without a selection, it is Copy Result (stood in for by a counter).
void AppTest::ctrlCCopiesTheSelectionElseTheResult() {
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    int copies = 0;
    // Copy Result only increments copies, so the rows below can count its runs.
    s.frame->setHandler(command::CopyResult, [&copies] { ++copies; });
    QClipboard* clipboard = QApplication::clipboard();
    auto* search_for = s.control<QLineEdit>(ctl::SearchFor);
    s.type(ctl::SearchFor, "emacs");
    s.type(ctl::Domain, "localhost");

    // No result yet: Copy Result is greyed, Ctrl+C copies selections only.
    clipboard->setText("before");
    // Alt+D focuses Domain with all its text selected, so Ctrl+C copies "localhost".
    QTest::keyClick(s.frame, Qt::Key_D, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QString("localhost"));
    // With the caret at the end and nothing selected, and Copy Result greyed, Ctrl+C changes
    // neither the clipboard nor the count.
    QTest::keyClick(search_for, Qt::Key_End);
    QTest::keyClick(search_for, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QString("localhost"));
    QCOMPARE(copies, 0);

    QTest::keyClick(search_for, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    QVERIFY(s.frame->command(command::CopyResult)->isEnabled());
    // The rows run in order, and the clipboard and the count carry over from one row to the next.
    // For example, selection (1, 3) of "emacs" is "mac", which then stays on the clipboard.
    const struct {
        const char* where;
        std::function<void()> go;
        QString clipboard;
        int copies;
    } rows[] = {
        {"Search for, all selected", [&] { QTest::keyClick(s.frame, Qt::Key_S, Qt::AltModifier); }, "emacs", 0},
        {"Search for, part selected",
         [&] {
             search_for->setFocus();
             search_for->setSelection(1, 3);
         },
         "mac", 0},
        {"Search for, nothing selected",
         [&] {
             search_for->setFocus();
             search_for->deselect();
         },
         "mac", 1},
        {"Hosts", [&] { QTest::keyClick(s.frame, Qt::Key_O, Qt::AltModifier); }, "mac", 2},
        {"Domain, all selected", [&] { QTest::keyClick(s.frame, Qt::Key_D, Qt::AltModifier); }, "localhost", 2},
        {"Search button", [&] { s.control(ctl::Search)->setFocus(); }, "localhost", 3},
    };
    for (const auto& row : rows) {
        row.go();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY2(clipboard->text() == row.clipboard, row.where);
        QVERIFY2(copies == row.copies, row.where);
    }
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void AppTest::advancedFromTheKeyboardChangesTheRunningLimits() {
    Session s(settings_for(server_->port()));
    ModalWatch watch;
    // The settings file before the dialog opens, so the test can show that Advanced writes nothing
    // to it.
    const std::string before = s.config.read("vestigor.ini");
    bool refused_kept_open = false;
    watch.next([&](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QString("Advanced"));
        auto* advanced = qobject_cast<CAdvancedDlg*>(dialog);
        // The MaxHits field starts at 20.
        QCOMPARE(advanced->field(advanced_ctl::MaxHits)->text(), QString("20"));
        advanced->field(advanced_ctl::MaxHits)->setText("5");
        advanced->field(advanced_ctl::MaxHitsPerMatch)->setText("0");
        advanced->field(advanced_ctl::MaxMatch)->setText("40000");
        // 40000 is refused: the dialog stays open with the focus on Max Match, and the message box
        // below appears.
        QTest::keyClick(dialog, Qt::Key_Return);  // OK is the default button
        refused_kept_open = dialog->isVisible() && dialog->focusWidget() == advanced->field(advanced_ctl::MaxMatch);
        advanced->field(advanced_ctl::MaxMatch)->setText("700");
        // The field then reads 7006, the value Limits(2) must hold; "700" followed by "6".
        QTest::keyClicks(dialog->focusWidget(), "6");  // replaces the selected text
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    QTest::keyClick(s.frame, Qt::Key_N, Qt::AltModifier);
    QTRY_VERIFY(watch.idle());
    QCOMPARE(watch.texts, std::vector<std::string>{"Max Match: Please enter an integer between 0 and 32767."});
    QVERIFY(refused_kept_open);
    // From the fields set above, Limits(0) is MaxHits, Limits(1) MaxHitsPerMatch and Limits(2)
    // MaxMatch.
    QCOMPARE(s.view->form().Limits(0), 5);
    QCOMPARE(s.view->form().Limits(1), 0);
    QCOMPARE(s.view->form().Limits(2), 7006);
    // The settings file is unchanged, so the new limits apply only to the running form.
    QCOMPARE(s.config.read("vestigor.ini"), before);
    // Cancel keeps them.
    watch.next([](QDialog* dialog) {
        qobject_cast<CAdvancedDlg*>(dialog)->field(advanced_ctl::MaxHits)->setText("9");
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTest::mouseClick(s.control(ctl::Advanced), Qt::LeftButton);
    QTRY_VERIFY(watch.idle());
    QCOMPARE(s.view->form().Limits(0), 5);
    QCOMPARE(watch.unexpected, std::vector<std::string>{});
}

namespace {

// Options > User preferences from the keyboard: Alt alone reaches the menu
// bar (the Options title has no mnemonic), the arrows the Options menu.
void open_preferences_by_keyboard(CMainFrame* frame) {
    // Pressing and releasing Alt alone makes the menu bar active without opening a menu.
    QTest::keyPress(frame, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(frame, Qt::Key_Alt, Qt::NoModifier);
    QTRY_VERIFY(frame->menuBar()->activeAction() != nullptr);
    // From File, two steps right pass Edit and reach Options, following the order of the titles.
    QTest::keyClick(frame->menuBar(), Qt::Key_Right);
    QTest::keyClick(frame->menuBar(), Qt::Key_Right);
    QCOMPARE(frame->menuBar()->activeAction()->text(), QString("Options"));
    QTest::keyClick(frame->menuBar(), Qt::Key_Down);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    // U is the mnemonic of "&User preferences".
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_U);
}

}  // namespace

void AppTest::preferencesFromTheKeyboardAreSaved() {
    // UserID and MaxHits are preset, so the dialog must show them.
    Session s(settings_for(server_->port(), "UserID=jo\nMaxHits=40\n"));
    ModalWatch watch;
    watch.next([](QDialog* dialog) {
        auto* prefs = qobject_cast<CUserPreferencesDlg*>(dialog);
        QCOMPARE(prefs->field(prefs_ctl::UserId)->text(), QString("jo"));
        QCOMPARE(prefs->field(prefs_ctl::MaxHits)->text(), QString("40"));
        QVERIFY(prefs->typeButton(SEARCH_SUBSTRING)->isChecked());
        // Alt+X in the dialog chooses Exact there.
        QTest::keyClick(dialog, Qt::Key_X, Qt::AltModifier);
        QTRY_VERIFY(prefs->typeButton(SEARCH_EXACT)->isChecked());
        prefs->field(prefs_ctl::UserId)->setText("someone");
        prefs->field(prefs_ctl::MaxMatches)->setText("500");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    open_preferences_by_keyboard(s.frame);
    QTRY_VERIFY(watch.idle());
    QCOMPARE(watch.texts, std::vector<std::string>{});
    // SearchType, UserID and MaxMatch take the dialog's new values; MaxHits keeps its 40.
    QCOMPARE(ini_read_int(s.settings, "Default", "SearchType", -1), 2);
    QCOMPARE(ini_read_string(s.settings, "Default", "UserID", "", 99), std::string("someone"));
    QCOMPARE(ini_read_int(s.settings, "Default", "MaxMatch", -1), 500);
    QCOMPARE(ini_read_int(s.settings, "Default", "MaxHits", -1), 40);
    // The running form goes on as it started.
    QVERIFY(s.control<QRadioButton>(ctl::Substring)->isChecked());
    // The form keeps its starting limits: MaxMatch stays 20 although 500 was saved.
    QCOMPARE(s.view->form().Limits(0), 40);
    QCOMPARE(s.view->form().Limits(2), 20);
}

void AppTest::preferencesThatCannotBeSavedAreReported() {
    // A plain file stands where the settings file's folder would be.
    Session s("", "blocker/vestigor.ini");
    // A plain file named blocker takes the place of the folder, so saving fails with "Not a
    // directory", the error text that ends the message.
    write_file(s.config.file("blocker"), "in the way");
    ModalWatch watch;
    watch.next([](QDialog* dialog) {
        qobject_cast<CUserPreferencesDlg*>(dialog)->field(prefs_ctl::MaxHits)->setText("300");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    open_preferences_by_keyboard(s.frame);
    QTRY_VERIFY(watch.idle());
    QTRY_COMPARE(watch.texts.size(), size_t{1});
    QCOMPARE(watch.texts[0], "The preferences could not be saved in " + s.settings + ": Not a directory.");
    QCOMPARE(watch.icons[0], QMessageBox::Critical);
    // The blocking file is left untouched.
    QCOMPARE(s.config.read("blocker"), std::string("in the way"));
    QCOMPARE(watch.unexpected, std::vector<std::string>{});
}

void AppTest::statusPanesFitTheirTexts() {
    Session s(settings_for(server_->port()));
    struct Row {
        std::function<void()> set;
        int pane;
        QString text;
    };
    // Queue 0 and -1 both read "unknown", Time 0 reads "unknown", Packet -1 reads "none".
    // reply_total_shown adds the "of N" part: 0 gives "Packet 3", 12 gives "Packet 3 of 12".
    const Row rows[] = {
        {[&] { s.frame->SetQueuePane(0); }, 2, "Queue unknown"},
        {[&] { s.frame->SetQueuePane(-1); }, 2, "Queue unknown"},
        {[&] { s.frame->SetQueuePane(7); }, 2, "Queue 7"},
        {[&] { s.frame->SetTimePane(0); }, 3, "Time unknown"},
        {[&] { s.frame->SetTimePane(95); }, 3, "Time 95s"},
        {[&] { s.frame->SetPacketPane(-1); }, 1, "Packet none"},
        {[&] { reply_total_shown = 0, s.frame->SetPacketPane(3); }, 1, "Packet 3"},
        {[&] { reply_total_shown = 12, s.frame->SetPacketPane(3); }, 1, "Packet 3 of 12"},
    };
    for (const Row& row : rows) {
        row.set();
        QCOMPARE(s.frame->paneText(row.pane), row.text);
        // The labels are looked up by pane number in the order the status bar holds them.
        auto* label = s.frame->statusBar()->findChildren<QLabel*>().value(row.pane);
        QVERIFY(label != nullptr);
        // Each label must be at least as wide as its text is drawn, so no text is cut off.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(row.text));
    }
    // The packet pane leaves the caption to the countdown: one thing at a time.
    QCOMPARE(s.caption(), QString("Vestigor Client"));
    // The global is reset so later checks and tests do not show an "of N" part.
    reply_total_shown = 0;
    // SetCaptionAndMessage puts the same text in the caption and in pane 0.
    s.frame->SetCaptionAndMessage("host - 4s");
    QCOMPARE(s.caption(), QString("host - 4s"));
    QCOMPARE(s.frame->paneText(0), QString("host - 4s"));
}

void AppTest::closingSavesThePlacement() {
    Session s(settings_for(server_->port()));
    // The test waits for the position, because the window may reach it only after some event-loop
    // turns.
    s.frame->PlaceWindow(100, 50, 640, 480);
    QTRY_COMPARE(s.frame->frameGeometry().topLeft(), QPoint(100, 50));
    // Closing writes the position and size into the [Default] section.
    s.frame->close();
    QCOMPARE(ini_read_int(s.settings, "Default", "XPos", -1), 100);
    QCOMPARE(ini_read_int(s.settings, "Default", "YPos", -1), 50);
    QCOMPARE(ini_read_int(s.settings, "Default", "XSize", -1), 640);
    QCOMPARE(ini_read_int(s.settings, "Default", "YSize", -1), 480);
}

void AppTest::placementIsClampedToTheScreen_data() {
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("inside") << QRect(100, 50, 640, 480) << QRect(100, 50, 640, 480);
    // 700 + 640 passes 800, so x moves back to 800 - 640 = 160.
    QTest::newRow("off to the right") << QRect(700, 50, 640, 480) << QRect(160, 50, 640, 480);
    // A negative origin is moved to the area's corner, and the size is kept.
    QTest::newRow("above and left") << QRect(-300, -20, 200, 100) << QRect(0, 0, 200, 100);
    // The size is cut to the area, 800 by 600, at its corner.
    QTest::newRow("larger than the screen") << QRect(10, 10, 5000, 4000) << QRect(0, 0, 800, 600);
    // Pulled back to the right and bottom edges: 800 - 300 = 500, 600 - 200 = 400.
    QTest::newRow("far away") << QRect(2000000000, 2000000000, 300, 200) << QRect(500, 400, 300, 200);
}

void AppTest::placementIsClampedToTheScreen() {
    QFETCH(QRect, wanted);
    QFETCH(QRect, placed);
    // clampToArea is static, so no window is needed for these rows.
    QCOMPARE(CMainFrame::clampToArea(wanted, QRect(0, 0, 800, 600)), placed);
}

// A server typed into the list is searched and then kept; the hit limit is
// announced; a regular expression the server refuses gives one message, the
// results stay, and the search is not kept among the recent ones.
void AppTest::typedServerRefusedRegexAndTheHitLimit() {
    // The configured server is not the one searched; MaxHits=1 makes the hit limit message appear.
    Session s(settings_for_server("archie.invalid", "MaxHits=1\n"));
    ModalWatch boxes;
    auto* server = s.control<QComboBox>(ctl::Server);
    const QString typed = QString("127.0.0.1(%1)").arg(server_->port());
    s.type(ctl::SearchFor, "emacs");
    server->lineEdit()->setFocus();
    server->lineEdit()->selectAll();
    // The server is typed into the combo's edit, replacing the selected text, and Return searches
    // it.
    QTest::keyClicks(server->lineEdit(), typed);
    QTest::keyClick(server->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Hosts)->count() > 0 && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    QCOMPARE(s.frame->paneText(0), QString("1 hit: Max Hits (Advanced) reached; there may be more."));
    QCOMPARE(s.frame->paneText(1), QString("Packet none"));
    // The typed server joins the combo list, stays current and is written as Server1 in the
    // settings file.
    QVERIFY(server->findText(typed) >= 0);
    QCOMPARE(server->currentText(), typed);
    QVERIFY(s.config.read("vestigor.ini").find("Server1=" + typed.toStdString()) != std::string::npos);
    // The successful search is kept among the recent searches.
    QCOMPARE(s.app.conveniences()->recentSearches(), QStringList{"emacs"});
    const int files = s.list(ctl::Files)->count();

    // The click lands 6 pixels from the button's left edge, at half its height.
    QTest::mouseClick(s.control(ctl::Regex), Qt::LeftButton, {}, QPoint(6, s.control(ctl::Regex)->height() / 2));
    QVERIFY(s.control<QRadioButton>(ctl::Regex)->isChecked());
    // "[abc" has no closing bracket, and the server refuses it.
    s.type(ctl::SearchFor, "[abc");
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.empty() && s.idle(), kSearchTimeoutMs);
    QCOMPARE(boxes.texts.size(), size_t{1});
    QVERIFY2(boxes.texts[0].rfind("The server refused the regular expression: Missing ]\n\n", 0) == 0,
             boxes.texts[0].c_str());
    // The earlier results stay, the status bar says so, and the refused search is not added to the
    // recent ones.
    QCOMPARE(s.list(ctl::Files)->count(), files);
    QCOMPARE(s.frame->paneText(0), QString("The search failed; the results shown are those of the search before."));
    QCOMPARE(s.caption(), QString("Vestigor Client"));
    QCOMPARE(s.app.conveniences()->recentSearches(), QStringList{"emacs"});
}

// Options > Servers: entries are added, edited and removed in the file at
// once, a bad one is refused with the field named, and Test reports the
// time of the answer.
void AppTest::serverEditorWritesTheFileAndTests() {
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    const std::string ours = "127.0.0.1(" + std::to_string(server_->port()) + ")";
    bool done = false;
    boxes.next([&](QDialog* shown) {
        auto* d = qobject_cast<ServerDialog*>(shown);
        QVERIFY(d != nullptr);
        QCOMPARE(d->list()->count(), 1);
        // Port 70000 is out of range and is refused; this gives the first expected message.
        QVERIFY(!d->addEntry("127.0.0.1(70000)"));
        // A port without a host is refused; this gives the second expected message.
        QVERIFY(!d->addEntry("(1525)"));
        QVERIFY(d->addEntry("archie.example.org * spare"));
        // editEntry replaces the entry just added at index 1, and the file holds it as Server1 at
        // once.
        QVERIFY(d->editEntry(1, "archie2.example.org(1526)"));
        QCOMPARE(d->list()->count(), 2);
        QVERIFY(s.config.read("vestigor.ini").find("[Archies]\nlocal=" + ours +
                                                   " * the test server\nServer1=archie2.example.org(1526)\n") !=
                std::string::npos);
        QSignalSpy tested(d, &ServerDialog::tested);
        d->list()->setCurrentRow(0);
        QTest::mouseClick(d->testButton(), Qt::LeftButton);
        // The Test button reports through the tested signal; its result text begins with the
        // server and "answered in".
        QVERIFY(tested.wait(kSearchTimeoutMs));
        QVERIFY2(d->result()->text().startsWith(QString::fromStdString(ours) + " answered in "),
                 qPrintable(d->result()->text()));
        // When VESTIGOR_SHOTS names a folder, a picture of the dialog is saved there.
        if (const char* dir = std::getenv("VESTIGOR_SHOTS")) QVERIFY(d->grab().save(QString(dir) + "/server-editor.png"));
        QVERIFY(d->removeEntry(1));
        QCOMPARE(d->list()->count(), 1);
        // Reject does not undo the removal: the file no longer names archie2.
        d->reject();
        done = true;
    });
    s.frame->command(command::Servers)->trigger();
    QTRY_VERIFY(done);
    QCOMPARE(boxes.texts, (std::vector<std::string>{"Server: the port in (port) must be a number from 1 to 65535.",
                                                    "Server: please enter a host name or address, or host(port)."}));
    QVERIFY(s.config.read("vestigor.ini").find("archie2") == std::string::npos);
    // The form's list follows the file; what was chosen stays chosen.
    auto* server = s.control<QComboBox>(ctl::Server);
    QCOMPARE(server->count(), 1);
    // The combo follows the file, and the entry that was chosen, with its comment, stays chosen.
    QCOMPARE(server->currentText().toStdString(), ours + " * the test server");
}

// The lists sit between splitters whose sizes the next start takes back;
// directories in Files carry a folder mark; an entry the list cuts off shows
// its whole text as a tooltip.
void AppTest::listsSplitAndMarkDirectoriesAndTipCutEntries() {
    // Declared outside the first Session, so the saved file and sizes outlive it and the second
    // Session starts after the first is gone.
    std::string ini;
    QList<int> sizes;
    {
        // The window size is fixed in the settings for this test.
        Session s(settings_for(server_->port(), "XSize=900\nYSize=600\n"));
        ModalWatch boxes;
        s.type(ctl::SearchFor, "README");
        QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Files)->count() > 0 && s.idle(), kSearchTimeoutMs);
        // Expand on "/" lists pub and README.
        s.frame->command(command::Expand)->trigger();  // lists "/": pub is a directory
        QTRY_VERIFY_WITH_TIMEOUT(s.list(ctl::Files)->count() == 2 && s.idle(), kSearchTimeoutMs);
        SortedList* files = s.list(ctl::Files);
        QCOMPARE(files->textAt(0), std::string("pub"));
        QCOMPARE(files->textAt(1), std::string("README"));
        // Both entries have a mark, so they line up; the directory's differs.
        QVERIFY(!files->item(0)->icon().isNull());
        QVERIFY(!files->item(1)->icon().isNull());
        // The two marks are different icons, as their cache keys show.
        QVERIFY(files->item(0)->icon().cacheKey() != files->item(1)->icon().cacheKey());

        QSplitter* splitter = s.view->listSplitter();
        QCOMPARE(splitter->count(), 3);
        // The sizes actually applied are kept, and their order is checked, in case the splitter
        // adjusts the requested values.
        splitter->setSizes({120, 240, 480});
        sizes = splitter->sizes();
        QVERIFY(sizes[0] < sizes[1] && sizes[1] < sizes[2]);

        const std::string long_name = "a-directory-name-far-too-long-for-the-list-" + std::string(80, 'x');
        // The long name is added to Hosts next to localhost.
        s.view->ListAdd(ctl::Hosts, {{long_name, nullptr}});
        SortedList* hosts = s.list(ctl::Hosts);
        int row = 0;
        while (hosts->textAt(row) != long_name) ++row;
        QCOMPARE(hosts->tipAt(hosts->visualItemRect(hosts->item(row)).center()), QString::fromStdString(long_name));
        // The other row of the two, which holds the short name.
        const int local = row == 0 ? 1 : 0;
        QCOMPARE(hosts->tipAt(hosts->visualItemRect(hosts->item(local)).center()), QString());
        QCOMPARE(boxes.texts, std::vector<std::string>{});
        // Closing writes the splitter sizes, which are then read from the file.
        s.frame->close();
        ini = s.config.read("vestigor.ini");
    }
    const std::string stored = "ListSizes=" + std::to_string(sizes[0]) + "," + std::to_string(sizes[1]) + "," +
                               std::to_string(sizes[2]) + "\n";
    QVERIFY2(ini.find(stored) != std::string::npos, ini.c_str());
    // A new run started from the saved file must restore the same splitter sizes.
    Session again(ini);
    QTRY_COMPARE(again.view->listSplitter()->sizes(), sizes);
}

// Nothing listens at the chosen port: the search ends well before the first
// time-out (4 s) with one message, and the server editor's Test says the
// same; the form is ready again.
void AppTest::closedPortIsKnownAtOnce() {
    // Binding a loopback UDP socket to port 0 lets the system pick a free port; after the socket
    // is closed, nothing listens there.
    uint16_t port = 0;
    {
        const int fd = net_udp_socket();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        QCOMPARE(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
        net_close(fd);
    }
    Session s(settings_for(port));
    ModalWatch boxes;
    s.type(ctl::SearchFor, "emacs");
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    // The 3500 ms limit is under the first time-out, so the failure must be reported before any
    // time-out fires.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.empty() && s.idle(), 3500);
    QVERIFY(clock.elapsed() < 3500);
    QCOMPARE(boxes.texts.size(), size_t{1});
    const std::string expected = "No Archie server answers at 127.0.0.1, port " + std::to_string(port) + ".";
    // The message names the address and port, then notes that the address is this machine.
    QVERIFY2(boxes.texts[0].rfind(expected + "\n\nThat is this machine.", 0) == 0, boxes.texts[0].c_str());
    // The message also suggests the server command for that port.
    QVERIFY(boxes.texts[0].find("vestigor-server --port " + std::to_string(port)) != std::string::npos);
    QCOMPARE(s.caption(), QString("Vestigor Client"));
    QCOMPARE(s.frame->paneText(0), QString("The search failed."));

    bool done = false;
    boxes.next([&](QDialog* shown) {
        auto* d = qobject_cast<ServerDialog*>(shown);
        QSignalSpy tested(d, &ServerDialog::tested);
        d->list()->setCurrentRow(0);
        QTest::mouseClick(d->testButton(), Qt::LeftButton);
        // The Test button must also report within 3500 ms.
        QVERIFY(tested.wait(3500));
        const QString text = d->result()->text();
        QVERIFY2(text.startsWith(QString("127.0.0.1(%1) did not answer (").arg(port)), qPrintable(text));
        QVERIFY2(text.contains(QString("no Archie server answers at 127.0.0.1 port %1").arg(port)), qPrintable(text));
        d->reject();
        done = true;
    });
    s.frame->command(command::Servers)->trigger();
    QTRY_VERIFY(done);
    // The Test result appears in the dialog's label, not in a box, so the count stays at 1.
    QCOMPARE(boxes.texts.size(), size_t{1});
}

// QTEST_MAIN creates the application object and runs the slots of AppTest.
QTEST_MAIN(AppTest)
#include "app_test.moc"
