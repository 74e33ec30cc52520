// The desktop program's conveniences, without a display, against the real
// vestigor-server on loopback: recent searches kept and offered, Esc / F5 /
// Ctrl+L, the filter box, the lists' context menus with Copy URL, sizes and
// dates in the user's locale, the message of the day on the information
// line, and the server list of a first start.
#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <string>
#include <vector>

#include "app/conveniences.h"
#include "app/prefs_dialog.h"
#include "search/query_form.h"
#include "client/settings.h"
#include "tests/app/app_session.h"
#include "tests/app/modal_watch.h"
#include "tests/support/process.h"

namespace {

// 15 June 1996, 09:30:05 UTC.
constexpr time_t kJune1996 = 834831005;

int requests_in(const ServerProcess& server) {
    const std::string log = server.log();
    int n = 0;
    for (size_t at = log.find("dir=ARCHIE/MATCH"); at != std::string::npos; at = log.find("dir=ARCHIE/MATCH", at + 1))
        ++n;
    return n;
}

QStringList texts(SortedList* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << QString::fromStdString(list->textAt(i));
    return out;
}

// The context menu the list pops up for a right click on row, as the user
// sees it; closed again by the caller.
QMenu* right_click(SortedList* list, int row) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QStringList action_texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}

}  // namespace

class ConvenienceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstStartListsTheLocalAndThePublicServer();
    void recentSearchesAreKeptAndOffered();
    void escapeAbortsF5RepeatsCtrlLFocuses();
    void filterNarrowsTheListsWithoutARequest();
    void contextMenusOfferTheCommandsAndCopyUrl();
    void sizesAndDatesInTheUsersLocale();
    void messageOfTheDayOnTheInformationLine();

private:
    // Types text in Search for, presses Return and waits for the result.
    static bool searched(const QString& text, Session& s);

    std::unique_ptr<TempDir> work_;
    std::unique_ptr<InDirectory> in_work_;
    std::unique_ptr<ServerProcess> server_;
};

void ConvenienceTest::initTestCase() {
    work_ = std::make_unique<TempDir>();
    in_work_ = std::make_unique<InDirectory>(work_->path());
    const std::string tree = work_->file("tree");
    for (const char* dir : {"", "/pub", "/pub/gnu", "/pub/x11", "/pub/my dir"})
        QVERIFY(QDir().mkpath(QString::fromStdString(tree + dir)));
    write_file(tree + "/pub/gnu/emacs-19.34.tar.gz", std::string(1234567, 'e'));
    write_file(tree + "/pub/gnu/Emacs", "five!");
    write_file(tree + "/pub/x11/xemacs.tar", std::string(99, 'x'));
    write_file(tree + "/pub/my dir/emacs 100%#caf\xc3\xa9.txt", "odd");
    const utimbuf june{kJune1996, kJune1996};
    QCOMPARE(utime((tree + "/pub/gnu/emacs-19.34.tar.gz").c_str(), &june), 0);
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--tree", "localhost=" + tree});
}

void ConvenienceTest::cleanupTestCase() {
    server_.reset();
    in_work_.reset();
    work_.reset();
}

bool ConvenienceTest::searched(const QString& text, Session& s) {
    s.type(ctl::SearchFor, text);
    QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
    return QTest::qWaitFor([&] { return s.idle() && s.list(ctl::Hosts)->count() > 0; }, kSearchTimeoutMs);
}

void ConvenienceTest::firstStartListsTheLocalAndThePublicServer() {
    // No settings file: nothing is searched here, the list is only shown.
    Session s("", "vestigor.ini", true);
    auto* server = s.control<QComboBox>(ctl::Server);
    QCOMPARE(server->count(), 2);
    QCOMPARE(server->itemText(0), QString("localhost(1525)"));
    QCOMPARE(server->itemText(1), QString("archie.serialport.org"));
    QCOMPARE(server->currentText(), QString("localhost(1525)"));
    QVERIFY(s.control(ctl::Search)->isEnabled());

    // User Preferences offers the same list for the default server.
    CUserPreferencesDlg prefs(settings_load(s.settings));
    auto* choice = prefs.findChild<QComboBox*>(QString("ctl%1").arg(ctl::Server));
    QVERIFY(choice != nullptr);
    QCOMPARE(choice->count(), 2);
    QCOMPARE(choice->itemText(1), QString("archie.serialport.org"));
    QCOMPARE(choice->currentText(), QString("localhost(1525)"));
}

