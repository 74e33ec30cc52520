// What a desktop user expects beyond the form itself: recent searches
// offered in Search for, Esc / F5 / Ctrl+L, a filter box that narrows the
// result lists, context menus on the three lists with Copy URL, sizes and
// dates in the user's locale as tooltips of the detail lines, and the
// server's message of the day on an information line.
#pragma once

#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "search/query_window.h"

class CMainFrame;
class CVestigorView;
class QCompleter;
class QLabel;
class QLineEdit;
class QMenu;
class QStringListModel;
class QTimer;

class Conveniences : public QObject {
    Q_OBJECT

public:
    Conveniences(CMainFrame* frame, CVestigorView* view, std::string settingsPath);

    // The pieces, for the tests.
    QLineEdit* filterBox() const { return filter_; }
    QLabel* infoLine() const { return info_; }
    QStringList recentSearches() const;
    // The context menu of a result list (ctl::Hosts, Directories or Files)
    // for its selected entry; the caller owns it.
    QMenu* contextMenu(int listId);
    // The ftp:// address of the selected entry of a list; empty when none.
    QString urlOfSelection(int listId) const;

    // Locale forms of a detail line's text: a size in octets, a date as the
    // detail lines show it (UTC). Empty when the text is not of that form.
    static QString localeSize(const QString& text);
    static QString localeDate(const QString& text);

signals:
    // The form was given the Filter box's text (once for a burst of keys).
    void filterApplied(const QString& text);

private:
    void searchPressed();
    // Narrows the lists to the Filter box's text now.
    void applyFilter();
    void repeatLastSearch();
    void abortSearch();
    void focusSearchFor();
    void searchEnded(SearchOutcome outcome, const QString& motd);
    void afterHandler();
    void showMotd(const QString& text);
    void refreshDetailTips();

    CMainFrame* frame_;
    CVestigorView* view_;
    std::string settings_path_;
    QLineEdit* filter_ = nullptr;
    QTimer* filter_timer_ = nullptr;
    QLabel* info_icon_ = nullptr;
    QLabel* info_ = nullptr;
    QCompleter* completer_ = nullptr;
    QStringListModel* recent_ = nullptr;
    FormValues last_search_;
    bool have_last_search_ = false;
    // The search under way joins the recent searches once it is answered.
    std::string pending_search_;
    QString shown_motd_;
};
