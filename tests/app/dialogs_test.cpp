// The dialogs as a user works them, without a display: OK checks the fields
// in their order with the exact texts and puts the focus back on the field,
// User Preferences greys Exact first for Exact and keeps its values when IP
// Options is cancelled, and the About box lists the network stack's lines
// and the terms.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/about_dialog.h"
#include "app/download_setup.h"
#include "app/advanced_dialog.h"
#include "app/app.h"
#include "app/ip_options_dialog.h"
#include "app/prefs_dialog.h"
#include "search/controls.h"
#include "tests/app/modal_watch.h"

namespace {

// Both listed servers start with "archie.", but only "archie.two" begins with "ARCHIE.T" once case
// is ignored, so that is the server the dialog shows and later returns from values(), as
// theFirstFailingFieldIsReportedAlone checks at its end.
Settings loaded_settings() {
    Settings s;
    s.servers = {"archie.one", "archie.two"};
    s.server = "ARCHIE.T";  // the first entry that begins with it, case ignored
    return s;
}

// Maps a dialog's window title to a new dialog with fixed starting values, which the table rows
// then overwrite by typing; any title other than the first two yields User Preferences, loaded
// from loaded_settings().
std::unique_ptr<CheckedDialog> make_dialog(const QString& which) {
    if (which == "Advanced") return std::make_unique<CAdvancedDlg>(20, 20, 20);
    if (which == "IP Options") return std::make_unique<CIpOptionsDlg>(2050, 20);
    return std::make_unique<CUserPreferencesDlg>(loaded_settings());
}

// The value OK accepted in the field, through the dialog's own accessors.
int accepted_value(CheckedDialog* dialog, int field) {
    // Reads back the field's value through the typed accessors: in Advanced any field other than
    // the two hit counts means Max Match, in IP Options anything but Range means the local port,
    // and in User Preferences any other field returns the User ID's length, so the user id rows
    // compare a character count such as 98.
    if (auto* a = qobject_cast<CAdvancedDlg*>(dialog))
        return field == advanced_ctl::MaxHits ? a->maxHits()
               : field == advanced_ctl::MaxHitsPerMatch ? a->maxHitsPerMatch() : a->maxMatch();
    if (auto* ip = qobject_cast<CIpOptionsDlg*>(dialog)) return field == ip_ctl::Range ? ip->portRange() : ip->localPort();
    const Settings s = qobject_cast<CUserPreferencesDlg*>(dialog)->values();
    switch (field) {
        case prefs_ctl::MaxHits: return s.max_hits;
        case prefs_ctl::MaxHitsPerMatch: return s.max_hits_pm;
        case prefs_ctl::MaxMatches: return s.max_match;
        default: return static_cast<int>(s.user_id.size());
    }
}

// Replaces the field's text by typing, as a user does.
void type_into(QLineEdit* edit, const QString& text) {
    // Clears with Select All and a Backspace key press instead of setText, so the removal is a
    // user edit like the typing after it; with empty text only the clearing happens, which the
    // "empty" rows rely on.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Buttons are found by the "ctl" object names the dialogs give their controls; "ctl1" is OK here
// and "ctl2" is Cancel in the IP Options test.
void press_ok(QDialog* dialog) { QTest::mouseClick(dialog->findChild<QPushButton*>("ctl1"), Qt::LeftButton); }

}  // namespace

// QtTest runs each private slot in declaration order, feeding every slot that has a matching _data
// slot once per row that the _data slot adds.
class DialogTest : public QObject {
    Q_OBJECT

private slots:
    void okChecksEachFieldWithItsText_data();
    void okChecksEachFieldWithItsText();
    void theFirstFailingFieldIsReportedAlone();
    void exactGreysExactFirstAndKeepsItsTick();
    void ipOptionsCancelKeepsTheValues();
    void aStoredServerOutsideTheListIsKept();
    void networkTextsAreSplitAtLineFeeds_data();
    void networkTextsAreSplitAtLineFeeds();
    void aboutListsTheStackAndTheTerms();
    void valuesTheSettingsFileTakesPassOk();
    void downloadFolderMustBeAWritableFolder();
};

// The field column holds raw control numbers, and the same number names different fields in
// different dialogs: 102 is Max Hits per Match in Advanced and User Preferences but Range in IP
// Options. The value column is only read for rows whose message is empty.
void DialogTest::okChecksEachFieldWithItsText_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<int>("value");
    // Every field takes what the settings file's reader takes, and every
    // refusal names the field and its range.
    auto limit = [](const char* name) { return QString(name) + ": Please enter an integer between 0 and 32767."; };
    // Boundary rows: 32767 passes and 32768 fails, letters after digits or a minus sign fail, and
    // blanks around a number are accepted, " 1000 " giving 1000.
    QTest::newRow("Advanced hits 0") << "Advanced" << 149 << "0" << "" << 0;
    QTest::newRow("Advanced hits 32767") << "Advanced" << 149 << "32767" << "" << 32767;
    QTest::newRow("Advanced hits 32768") << "Advanced" << 149 << "32768" << limit("Max Hits") << 0;
    QTest::newRow("Advanced hits 40000") << "Advanced" << 149 << "40000" << limit("Max Hits") << 0;
    QTest::newRow("Advanced per match 12abc") << "Advanced" << 102 << "12abc" << limit("Max Hits per Match") << 0;
    QTest::newRow("Advanced per match -1") << "Advanced" << 102 << "-1" << limit("Max Hits per Match") << 0;
    QTest::newRow("Advanced matches empty") << "Advanced" << 103 << "" << limit("Max Match") << 0;
    QTest::newRow("Advanced matches 99999") << "Advanced" << 103 << "99999" << limit("Max Match") << 0;
    QTest::newRow("Advanced matches 1000 with blanks") << "Advanced" << 103 << " 1000 " << "" << 1000;
    QTest::newRow("Preferences matches 600") << "User Preferences" << 151 << "600" << "" << 600;
    QTest::newRow("Preferences matches 32768")
        << "User Preferences" << 151 << "32768" << limit("Max Matches") << 0;
    QTest::newRow("Preferences hits 32767") << "User Preferences" << 149 << "32767" << "" << 32767;
    QTest::newRow("Preferences per match abc")
        << "User Preferences" << 102 << "abc" << limit("Max Hits per Match") << 0;
    // The User ID limit is on length: 99 characters bring the message, 98 pass, and accepted_value
    // reports the 98 through its default branch.
    QTest::newRow("Preferences user id 99") << "User Preferences" << 141 << QString(99, 'u')
                                            << "User ID: Please enter no more than 98 characters." << 0;
    QTest::newRow("Preferences user id 98") << "User Preferences" << 141 << QString(98, 'u') << "" << 98;
    // Range takes a signed 16-bit value and the port an unsigned one, so -1 fails for the port;
    // 1023 passes, so no port below 1024 is refused here.
    const QString range = "Range: Please enter an integer between -32768 and 32767.";
    const QString port = "ARDP Port no: Please enter an integer between 0 and 65535.";
    QTest::newRow("IP range 0") << "IP Options" << 102 << "0" << "" << 0;
    QTest::newRow("IP range 40000") << "IP Options" << 102 << "40000" << range << 0;
    QTest::newRow("IP range empty") << "IP Options" << 102 << "" << range << 0;
    QTest::newRow("IP range 30") << "IP Options" << 102 << "30" << "" << 30;
    QTest::newRow("IP port 99999") << "IP Options" << 151 << "99999" << port << 0;
    QTest::newRow("IP port -1") << "IP Options" << 151 << "-1" << port << 0;
    QTest::newRow("IP port 1023") << "IP Options" << 151 << "1023" << "" << 1023;
    QTest::newRow("IP port 65535") << "IP Options" << 151 << "65535" << "" << 65535;
}

