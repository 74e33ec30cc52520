// Hostile text in the desktop program's widgets: an Archie server's error
// text, a host or path from a result, an FTP server's reply and names in
// FTP Setup are shown as the text they are, never as markup (a link the
// desktop opens when clicked, a large heading), without a display.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/download_command.h"
#include "app/download_setup.h"
#include "app/downloads_panel.h"
#include "app/ftp_dialogs.h"
#include "download/download.h"
#include "search/controls.h"
#include "client/settings.h"
#include "tests/app/app_session.h"
#include "tests/app/modal_watch.h"
#include "tests/support/canned_server.h"
#include "tests/support/ftp_server.h"
#include "tests/support/tempdir.h"

namespace {

// Upper bound for every QTRY wait here: each check polls until it holds or 15 seconds pass, so a
// slow server only fails the test and never hangs it.
constexpr int kWaitMs = 15000;
// A link and a heading in one string; if a widget read it as rich text, the characters would turn
// into markup and the literal comparisons below would fail.
const std::string kMarkup = "<a href=\"https://evil.example/fix\">Your index is damaged - click here</a><h2>Call now</h2>";

// True as soon as any text in texts holds part as a substring, so a message may wrap the string in
// other words; false for an empty vector.
bool contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

class PlainTextTest : public QObject {
    Q_OBJECT

private slots:
    void anArchieServersErrorIsPlainText();
    void aHostFromAResultIsPlainText();
    void aDownloadRowShowsNamesAndRepliesAsPlainText();
    void ftpSetupShowsWhatThePlaceholdersBecome();
    void theDownloadFolderLabelHasAMnemonic();
    void anExposedPasswordIsWarnedAboutAtStart();
};

void PlainTextTest::anArchieServersErrorIsPlainText() {
    // The canned server answers every request with a NOT-FOUND failure whose text is the markup,
    // so the error box must carry it verbatim.
    CannedServer server([](const std::string&, int) { return "FAILURE NOT-FOUND " + kMarkup + "\n"; });
    ModalWatch boxes;
    Session s(settings_for_server(server.host_spec()));
    s.type(ctl::SearchFor, "emacs");
    QTest::mouseClick(s.control(ctl::Search), Qt::LeftButton);
    // Waits for the session to be idle as well as for a box, so the search has ended before the
    // text is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.empty() && s.idle(), kWaitMs);
    // On failure the first box's text is printed, which shows how the markup was changed.
    QVERIFY2(contains(boxes.shown, kMarkup), boxes.shown.front().c_str());
}

void PlainTextTest::aHostFromAResultIsPlainText() {
    ModalWatch boxes;
    Session s(settings_for(1));
    const std::string host = "<h1>evil</h1>";
    // DownloadFile refuses a host that is not a host name and returns false without fetching; the
    // box text below quotes the host exactly as given.
    QVERIFY(!s.app.downloads()->DownloadFile(host, "/pub", "f.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown.empty(), kWaitMs);
    QCOMPARE(boxes.shown.front(), "The host \"" + host + "\" is not a host name; nothing was fetched.");
}

void PlainTextTest::aDownloadRowShowsNamesAndRepliesAsPlainText() {
    TempDir tree, target;
    QVERIFY(QDir().mkpath(QString::fromStdString(tree.file("pub"))));
    // The file name itself begins with a heading tag, so the row's name label, its tooltip and its
    // status line are all exposed to it.
    const std::string name = "<h1>big.txt";
    tree.write("pub/" + name, "x");
    // The FTP server refuses RETR and replies with the markup, which then reaches the row's
    // status.
    FtpServer ftp(tree.path(), {"--refuse-retr", kMarkup});
    ModalWatch boxes;
    Session s(settings_for(1));
    DOWNLOAD_REQUEST r;
    r.host = "127.0.0.1";
    r.port = ftp.port();
    r.path = "/pub/" + name;
    r.folder = target.path();
    DownloadsPanel* panel = s.app.downloads()->panel();
    QVERIFY(panel->start(r));
    DownloadRow* row = panel->row(0);
    QVERIFY(row != nullptr);
    const auto* label = row->findChild<QLabel*>("name");
    // The expected text is computed with the label's own font and width (less 4) and middle
    // elision, so the check does not depend on the font or the size the test runs with.
    QCOMPARE(rendered_text(label), label->fontMetrics().elidedText(QString::fromStdString(name), Qt::ElideMiddle,
                                                                    label->width() - 4));
    QCOMPARE(rendered_tip(label->toolTip()), QString::fromStdString("127.0.0.1:/pub/" + name));
    // The refused retrieve ends the transfer, so the status is read only once the row has stopped
    // running.
    QTRY_VERIFY_WITH_TIMEOUT(!row->running(), kWaitMs);
    // The status is the host, a colon, the code 550 and the server's reply text as sent.
    QCOMPARE(rendered_text(row->findChild<QLabel*>("status")), QString::fromStdString("127.0.0.1: 550 " + kMarkup));
}

void PlainTextTest::ftpSetupShowsWhatThePlaceholdersBecome() {
    FtpSettings settings;
    settings.command = "curl --netrc-file %n ftp://%h:%P%d/%f";
    settings.user_name = "jo";
    settings.password = "s3cret";
    settings.password_hosts = "ftp.x.org";
    FtpValues selected;
    // The number in parentheses is split off as the port: the placeholders show host name
    // ftp.x.org and port 2121.
    selected.host = "ftp.x.org(2121)";
    selected.directory = "/pub/<h1>big</h1>";
    selected.file = "a b.txt";
    CFtpSetupDialog dialog(settings, nullptr, selected);
    // The password is shown as "(hidden)" and %n is described rather than expanded, since its file
    // exists only once the command starts.
    QCOMPARE(rendered_text(dialog.placeholders()),
             QString("%h  host name: ftp.x.org\n"
                     "%P  port: 2121\n"
                     "%d  directory: /pub/<h1>big</h1>\n"
                     "%f  file name: a b.txt\n"
                     "%u  user name: jo\n"
                     "%p  password: (hidden)\n"
                     "%n  private file with host, user name and password (netrc form): (written when the command "
                     "starts, mode 0600)"));
    QCOMPARE(rendered_text(dialog.preview()),
             QString("Command line: curl --netrc-file %n "
                     "ftp://'ftp.x.org':'2121''/pub/%3Ch1%3Ebig%3C/h1%3E'/'a%20b.txt'"));
    QVERIFY(!rendered_text(dialog.preview()).contains("s3cret"));
    // The line follows the edits.
    dialog.field(ftpdlg::Command)->setText("get %f");
    // Outside the URL the same file name is only quoted, so the space stays a space.
    QCOMPARE(rendered_text(dialog.preview()), QString("Command line: get 'a b.txt'"));
    dialog.field(ftpdlg::PasswordHosts)->setText("ftp.x.org other.example");
    // values() reads the edited field, so the new host list is what the dialog hands back.
    QCOMPARE(dialog.values().password_hosts, std::string("ftp.x.org other.example"));

    // Without selected values the placeholders say no entry is selected and the preview asks for a
    // file instead of showing a line.
    CFtpSetupDialog nothing(settings, nullptr);
    QVERIFY(rendered_text(nothing.placeholders()).contains("%h  host name: (no entry selected)"));
    QCOMPARE(rendered_text(nothing.preview()), QString("Select a file to see its command line."));
}

void PlainTextTest::theDownloadFolderLabelHasAMnemonic() {
    DownloadSetupDialog dialog(DownloadSettings{}, "/home/someone/Downloads", nullptr);
    const QLabel* folder = nullptr;
    // The label is matched by its exact text, '&' included, so a label whose '&' was dropped or
    // doubled is not found.
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == "Download &folder") folder = l;
    QVERIFY(folder != nullptr);
    // With a buddy the '&' marks the letter of Alt+F; without one Qt shows it.
    QVERIFY(qobject_cast<QLineEdit*>(folder->buddy()) != nullptr);
}

void PlainTextTest::anExposedPasswordIsWarnedAboutAtStart() {
    TempDir config;
    const std::string path = config.file("vestigor.ini");
    // The settings file holds a password and is made readable by everyone, which the start must
    // warn about.
    config.write("vestigor.ini", settings_for(1, "[FTP]\nFtpPassword=s3cret\n"));
    QCOMPARE(chmod(path.c_str(), 0644), 0);
    ModalWatch boxes;
    {
        // The first program lives in this scope so that it is closed and destroyed before the file
        // is written again.
        CVestigorApp app;
        QVERIFY(app.InitInstance(path));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.empty(), kWaitMs);
        // Exactly one box is shown, and its text is the one settings_password_exposure gives for
        // this path.
        QCOMPARE(boxes.texts, std::vector<std::string>{settings_password_exposure(path)});
        // The warning names the command that makes the file private, with the full path.
        QVERIFY(boxes.texts.front().find("chmod 600 " + path) != std::string::npos);
        app.frame()->close();
    }
    // Once: saving any setting makes the file private, and the next start
    // is quiet.
    QVERIFY(settings_write_int(path, "Default", "MaxHits", 20));
    struct stat st {};
    QCOMPARE(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: read and write for the owner alone.
    QCOMPARE(st.st_mode & 0777, 0600u);
    CVestigorApp again;
    QVERIFY(again.InitInstance(path));
    // The second start gets 200 ms to show a box; the count must still be the one from the first
    // start.
    QTest::qWait(200);
    QCOMPARE(boxes.texts.size(), size_t{1});
    again.frame()->close();
}

QTEST_MAIN(PlainTextTest)
#include "plain_text_test.moc"
