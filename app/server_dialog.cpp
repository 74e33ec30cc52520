/*
 * Shows the server entries of the settings file in a list and writes every Add, Edit and Remove
 * straight to the file, then rereads the list with reload. Test runs the vestigor-search program
 * as a child process in a temporary directory with its own settings file, times it, and reads its
 * exit code and error output when it ends. While a test runs, process_ is set, Edit and Remove are
 * greyed and the Test button reads Stop; testEnded and stopTest both clear process_ and the
 * temporary directory and restore the buttons.
 */
#include "app/server_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/app.h"
#include "client/search_setup.h"

namespace {

// Exit codes of the test program: answered with matches, answered without.
constexpr int kAnswered = 0;
constexpr int kAnsweredNoMatches = 1;
// The tiny search: one hit at most.
constexpr const char* kTestString = "vestigor";
constexpr const char* kEntryHelp =
    "Server: a host name or address, or host(port), optionally followed by a blank and * comment";

}  // namespace

ServerDialog::ServerDialog(std::string settingsPath, QWidget* parent)
    : QDialog(parent), settings_path_(std::move(settingsPath)) {
    setWindowTitle("Archie Servers");
    setObjectName("serverDialog");
    list_ = new QListWidget(this);
    list_->setObjectName("servers");
    list_->setMinimumWidth(360);
    auto* add = new QPushButton("&Add...", this);
    edit_ = new QPushButton("&Edit...", this);
    remove_ = new QPushButton("&Remove", this);
    test_ = new QPushButton("&Test", this);
    add->setObjectName("add");
    edit_->setObjectName("edit");
    remove_->setObjectName("remove");
    test_->setObjectName("test");
    // Turning off auto-default keeps Return from pressing these buttons when they have the focus.
    for (QPushButton* b : {add, edit_, remove_, test_}) b->setAutoDefault(false);
    result_ = new QLabel("Test sends a search for one hit to the chosen server.", this);
    result_->setObjectName("testResult");
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* note = new QLabel("Changes are written to " + QString::fromStdString(settings_path_) + " at once.", this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, edit_, remove_, test_}) buttons->addWidget(b);
    buttons->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(list_, 1);
    row->addLayout(buttons);
    auto* close = new QDialogButtonBox(this);
    close->addButton("Close", QDialogButtonBox::RejectRole)->setObjectName("ctl2");
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(result_);
    layout->addWidget(note);
    layout->addWidget(close);

    connect(add, &QPushButton::clicked, this, &ServerDialog::askAndAdd);
    connect(edit_, &QPushButton::clicked, this, &ServerDialog::askAndEdit);
    connect(list_, &QListWidget::itemDoubleClicked, this, &ServerDialog::askAndEdit);
    connect(remove_, &QPushButton::clicked, this, [this] { removeEntry(list_->currentRow()); });
    // While a test runs this button reads Stop and ends it; otherwise it tests the chosen row.
    connect(test_, &QPushButton::clicked, this, [this] {
        if (testing()) stopTest();
        else testEntry(list_->currentRow());
    });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int r) {
        // Edit and Remove need a chosen row and no running test; Test stays enabled during a test
        // so that it can stop it.
        for (QPushButton* b : {edit_, remove_}) b->setEnabled(r >= 0 && !testing());
        test_->setEnabled(r >= 0 || testing());
    });
    reload(0);
}

ServerDialog::~ServerDialog() { stopTest(); }

// Checks in order: the server part cut from the entry must exist and not begin with '(', the whole
// entry must fit SETTINGS_FORM_TEXT_MAX, and the port must be valid; the first failing check's
// message is returned.
std::string ServerDialog::refusal(const std::string& entry) {
    const std::string server = cut_server_name(entry);
    if (server.empty() || server.front() == '(')
        return "Server: please enter a host name or address, or host(port).";
    if (entry.size() > SETTINGS_FORM_TEXT_MAX)
        return "Server: please enter no more than " + std::to_string(SETTINGS_FORM_TEXT_MAX) + " characters.";
    if (!server_port_valid(server)) return "Server: the port in (port) must be a number from 1 to 65535.";
    return {};
}

void ServerDialog::reload(int select) {
    entries_ = settings_server_entries(settings_path_);
    list_->clear();
    for (const ServerEntry& e : entries_) {
        auto* item = new QListWidgetItem(QString::fromStdString(e.value), list_);
        item->setToolTip(QString::fromStdString(e.key + "=" + e.value));
    }
    // The selection is clamped to the list, so removing the last row selects the new last one; for
    // example select 5 on three entries gives row 2, and an empty list selects nothing.
    list_->setCurrentRow(entries_.empty() ? -1 : std::clamp(select, 0, static_cast<int>(entries_.size()) - 1));
    const bool chosen = list_->currentRow() >= 0;
    edit_->setEnabled(chosen && !testing());
    remove_->setEnabled(chosen && !testing());
    test_->setEnabled(chosen || testing());
}

// Passes ok through and shows a message only on failure, so callers can test and report in one
// step.
bool ServerDialog::written(bool ok) {
    if (!ok) show_message(this, "The server list could not be written to " + QString::fromStdString(settings_path_) + ".");
    return ok;
}

bool ServerDialog::addEntry(const std::string& value) {
    if (const std::string why = refusal(value); !why.empty()) {
        show_message(this, QString::fromStdString(why));
        return false;
    }
    // An empty result from settings_add_server counts as a failed write.
    if (!written(!settings_add_server(settings_path_, value).empty())) return false;
    // Selects the last row of the reread list.
    reload(static_cast<int>(settings_server_entries(settings_path_).size()) - 1);
    return true;
}

