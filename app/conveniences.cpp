/*
 * Adds conveniences around the query form: a message-of-the-day line and a filter box above the
 * lists, recent-search completion in Search For, and keyboard shortcuts. It also adds context
 * menus with Copy URL and locale tooltips for sizes and dates. The constructor inserts the new row
 * into the view's layout and connects to the view's signals. searchPressed records a started
 * search, and searchEnded commits it to the recent list and updates the message line only when the
 * search was answered. afterHandler refreshes the filter's enabled state and the detail tooltips
 * after each form handler, and form changes go through view_->dispatch.
 */
#include "app/conveniences.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStringListModel>
#include <QStyle>
#include <QTimer>

#include "app/app.h"
#include "app/mainframe.h"
#include "app/view.h"
#include "search/controls.h"
#include "client/ftp_url.h"
#include "search/query_form.h"
#include "search/recent_searches.h"
#include "client/links.h"
#include "client/settings.h"

namespace {

// What the information line shows of a long message of the day; the tooltip
// holds the rest (up to its own bound).
constexpr int kMotdLinesShown = 3;
// Each shown line is cut to 300 characters plus an ellipsis. The tooltip holds at most the first
// 4000 characters of the raw text.
constexpr int kMotdLineChars = 300;
constexpr int kMotdTipChars = 4000;

// The abbreviations are in calendar order, so index m is month m + 1 in localeDate.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QStringList to_list(const std::vector<std::string>& items) {
    QStringList out;
    for (const std::string& s : items) out << QString::fromStdString(s);
    return out;
}

}  // namespace

Conveniences::Conveniences(CMainFrame* frame, CVestigorView* view, std::string settingsPath)
    : QObject(frame), frame_(frame), view_(view), settings_path_(std::move(settingsPath)) {
    // The information line and the filter box share a row above the lists.
    info_icon_ = new QLabel(view_);
    // The icon uses the style's small-icon size, so it matches the text line's scale on any theme.
    const int icon_size = view_->style()->pixelMetric(QStyle::PM_SmallIconSize);
    info_icon_->setPixmap(view_->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(icon_size));
    info_icon_->setAlignment(Qt::AlignTop);
    info_ = new QLabel(view_);
    info_->setObjectName("motdLine");
    info_->setAccessibleName("Message of the day");
    plain_label(info_);  // the server's text is never markup
    info_->setWordWrap(true);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info_icon_->hide();
    info_->hide();
    filter_ = new QLineEdit(view_);
    filter_->setObjectName("filter");
    filter_->setPlaceholderText("Narrow the lists (Ctrl+F)");
    filter_->setClearButtonEnabled(true);
    filter_->setMaxLength(static_cast<int>(ResultFilter::kMaxText));
    auto* filter_label = new QLabel("Filter", view_);
    filter_label->setBuddy(filter_);
    auto* row = new QHBoxLayout;
    row->addWidget(info_icon_);
    row->addWidget(info_, 100);
    row->addStretch(1);
    row->addWidget(filter_label);
    row->addWidget(filter_);
    filter_->setFixedWidth(filter_->fontMetrics().horizontalAdvance(filter_->placeholderText()) + 40);
    // The row goes in at index 2 of the view's top-level layout, but only when that layout is a
    // box layout. Otherwise the row is created but placed nowhere.
    if (auto* form = qobject_cast<QBoxLayout*>(view_->layout())) form->insertLayout(2, row);

    // Keys typed faster than the lists refill are taken together: each
    // change (re)starts a timer that fires at the next turn of the event
    // loop, and the form narrows the lists once, to the text then in the box.
    filter_timer_ = new QTimer(this);
    // The timer is single-shot with interval 0. Restarting it on every textChanged collapses a
    // burst of changes delivered before the event loop turns into one applyFilter call.
    filter_timer_->setSingleShot(true);
    filter_timer_->setInterval(0);
    connect(filter_timer_, &QTimer::timeout, this, &Conveniences::applyFilter);
    connect(filter_, &QLineEdit::textChanged, filter_timer_, qOverload<>(&QTimer::start));

    // Recent searches, offered as the user types.
    recent_ = new QStringListModel(to_list(recent_searches_load(settings_path_)), this);
    // The completer works over the recent-searches model loaded from the settings file.
    // searchEnded replaces that model's list after each answered search.
    completer_ = new QCompleter(recent_, this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    // Matches anywhere in an entry, ignoring case. For example, typing "iso" offers both
    // "linux-iso" and "ISO-tools".
    completer_->setFilterMode(Qt::MatchContains);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    auto* search_for = qobject_cast<QLineEdit*>(view_->control(ctl::SearchFor));
    if (search_for != nullptr) search_for->setCompleter(completer_);

    // Connected after the form's own handlers: by now a search has started,
    // or has been refused.
    if (auto* search = qobject_cast<QPushButton*>(view_->control(ctl::Search)))
        connect(search, &QPushButton::clicked, this, &Conveniences::searchPressed);
    connect(view_, &CVestigorView::searchKeyPressed, this, &Conveniences::searchPressed);

    // The shortcuts belong to the frame, so under Qt's default window context they fire whichever
    // of its widgets has focus.
    auto shortcut = [this](const QKeySequence& key, void (Conveniences::*slot)()) {
        auto* s = new QShortcut(key, frame_);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::Key_Escape), &Conveniences::abortSearch);
    shortcut(QKeySequence(Qt::Key_F5), &Conveniences::repeatLastSearch);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_L), &Conveniences::focusSearchFor);
    auto* to_filter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), frame_);
    connect(to_filter, &QShortcut::activated, this, [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });

    // Context menus: a right click chooses the entry under the pointer (the
    // form hears of it as of any choice), then offers what applies to it.
    for (int id : {ctl::Hosts, ctl::Directories, ctl::Files}) {
        SortedList* list = view_->list(id);
        if (list == nullptr) continue;
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this, list, id](const QPoint& at) {
            // A right click on an entry makes it current if it is not already. A click on empty
            // space keeps the current row, and with no current row no menu opens.
            const int row = list->indexAt(at).isValid() ? list->indexAt(at).row() : -1;
            if (row >= 0 && row != list->currentRow()) list->setCurrentRow(row);
            if (list->currentRow() < 0) return;
            QMenu* menu = contextMenu(id);
            // Each menu is built fresh and deleted when it closes, so its Copy URL action holds
            // the URL of the selection at that moment.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list->viewport()->mapToGlobal(at));
        });
    }

    connect(view_, &CVestigorView::formHandled, this, &Conveniences::afterHandler);
    connect(view_, &CVestigorView::searchEnded, this, &Conveniences::searchEnded);
}