// Each row types into one field of a fresh dialog and presses OK. Acceptance must bring no box, a
// hidden accepted dialog and the typed value; refusal must bring exactly one critical box with the
// row's text, leave the dialog open and give the focus back to the field with its whole text
// selected, ready to type over.
void DialogTest::okChecksEachFieldWithItsText() {
    QFETCH(QString, dialog);
    QFETCH(int, field);
    QFETCH(QString, input);
    QFETCH(QString, message);
    QFETCH(int, value);
    // The watch exists before the dialog so it records the box that OK raises.
    ModalWatch watch;
    std::unique_ptr<CheckedDialog> d = make_dialog(dialog);
    QCOMPARE(d->windowTitle(), dialog);
    d->show();
    // Waiting until the window is active makes setFocus and the simulated keys reach the field.
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    QLineEdit* edit = d->field(field);
    QVERIFY(edit != nullptr);
    type_into(edit, input);
    QCOMPARE(edit->text(), input);  // nothing refused or changed while typing
    press_ok(d.get());
    if (message.isEmpty()) {
        QCOMPARE(watch.texts, std::vector<std::string>{});
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(!d->isVisible());
        QCOMPARE(accepted_value(d.get(), field), value);
        return;
    }
    QCOMPARE(watch.texts, std::vector<std::string>{message.toStdString()});
    QCOMPARE(watch.icons.front(), QMessageBox::Critical);
    QVERIFY(d->isVisible());
    QCOMPARE(d->focusWidget(), edit);
    QCOMPARE(edit->selectedText(), input);
    QCOMPARE(edit->text(), input);
}