void ConvenienceTest::recentSearchesAreKeptAndOffered() {
    std::string ini;
    {
        Session s(settings_for(server_->port()));
        ModalWatch boxes;
        QVERIFY(searched("emacs", s));
        QVERIFY(searched("xemacs", s));
        QVERIFY(searched("emacs", s));
        QCOMPARE(s.app.conveniences()->recentSearches(), (QStringList{"emacs", "xemacs"}));
        QCOMPARE(boxes.texts, std::vector<std::string>{});
        ini = s.config.read("vestigor.ini");
    }
    QVERIFY2(ini.find("[Recent Searches]\nSearch1=emacs\nSearch2=xemacs\n") != std::string::npos, ini.c_str());

    // The next start offers them as the user types.
    Session s(ini);
    QCOMPARE(s.app.conveniences()->recentSearches(), (QStringList{"emacs", "xemacs"}));
    auto* search_for = s.control<QLineEdit>(ctl::SearchFor);
    search_for->setFocus();
    search_for->clear();
    QTest::keyClicks(search_for, "xem");
    QCompleter* completer = search_for->completer();
    QVERIFY(completer != nullptr);
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->completionCount(), 1);
    QCOMPARE(completer->currentCompletion(), QString("xemacs"));
    QTest::keyClick(completer->popup(), Qt::Key_Escape);  // closes the offer, not the search
    search_for->clear();
    QTest::keyClicks(search_for, "MAC");  // case ignored, anywhere in the text
    QTRY_COMPARE(completer->completionCount(), 2);
}