QStringList Conveniences::recentSearches() const { return recent_->stringList(); }

// --- Searches ---------------------------------------------------------------------

void Conveniences::searchPressed() {
    const VestigorQuery& form = view_->form();
    // last_search_ and pending_search_ change only for a search that actually started.
    // pending_search_ waits for searchEnded to learn whether the search was answered.
    if (!form.Resolving() && !form.Pending()) return;  // refused, or nothing started
    last_search_ = view_->ReadControls();
    have_last_search_ = true;
    pending_search_ = last_search_.searchFor;
    // A filter narrows the lists it was typed for, not the next result.
    filter_->clear();
    // Clearing a non-empty box starts the zero-delay timer. Applying at once here sends the
    // emptied filter now instead of at the next loop turn.
    if (filter_timer_->isActive()) applyFilter();
}

void Conveniences::applyFilter() {
    // Stopping the timer prevents a second, redundant application after a direct call from
    // searchPressed.
    filter_timer_->stop();
    const QString text = filter_->text();
    const std::string words = text.toStdString();
    // The words are copied into the closure, and SetFilter runs inside the view's dispatch rather
    // than directly here.
    view_->dispatch([this, words] { view_->form().SetFilter(words); });
    emit filterApplied(text);
}

void Conveniences::repeatLastSearch() {
    auto* search = qobject_cast<QPushButton*>(view_->control(ctl::Search));
    // F5 does nothing while Search is missing or disabled, just as a click would.
    if (search == nullptr || !search->isEnabled()) return;
    auto* search_for = qobject_cast<QLineEdit*>(view_->control(ctl::SearchFor));
    if (!have_last_search_) {
        // This run has searched nothing yet: the most recent search of an
        // earlier run, with the form as it is.
        if (recent_->rowCount() == 0 || search_for == nullptr) return;
        // The front of the recent list is taken as the most recent search. Only Search For is set,
        // and every other control keeps its current value.
        search_for->setText(recent_->stringList().front());
        search->click();
        return;
    }
    const FormValues& v = last_search_;
    if (search_for != nullptr) search_for->setText(QString::fromStdString(v.searchFor));
    if (auto* domain = qobject_cast<QLineEdit*>(view_->control(ctl::Domain))) domain->setText(QString::fromStdString(v.domain));
    if (auto* path = qobject_cast<QLineEdit*>(view_->control(ctl::Path))) path->setText(QString::fromStdString(v.path));
    if (auto* server = qobject_cast<QComboBox*>(view_->control(ctl::Server))) {
        // The server list is searched for an exact, case-sensitive match. A server not found in
        // the list is put back as edit text.
        const int at = server->findText(QString::fromStdString(v.server), Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (at >= 0) server->setCurrentIndex(at);
        else server->setEditText(QString::fromStdString(v.server));  // a server typed for that search
    }
    // Exactly one of the four search-type buttons is checked: the one whose index equals the saved
    // searchType. Exact First is disabled when the type is SEARCH_EXACT.
    for (int i = 0; i < 4; ++i) view_->SetChecked(SEARCH_TYPE_BUTTONS[i], i == v.searchType);
    view_->SetChecked(ctl::ExactFirst, v.exactFirst != 0);
    view_->EnableControl(ctl::ExactFirst, v.searchType != SEARCH_EXACT);
    // The click runs the same handlers as a user's click, including searchPressed, which records
    // this search once more.
    search->click();
}

void Conveniences::abortSearch() {
    auto* abort = qobject_cast<QPushButton*>(view_->control(ctl::Abort));
    // Abort is clicked only when it exists and is enabled, so Esc is harmless when no search can
    // be aborted.
    if (abort != nullptr && abort->isEnabled()) abort->click();
}

void Conveniences::focusSearchFor() {
    view_->dispatch([this] { view_->form().OnFocusControl(ctl::SearchFor); });
}

// --- The end of a search: recent searches, message of the day -------------------

void Conveniences::searchEnded(SearchOutcome outcome, const QString& motd) {
    // A search that failed or was aborted is not kept among the recent ones,
    // nor does it change the message of the day shown.
    if (outcome == SearchOutcome::Answered) {
        // An empty pending text adds nothing. The list recent_searches_add returns replaces the
        // model's entire list.
        if (!pending_search_.empty())
            recent_->setStringList(to_list(recent_searches_add(settings_path_, pending_search_)));
        // An unchanged message is not set again, so the line is not re-laid out.
        if (motd != shown_motd_) {
            shown_motd_ = motd;
            showMotd(motd);
        }
    }
    // The pending text is cleared on every outcome, so a later end without a new press cannot add
    // it again.
    pending_search_.clear();
}

// --- After each handler: the filter's state, detail tooltips ------------------------

void Conveniences::afterHandler() {
    // The filter works on the lists: usable when they are.
    if (QWidget* hosts = view_->control(ctl::Hosts)) filter_->setEnabled(hosts->isEnabled());
    refreshDetailTips();
}

void Conveniences::showMotd(const QString& text) {
    QStringList lines = text.split('\n');
    for (QString& line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > kMotdLineChars) line = line.left(kMotdLineChars) + QChar(0x2026);
    }
    while (!lines.isEmpty() && lines.front().trimmed().isEmpty()) lines.removeFirst();
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
    // A message that is empty or only blank lines hides both the line and its icon and clears the
    // tooltip.
    if (lines.isEmpty()) {
        info_->clear();
        info_->setToolTip({});
        info_->hide();
        info_icon_->hide();
        return;
    }
    // A five-line message shows its first three lines, the third ending in " …". The tooltip still
    // carries the raw text up to kMotdTipChars.
    const bool cut = lines.size() > kMotdLinesShown;
    if (cut) {
        lines = lines.mid(0, kMotdLinesShown);
        lines.back() += QString(" ") + QChar(0x2026);
    }
    info_->setText(lines.join('\n'));
    info_->setToolTip(plain_tip(text.left(kMotdTipChars)));
    info_->show();
    info_icon_->show();
}