// Three fields are wrong at once, typed in the order Max Matches, Max Hits, User ID, yet each OK
// reports only the first failing field in the dialog's own order: User ID, then Max Hits, then Max
// Matches. Each step fixes the reported field so the next OK moves on to the next one.
void DialogTest::theFirstFailingFieldIsReportedAlone() {
    ModalWatch watch;
    CUserPreferencesDlg d(loaded_settings());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    type_into(d.field(prefs_ctl::MaxMatches), "40000");
    type_into(d.field(prefs_ctl::MaxHits), "x");
    type_into(d.field(prefs_ctl::UserId), QString(120, 'u'));
    const struct {
        int field;
        const char* message;
        const char* fix;
    } steps[] = {
        {prefs_ctl::UserId, "User ID: Please enter no more than 98 characters.", "someone"},
        {prefs_ctl::MaxHits, "Max Hits: Please enter an integer between 0 and 32767.", "300"},
        {prefs_ctl::MaxMatches, "Max Matches: Please enter an integer between 0 and 32767.", "7"},
    };
    for (const auto& step : steps) {
        // Emptied before each press so the comparison sees only the box of this press.
        watch.texts.clear();
        press_ok(&d);
        QCOMPARE(watch.texts, std::vector<std::string>{step.message});
        QCOMPARE(d.focusWidget(), d.field(step.field));
        type_into(d.field(step.field), step.fix);
    }
    watch.texts.clear();
    press_ok(&d);
    QCOMPARE(watch.texts, std::vector<std::string>{});
    QCOMPARE(d.result(), int(QDialog::Accepted));
    const Settings s = d.values();
    QCOMPARE(s.user_id, std::string("someone"));
    QCOMPARE(s.max_hits, 300);
    // Max Hits per Match was never typed into, so it keeps the loaded value of 20.
    QCOMPARE(s.max_hits_pm, 20);
    QCOMPARE(s.max_match, 7);
    QCOMPARE(s.server, std::string("archie.two"));
}

