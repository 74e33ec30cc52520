// The About box (program name, version and release date, contact and
// front-end notes, the network stack's lines, the terms and credits) and the
// Further Info box it opens.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

constexpr int ABOUT_TEMPLATE = 100;
constexpr int FURTHER_INFO_TEMPLATE = 108;

namespace about_ctl {
constexpr int FurtherInfo = 148;  // button "Further Info"
constexpr int Terms = 146;        // the large list: terms of use and credits
constexpr int NetworkStack = 144; // the small list beside "System:"
}  // namespace about_ctl

constexpr const char* APPLICATION_VERSION = "1.0";
constexpr const char* APPLICATION_RELEASE_DATE = "13 December 2026";

// The terms of use and credits, one list entry per line.
const std::vector<const char*>& about_terms_lines();

// A text cut at its line feeds into one entry per line: an empty line
// between two line feeds is an empty entry, a final line feed adds none.
std::vector<std::string> split_at_line_feeds(const std::string& text);

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    // description and status: the network stack's two texts.
    CAboutDlg(const std::string& description, const std::string& status, QWidget* parent = nullptr);

    QListWidget* termsList() const { return terms_; }
    QListWidget* networkList() const { return network_; }
    QPushButton* furtherInfoButton() const { return further_; }

private:
    QListWidget* terms_ = nullptr;
    QListWidget* network_ = nullptr;
    QPushButton* further_ = nullptr;
};

class CFurtherInfoDlg : public QDialog {
    Q_OBJECT

public:
    explicit CFurtherInfoDlg(QWidget* parent = nullptr);
};