bool ServerDialog::editEntry(int row, const std::string& value) {
    if (row < 0 || row >= static_cast<int>(entries_.size())) return false;
    if (const std::string why = refusal(value); !why.empty()) {
        show_message(this, QString::fromStdString(why));
        return false;
    }
    // Entries are changed by their key in the file, not by their position, so the key of the shown
    // row is passed.
    if (!written(settings_set_server(settings_path_, entries_[static_cast<size_t>(row)].key, value))) return false;
    reload(row);
    return true;
}

bool ServerDialog::removeEntry(int row) {
    // Removing is refused while a test runs.
    if (row < 0 || row >= static_cast<int>(entries_.size()) || testing()) return false;
    if (!written(settings_remove_server(settings_path_, entries_[static_cast<size_t>(row)].key))) return false;
    reload(row);
    return true;
}

void ServerDialog::askAndAdd() {
    bool ok = false;
    const QString text = QInputDialog::getText(this, "Add Server", kEntryHelp, QLineEdit::Normal, {}, &ok);
    // Surrounding blanks are trimmed before the entry is checked and written; Cancel changes
    // nothing.
    if (ok) addEntry(text.trimmed().toStdString());
}

void ServerDialog::askAndEdit() {
    const int row = list_->currentRow();
    if (row < 0 || testing()) return;
    bool ok = false;
    const QString text = QInputDialog::getText(this, "Edit Server", kEntryHelp, QLineEdit::Normal,
                                               list_->item(row)->text(), &ok);
    if (ok) editEntry(row, text.trimmed().toStdString());
}

QString ServerDialog::testProgram() {
    // A program beside this executable wins over one on the search path; an empty string means
    // neither was found.
    const QString beside = QCoreApplication::applicationDirPath() + "/vestigor-search";
    if (QFileInfo(beside).isExecutable()) return beside;
    return QStandardPaths::findExecutable("vestigor-search");
}

void ServerDialog::testEntry(int row) {
    if (row < 0 || row >= static_cast<int>(entries_.size()) || testing()) return;
    // The server part that cut_server_name takes from the entry is what the test program receives.
    tested_server_ = QString::fromStdString(cut_server_name(entries_[static_cast<size_t>(row)].value));
    const QString program = testProgram();
    if (program.isEmpty()) {
        result_->setText("The test needs the program vestigor-search, which is neither beside this program nor on "
                         "the search path.");
        emit tested();
        return;
    }
    // The test search runs with settings of its own: any free local port,
    // so that it never meets this program's.
    test_dir_ = new QTemporaryDir;
    QFile ini(test_dir_->filePath("vestigor.ini"));
    // Writes a small settings file into the temporary directory; if it cannot be opened the test
    // still runs.
    if (ini.open(QIODevice::WriteOnly)) ini.write("[Default]\nNumPrivp=0\n");
    ini.close();
    process_ = new QProcess(this);
    process_->setWorkingDirectory(test_dir_->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With XDG_CONFIG_HOME pointing at the temporary directory, the child looks for its
    // configuration there rather than in the user's.
    env.insert("XDG_CONFIG_HOME", test_dir_->path());
    process_->setProcessEnvironment(env);
    connect(process_, &QProcess::finished, this, &ServerDialog::testEnded);
    // A failed start emits no finished signal, so the test is ended here; testEnded's null check
    // keeps a second call from doing anything.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) testEnded();
    });
    result_->setText("Testing " + tested_server_ + "...");
    test_->setText("&Stop");
    edit_->setEnabled(false);
    remove_->setEnabled(false);
    // The clock starts just before the process does, so the reported time includes the program's
    // start-up.
    clock_.start();
    process_->start(program, {"--server", tested_server_, "--max-hits", "1", kTestString});
}

void ServerDialog::testEnded() {
    // A call after the test has already ended, or after stopTest, finds process_ null and does
    // nothing.
    if (process_ == nullptr) return;
    const qint64 ms = clock_.elapsed();
    QProcess* p = process_;
    // process_ is cleared first, so testing() is false by the time reload and the tested signal
    // run.
    process_ = nullptr;
    const bool started = p->error() != QProcess::FailedToStart;
    // A crash gives code -1, which matches neither answered code and so is reported as no answer.
    const int code = started && p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    QString why = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
    // deleteLater, because this may be running inside one of p's own signals.
    p->deleteLater();
    delete test_dir_;
    test_dir_ = nullptr;
    if (!started) result_->setText("The test program " + testProgram() + " could not be started.");
    else if (code == kAnswered || code == kAnsweredNoMatches)
        result_->setText(tested_server_ + " answered in " + QString::number(ms) + " ms.");
    else {
        // The last lines say why; the progress line before them is gone.
        const QStringList lines = why.split('\n', Qt::SkipEmptyParts);
        // Keeps at most the last three non-empty lines of the error output; with five lines,
        // lines.mid(2) gives lines three to five.
        why = lines.isEmpty() ? QString("no answer") : lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join('\n');
        // The program's name prefix is stripped from each line kept.
        why.replace("vestigor-search: ", "");
        result_->setText(tested_server_ + " did not answer (" + QString::number(ms) + " ms):\n" + why);
    }
    test_->setText("&Test");
    // reload enables Edit, Remove and Test again for the chosen row now that no test runs.
    reload(list_->currentRow());
    emit tested();
}

void ServerDialog::stopTest() {
    if (process_ == nullptr) return;
    // Disconnecting first keeps the finished signal caused by kill from reaching testEnded, so
    // only this path reports the stop.
    process_->disconnect(this);
    process_->kill();
    // Waits up to three seconds for the killed process before deleting it.
    process_->waitForFinished(3000);
    delete process_;
    process_ = nullptr;
    delete test_dir_;
    test_dir_ = nullptr;
    test_->setText("&Test");
    result_->setText("Test stopped.");
    reload(list_->currentRow());
}