// With Exact loaded, Exact first is greyed but keeps its tick; picking another type enables it
// again with the tick intact, and the final OK stores both the new type and the unticked box.
void DialogTest::exactGreysExactFirstAndKeepsItsTick() {
    Settings loaded = loaded_settings();
    loaded.search_type = SEARCH_EXACT;
    loaded.exact_first = 1;
    CUserPreferencesDlg d(loaded);
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(d.typeButton(SEARCH_EXACT)->isChecked());
    QVERIFY(!d.exactFirst()->isEnabled());
    QVERIFY(d.exactFirst()->isChecked());
    // On its round mark: a radio button answers clicks on its mark and label.
    QRadioButton* regex = d.typeButton(SEARCH_REGEX);
    // The click lands six pixels from the left edge, on the round mark itself rather than on the
    // button's centre.
    QTest::mouseClick(regex, Qt::LeftButton, {}, QPoint(6, regex->height() / 2));
    QVERIFY(regex->isChecked());
    QVERIFY(d.exactFirst()->isEnabled());
    QVERIFY(d.exactFirst()->isChecked());
    // The dialog's own keys: Alt+T unticks, Alt+X greys, Alt+C enables again.
    QTest::keyClick(&d, Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(!d.exactFirst()->isChecked());
    QTest::keyClick(&d, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(d.typeButton(SEARCH_EXACT)->isChecked());
    QVERIFY(!d.exactFirst()->isEnabled());
    QTest::keyClick(&d, Qt::Key_T, Qt::AltModifier);
    // A greyed check box ignores its Alt key, so no change will come for QTRY to wait on; a fixed
    // wait gives the key time to act before checking that the box is still unticked.
    QTest::qWait(150);
    QVERIFY(!d.exactFirst()->isChecked());
    QTest::keyClick(&d, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(d.typeButton(SEARCH_SUBSTRING_CASE)->isChecked());
    QVERIFY(d.exactFirst()->isEnabled());
    QVERIFY(!d.typeButton(SEARCH_EXACT)->isChecked());
    press_ok(&d);
    QCOMPARE(d.values().search_type, SEARCH_SUBSTRING_CASE);
    QCOMPARE(d.values().exact_first, 0);
}

// IP Options runs modally from User Preferences, so the clicks inside it are queued with
// watch.next and run once that dialog is up. A cancelled edit must leave the loaded 2050 and 20
// untouched, and the second run's check that Range still reads "20" shows the cancelled "5" did
// not carry over.
void DialogTest::ipOptionsCancelKeepsTheValues() {
    ModalWatch watch;
    Settings loaded = loaded_settings();
    loaded.non_privp = 2050;
    loaded.num_privp = 20;
    CUserPreferencesDlg d(loaded);
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    auto edit_ip = [&](const QString& range, const QString& port, bool ok) {
        // The range and port texts are captured by copy because the handler runs later, inside the
        // modal loop of IP Options.
        watch.next([=, &watch](QDialog* ip) {
            QCOMPARE(ip->windowTitle(), QString("IP Options"));
            auto* options = qobject_cast<CIpOptionsDlg*>(ip);
            QCOMPARE(options->field(ip_ctl::Range)->text(), QString("20"));
            type_into(options->field(ip_ctl::Range), range);
            type_into(options->field(ip_ctl::Port), port);
            if (ok) {
                press_ok(ip);
                return;
            }
            // A refused port keeps IP Options open; then Cancel.
            type_into(options->field(ip_ctl::Port), "65536");
            press_ok(ip);
            QCOMPARE(watch.texts.back(), std::string("ARDP Port no: Please enter an integer between 0 and 65535."));
            QVERIFY(ip->isVisible());
            QTest::mouseClick(ip->findChild<QPushButton*>("ctl2"), Qt::LeftButton);
        });
        QTest::mouseClick(d.ipOptionsButton(), Qt::LeftButton);
        // Waits until the queued handler has run and IP Options has closed before reading the
        // values.
        QTRY_VERIFY(watch.idle());
    };
    edit_ip("5", "3000", false);
    QCOMPARE(d.values().non_privp, 2050);
    QCOMPARE(d.values().num_privp, 20);
    QVERIFY(d.isVisible());
    // Accepted: the two values go back into User Preferences.
    edit_ip("5", "3000", true);
    press_ok(&d);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.values().non_privp, 3000);
    QCOMPARE(d.values().num_privp, 5);
    QCOMPARE(watch.unexpected, std::vector<std::string>{});
}

// A stored server that is not in the list selects no row and adds none, yet shows as the box's
// text and comes back from values() unchanged; picking a row or typing a host(port) of the user's
// own replaces it.
void DialogTest::aStoredServerOutsideTheListIsKept() {
    Settings loaded = loaded_settings();
    loaded.server = "archie.elsewhere";
    CUserPreferencesDlg d(loaded);
    QCOMPARE(d.serverList()->currentIndex(), -1);
    QCOMPARE(d.serverList()->count(), 2);
    QCOMPARE(d.values().server, std::string("archie.elsewhere"));
    QCOMPARE(d.serverList()->currentText(), QString("archie.elsewhere"));
    d.serverList()->setCurrentIndex(0);
    QCOMPARE(d.values().server, std::string("archie.one"));
    // Typed: a server of the user's own.
    d.serverList()->setEditText("127.0.0.1(1600)");
    QCOMPARE(d.values().server, std::string("127.0.0.1(1600)"));
}

// Only line feeds split: a final feed adds no empty last line, an empty line between two others is
// kept, "\n" alone gives one empty line, an empty text gives none, and a carriage return stays at
// the end of its line.
void DialogTest::networkTextsAreSplitAtLineFeeds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("two lines and a final feed") << "Qt 6.4\nGNU C library 2.36\n" << QStringList{"Qt 6.4", "GNU C library 2.36"};
    QTest::newRow("no final feed") << "one\ntwo" << QStringList{"one", "two"};
    QTest::newRow("empty line between") << "a\n\nb\n" << QStringList{"a", "", "b"};
    QTest::newRow("only a feed") << "\n" << QStringList{""};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("carriage return kept") << "a\r\nb" << QStringList{"a\r", "b"};
}

void DialogTest::networkTextsAreSplitAtLineFeeds() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QStringList got;
    for (const std::string& line : split_at_line_feeds(text.toStdString())) got << QString::fromStdString(line);
    QCOMPARE(got, lines);
}