void ConvenienceTest::escapeAbortsF5RepeatsCtrlLFocuses() {
    {
        ServerProcess slow({"--tree", "localhost=" + work_->file("tree"), "--queue", "4,95", "--delay", "60000"});
        Session s(settings_for(slow.port()));
        ModalWatch boxes;
        s.type(ctl::SearchFor, "emacs");
        QTest::keyClick(s.control(ctl::SearchFor), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(s.frame->paneText(2) == "Queue 4", kSearchTimeoutMs);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(s.idle());
        QVERIFY(slow.wait_for_log("aborted"));
        QCOMPARE(s.caption(), QString("Vestigor Client"));
        QCOMPARE(boxes.texts, std::vector<std::string>{});
        // Esc with nothing running does nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(s.idle());
    }

    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    s.control<QRadioButton>(ctl::Exact)->click();
    QVERIFY(searched("xemacs.tar", s));
    QCOMPARE(requests_in(*server_) > 0, true);
    const int before = requests_in(*server_);
    // The user types something else and picks another type, then presses F5.
    s.type(ctl::SearchFor, "zzz");
    s.control<QRadioButton>(ctl::Substring)->click();
    s.list(ctl::Files)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(requests_in(*server_) == before + 1 && s.idle(), kSearchTimeoutMs);
    QCOMPARE(s.control<QLineEdit>(ctl::SearchFor)->text(), QString("xemacs.tar"));
    QVERIFY(s.control<QRadioButton>(ctl::Exact)->isChecked());
    QVERIFY(!s.control<QRadioButton>(ctl::Substring)->isChecked());
    QCOMPARE(texts(s.list(ctl::Files)), QStringList{"xemacs.tar"});

    // Ctrl+L: the caret goes to Search for, its text selected for typing over.
    s.list(ctl::Files)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::focusWidget(), s.control(ctl::SearchFor));
    QCOMPARE(s.control<QLineEdit>(ctl::SearchFor)->selectedText(), QString("xemacs.tar"));
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void ConvenienceTest::filterNarrowsTheListsWithoutARequest() {
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    QVERIFY(searched("emacs", s));
    QCOMPARE(texts(s.list(ctl::Directories)), (QStringList{"/pub/gnu", "/pub/my dir", "/pub/x11"}));
    const int before = requests_in(*server_);
    QLineEdit* filter = s.app.conveniences()->filterBox();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(filter));
    // Keys typed in a burst narrow the lists once, to the whole text, when
    // the event loop next turns.
    QSignalSpy applied(s.app.conveniences(), &Conveniences::filterApplied);
    QTest::keyClicks(filter, "x11");
    QCOMPARE(applied.count(), 0);
    QCOMPARE(s.list(ctl::Directories)->count(), 3);
    QTRY_COMPARE(applied.count(), 1);
    QCOMPARE(applied.at(0).at(0).toString(), QString("x11"));
    QCOMPARE(texts(s.list(ctl::Directories)), QStringList{"/pub/x11"});
    QCOMPARE(texts(s.list(ctl::Files)), QStringList{"xemacs.tar"});
    QCOMPARE(s.list(ctl::FileName)->textAt(0), std::string("FILE: xemacs.tar"));
    filter->clear();
    QTest::keyClicks(filter, "TAR.GZ");
    QTRY_COMPARE(applied.count(), 2);
    QCOMPARE(applied.at(1).at(0).toString(), QString("TAR.GZ"));
    QCOMPARE(texts(s.list(ctl::Directories)), QStringList{"/pub/gnu"});
    QCOMPARE(texts(s.list(ctl::Files)), QStringList{"emacs-19.34.tar.gz"});
    // A key at a time, with the event loop turning between keys, narrows
    // the lists at each key.
    QTest::keyClick(filter, Qt::Key_Backspace);
    QTRY_COMPARE(applied.count(), 3);
    QCOMPARE(texts(s.list(ctl::Files)), QStringList{"emacs-19.34.tar.gz"});
    filter->clear();
    QTRY_COMPARE(applied.count(), 4);
    QCOMPARE(texts(s.list(ctl::Directories)), (QStringList{"/pub/gnu", "/pub/my dir", "/pub/x11"}));
    QTest::qWait(100);
    QCOMPARE(applied.count(), 4);
    QCOMPARE(requests_in(*server_), before);  // all of it without asking the server

    // A new search starts unfiltered.
    QTest::keyClicks(filter, "x11");
    QVERIFY(searched("emacs", s));
    QCOMPARE(filter->text(), QString());
    QCOMPARE(s.list(ctl::Directories)->count(), 3);
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void ConvenienceTest::contextMenusOfferTheCommandsAndCopyUrl() {
    Session s(settings_for(server_->port()));
    ModalWatch boxes;
    QVERIFY(searched("emacs", s));
    Conveniences* c = s.app.conveniences();

    // A right click on the second directory chooses it, then offers its menu.
    QMenu* menu = right_click(s.list(ctl::Directories), 1);
    QVERIFY(menu != nullptr);
    QCOMPARE(s.list(ctl::Directories)->currentRow(), 1);
    QCOMPARE(texts(s.list(ctl::Files)), QStringList{"emacs 100%#caf\xc3\xa9.txt"});  // the form heard of it
    QCOMPARE(action_texts(menu), (QStringList{"&Expand", "Copy &Directory", "Copy &Host", "Copy &URL"}));
    // The commands are the menu bar's own, in whatever state they are.
    QVERIFY(menu->actions().contains(s.frame->command(command::Expand)));
    QAction* copy_url = menu->findChild<QAction*>("copyUrl");
    QVERIFY(copy_url != nullptr && copy_url->isEnabled());
    copy_url->trigger();
    menu->close();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("ftp://localhost/pub/my%20dir/"));

    menu = right_click(s.list(ctl::Files), 0);
    QVERIFY(menu != nullptr);
    QCOMPARE(action_texts(menu), (QStringList{"&Retrieve...", "&Download...", "&Expand", "Copy &File",
                                              "Copy &Directory", "Copy &Host", "Copy &URL"}));
    menu->findChild<QAction*>("copyUrl")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("ftp://localhost/pub/my%20dir/emacs%20100%25%23caf%C3%A9.txt"));
    // The menu bar's commands work from the menu as from the bar.
    QAction* copy_host = menu->actions().at(menu->actions().indexOf(s.frame->command(command::CopyHost)));
    QVERIFY(copy_host->isEnabled());
    copy_host->trigger();
    menu->close();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QString("localhost"));

    s.list(ctl::Directories)->setCurrentRow(0);
    QCOMPARE(c->urlOfSelection(ctl::Files), QString("ftp://localhost/pub/gnu/Emacs"));
    menu = right_click(s.list(ctl::Hosts), 0);
    QVERIFY(menu != nullptr);
    QCOMPARE(action_texts(menu), (QStringList{"Copy &Host", "Copy &URL"}));
    menu->findChild<QAction*>("copyUrl")->trigger();
    menu->close();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("ftp://localhost/"));
    QCOMPARE(boxes.texts, std::vector<std::string>{});
}

