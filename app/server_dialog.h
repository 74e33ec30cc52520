// Options > Servers: the entries of the server list (section "Archies" of
// the settings file). Add, Edit and Remove write the file at once; Test
// sends a tiny search to the chosen server and reports the time the answer
// took, or why none came.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <string>
#include <vector>

#include "client/settings.h"

class QLabel;
class QListWidget;
class QProcess;
class QPushButton;
class QTemporaryDir;

class ServerDialog : public QDialog {
    Q_OBJECT

public:
    ServerDialog(std::string settingsPath, QWidget* parent = nullptr);
    ~ServerDialog() override;

    QListWidget* list() const { return list_; }
    QLabel* result() const { return result_; }
    QPushButton* testButton() const { return test_; }

    // What the entry editor refuses, or empty: an entry is a host name or a
    // host(port), optionally followed by a blank and a comment.
    static std::string refusal(const std::string& entry);

    // The actions, also for the tests (Add and Edit ask with a text box).
    bool addEntry(const std::string& value);
    bool editEntry(int row, const std::string& value);
    bool removeEntry(int row);
    // Starts the test of the entry at row; the result line tells the outcome.
    void testEntry(int row);
    bool testing() const { return process_ != nullptr; }

    // The program that runs the test search (vestigor-search beside this
    // program, else the one on the search path).
    static QString testProgram();

signals:
    // A test has ended; the result line holds what it found.
    void tested();

private:
    void reload(int select);
    void askAndAdd();
    void askAndEdit();
    void testEnded();
    void stopTest();
    bool written(bool ok);

    std::string settings_path_;
    std::vector<ServerEntry> entries_;
    QListWidget* list_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* test_ = nullptr;
    QProcess* process_ = nullptr;
    QTemporaryDir* test_dir_ = nullptr;
    QString tested_server_;
    QElapsedTimer clock_;
};