// The expected network list is built from the running system in four lines: the Qt version, the
// GNU C library version, the kernel's name and release, then the machine type. The terms list must
// match about_terms_lines() entry for entry.
void DialogTest::aboutListsTheStackAndTheTerms() {
    ModalWatch watch;
    const NetworkStackInfo info = network_stack_info();
    utsname kernel{};
    QCOMPARE(uname(&kernel), 0);
    CAboutDlg about(info.description, info.status);
    QCOMPARE(about.windowTitle(), QString("About VESTIGOR"));
    QStringList stack;
    for (int i = 0; i < about.networkList()->count(); ++i) stack << about.networkList()->item(i)->text();
    QCOMPARE(stack, (QStringList{QString("Qt ") + qVersion(), QString("GNU C library ") + gnu_get_libc_version(),
                                 QString("%1 %2").arg(kernel.sysname, kernel.release), kernel.machine}));
    QCOMPARE(about.networkList()->objectName(), QString("ctl144"));
    QCOMPARE(about.termsList()->objectName(), QString("ctl146"));
    QCOMPARE(about.termsList()->count(), static_cast<int>(about_terms_lines().size()));
    QVERIFY(about.termsList()->count() >= 10);
    QCOMPARE(about.termsList()->item(0)->text(), QString(about_terms_lines().front()));

    about.show();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    bool seen = false;
    // The check is kept in a flag and verified after the box has closed; the handler then accepts
    // the box so About stays open for its own OK.
    watch.next([&](QDialog* info_box) {
        seen = info_box->windowTitle() == "VESTIGOR" && info_box->findChildren<QLabel*>().size() == 4;
        info_box->accept();
    });
    QTest::mouseClick(about.furtherInfoButton(), Qt::LeftButton);
    QTRY_VERIFY(watch.idle());
    QVERIFY(seen);
    QVERIFY(about.isVisible());
    press_ok(&about);
    QVERIFY(!about.isVisible());
}