void ConvenienceTest::sizesAndDatesInTheUsersLocale() {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        Session s(settings_for(server_->port()));
        ModalWatch boxes;
        s.control<QRadioButton>(ctl::Exact)->click();
        QVERIFY(searched("emacs-19.34.tar.gz", s));
        // The detail lines keep the listing's own forms ...
        QCOMPARE(s.list(ctl::Size)->textAt(0), std::string("1234567"));
        QCOMPARE(s.list(ctl::Date)->textAt(0), std::string("15-Jun-1996 09:30:05"));
        // ... and say them in the user's language on a tooltip: here German,
        // in the local time of Kiritimati (UTC+14).
        QCOMPARE(s.list(ctl::Size)->toolTip(), QString("1,2 MiB (1.234.567 bytes)"));
        const QString date = s.list(ctl::Date)->toolTip();
        QVERIFY2(date.contains("15. Juni 1996") && date.contains("23:30:05"), qPrintable(date));
        QCOMPARE(date, QLocale().toString(QDateTime::fromSecsSinceEpoch(kJune1996).toLocalTime(), QLocale::LongFormat));
        QVERIFY(!s.list(ctl::ArchieDate)->toolTip().isEmpty());
    }
    QLocale::setDefault(saved);
    const struct {
        const char* text;
        const char* size;
    } sizes[] = {{"0", "0 bytes"}, {"1", "1 byte"}, {"1023", "1,023 bytes"}, {"1048576", "1.0 MiB (1,048,576 bytes)"},
                 {"", ""}, {"12x", ""}, {"-5", ""}};
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto& c : sizes) QCOMPARE(Conveniences::localeSize(c.text), QString(c.size));
    for (const char* bad : {"", "XX-XXX-XXXX", "31-Feb-1996 00:00:00", "15-XXX-1996 09:30:05", "15-Jun-1996 25:00:00",
                            "1?-Jun-1996 09:30:05"})
        QCOMPARE(Conveniences::localeDate(bad), QString());
    QLocale::setDefault(saved);
}

void ConvenienceTest::messageOfTheDayOnTheInformationLine() {
    {
        // No message: no line.
        Session s(settings_for(server_->port()));
        QVERIFY(searched("emacs", s));
        QVERIFY(!s.app.conveniences()->infoLine()->isVisible());
    }
    const std::string motd = "Welcome to the <b>museum</b> archive\nline two\r\nline three\nline four\n";
    ServerProcess talking({"--tree", "localhost=" + work_->file("tree"), "--motd", motd});
    Session s(settings_for(talking.port()));
    ModalWatch boxes;
    QVERIFY(searched("emacs", s));
    QLabel* line = s.app.conveniences()->infoLine();
    QTRY_VERIFY(line->isVisible());
    // Plain text, three lines at most; the whole message on its tooltip.
    QCOMPARE(line->textFormat(), Qt::PlainText);
    QCOMPARE(line->text(), QString::fromUtf8("Welcome to the <b>museum</b> archive\nline two\nline three \xe2\x80\xa6"));
    QVERIFY(line->toolTip().contains("line four"));
    QVERIFY(line->toolTip().contains("&lt;b&gt;museum&lt;/b&gt;"));
    // Not a modal box.
    QCOMPARE(boxes.texts, std::vector<std::string>{});
    QCOMPARE(s.caption(), QString("Vestigor Client"));
}

QTEST_MAIN(ConvenienceTest)
#include "convenience_test.moc"