void Conveniences::refreshDetailTips() {
    const struct {
        int id;
        QString (*form)(const QString&);
    } lines[] = {{ctl::Size, &Conveniences::localeSize},
                 {ctl::Date, &Conveniences::localeDate},
                 {ctl::ArchieDate, &Conveniences::localeDate}};
    for (const auto& line : lines) {
        SortedList* l = view_->list(line.id);
        if (l == nullptr) continue;
        // Only the first entry's text is formatted. The list and its first item get the same
        // tooltip, and an empty list clears it.
        const QString tip = l->count() > 0 ? line.form(QString::fromStdString(l->textAt(0))) : QString();
        l->setToolTip(tip);
        if (l->count() > 0) l->item(0)->setToolTip(tip);
    }
}

QString Conveniences::localeSize(const QString& text) {
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    // A non-number or a negative size gives no tooltip.
    if (!ok || n < 0) return {};
    const QLocale locale;
    const QString exact = locale.toString(n) + (n == 1 ? " byte" : " bytes");
    // For example, 1536 gives "1.5 KiB (1,536 bytes)" in an English locale, and a size under 1024
    // shows only the exact count.
    if (n < 1024) return exact;
    return locale.formattedDataSize(n, 1, QLocale::DataSizeIecFormat) + " (" + exact + ")";
}