// With the largest values the settings file takes, both dialogs still let
// the user press OK (to change only the search type, say).
void DialogTest::valuesTheSettingsFileTakesPassOk() {
    // Each value sits at the edge of what the settings file takes, the local port at 65535 and the
    // range at -1 inside the signed range, and OK must accept them all unchanged; Advanced also
    // takes a Max Match of 0.
    ModalWatch watch;
    Settings loaded = loaded_settings();
    loaded.max_hits = loaded.max_hits_pm = loaded.max_match = 32767;
    loaded.non_privp = 65535;
    loaded.num_privp = -1;
    CUserPreferencesDlg prefs(loaded);
    prefs.show();
    QVERIFY(QTest::qWaitForWindowActive(&prefs));
    prefs.typeButton(SEARCH_REGEX)->click();
    press_ok(&prefs);
    QCOMPARE(prefs.result(), int(QDialog::Accepted));
    QCOMPARE(prefs.values().search_type, SEARCH_REGEX);
    QCOMPARE(prefs.values().max_hits, 32767);
    QCOMPARE(prefs.values().non_privp, 65535);
    CAdvancedDlg advanced(32767, 32767, 0);
    advanced.show();
    QVERIFY(QTest::qWaitForWindowActive(&advanced));
    press_ok(&advanced);
    QCOMPARE(advanced.result(), int(QDialog::Accepted));
    QCOMPARE(advanced.maxMatch(), 0);
    QCOMPARE(watch.texts, std::vector<std::string>{});
}

// OK in Download Setup checks the folder: a missing one is created when the
// user agrees, a file or a refused creation keeps the dialog open.
void DialogTest::downloadFolderMustBeAWritableFolder() {
    // The cases run in order on one temporary folder: No leaves "new/downloads" missing, Yes
    // creates it, parent folder included, and the third case then finds it and asks nothing. A
    // plain file is refused without a question, and an empty folder is accepted without any box.
    QTemporaryDir dir;
    QFile file(dir.filePath("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString missing = dir.filePath("new/downloads");
    struct Case {
        QString folder;
        QMessageBox::StandardButton answer;
        std::vector<std::string> texts;
        bool accepted;
    } cases[] = {
        {missing, QMessageBox::No, {"The download folder " + missing.toStdString() + " does not exist.\nCreate it?"},
         false},
        {missing, QMessageBox::Yes, {"The download folder " + missing.toStdString() + " does not exist.\nCreate it?"},
         true},
        {missing, QMessageBox::Yes, {}, true},  // there now
        {dir.filePath("plain"), QMessageBox::Yes,
         {dir.filePath("plain").toStdString() + " is not a folder: please choose the download folder."}, false},
        {"", QMessageBox::Yes, {}, true},  // the desktop's download folder
    };
    for (const Case& c : cases) {
        // A fresh watch per case starts with no recorded texts; the answer is set before accept()
        // because the question is asked inside accept().
        ModalWatch watch;
        watch.answer = c.answer;
        DownloadSettings values;
        values.folder = c.folder.toStdString();
        DownloadSetupDialog d(values, QDir::homePath());
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // Calling accept() directly runs the dialog's folder check just as OK would; a refusal
        // leaves the dialog shown and not accepted.
        d.accept();
        QCOMPARE(watch.texts, c.texts);
        QCOMPARE(d.result() == QDialog::Accepted, c.accepted);
        QCOMPARE(d.isVisible(), !c.accepted);
        if (c.answer == QMessageBox::Yes && c.folder == missing) QVERIFY(QDir(missing).exists());
    }
}

// The moc output is included because the Q_OBJECT test class is declared in this source file.
QTEST_MAIN(DialogTest)
#include "dialogs_test.moc"