QString Conveniences::localeDate(const QString& text) {
    // "DD-Mon-YYYY HH:MM:SS", in UTC.
    if (text.size() != 20 || text[2] != '-' || text[6] != '-' || text[11] != ' ') return {};
    // Any text not exactly 20 characters long with '-', '-' and ' ' at positions 2, 6 and 11 has
    // already returned empty. month stays 0 when no abbreviation matches, and the check below
    // rejects it.
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (text.mid(3, 3) == kMonths[m]) month = m + 1;
    bool ok[5] = {};
    const int day = text.mid(0, 2).toInt(&ok[0]);
    const int year = text.mid(7, 4).toInt(&ok[1]);
    const QTime time = QTime::fromString(text.mid(12, 8), "HH:mm:ss");
    const QDate date(year, month, day);
    if (month == 0 || !ok[0] || !ok[1] || !date.isValid() || !time.isValid()) return {};
    // The date is read as UTC, converted to the local time zone, and shown in the locale's long
    // format.
    const QDateTime utc(date, time, Qt::UTC);
    return QLocale().toString(utc.toLocalTime(), QLocale::LongFormat);
}

// --- Context menus and Copy URL ------------------------------------------------------

QString Conveniences::urlOfSelection(int listId) const {
    // A host gives an address rooted at "/", and a directory needs both a host and a directory.
    // For files, the selected link's host and path are used, with the third argument taken from
    // IsDirectoryLink. Anything else gives an empty URL.
    const FormValues v = view_->ReadControls();
    std::string url;
    if (listId == ctl::Hosts) {
        if (!v.selectedHost.empty()) url = ftp_url(v.selectedHost, "/", true);
    } else if (listId == ctl::Directories) {
        if (!v.selectedHost.empty() && !v.selectedDirectory.empty())
            url = ftp_url(v.selectedHost, v.selectedDirectory, true);
    } else if (listId == ctl::Files) {
        if (const VLINK* link = view_->ListSelectedLink(ctl::Files))
            url = ftp_url(HostOfLink(link), PathOfLink(link), IsDirectoryLink(link));
    }
    // Each byte of the URL is read as one Latin-1 character.
    return QString::fromLatin1(url.data(), static_cast<qsizetype>(url.size()));
}

QMenu* Conveniences::contextMenu(int listId) {
    auto* menu = new QMenu(view_);
    // Commands the frame does not return are skipped, so a menu can lack some of its entries.
    auto add = [&](int commandId) {
        if (QAction* action = frame_->command(commandId)) menu->addAction(action);
    };
    if (listId == ctl::Files) {
        add(command::Retrieve);
        add(command::Download);
        add(command::Expand);
        menu->addSeparator();
        add(command::CopyFile);
        add(command::CopyDirectory);
        add(command::CopyHost);
    } else if (listId == ctl::Directories) {
        add(command::Expand);
        menu->addSeparator();
        add(command::CopyDirectory);
        add(command::CopyHost);
    } else {
        add(command::CopyHost);
    }
    const QString url = urlOfSelection(listId);
    QAction* copy_url = menu->addAction("Copy &URL");
    copy_url->setObjectName("copyUrl");
    copy_url->setStatusTip("Copies the ftp:// address of the entry to the Clipboard");
    // Copy URL always appears but is disabled when no URL can be built for the selection.
    copy_url->setEnabled(!url.isEmpty());
    connect(copy_url, &QAction::triggered, this, [this, url] { view_->SetClipboardText(url.toStdString()); });
    return menu;
}
