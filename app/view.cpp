/*
 * Builds the query form's widgets, records each under its control id, and carries out the window
 * calls the VestigorQuery form makes to read and change them. Every user event reaches the form
 * through dispatch, which runs one handler at a time: one that arrives while another runs, or
 * while PumpOneMessage is handling events, is queued and run once the running count falls to zero.
 * After each outermost handler the command states are refreshed. Dialogs go through runModal, and
 * resolver answers are taken and handed to the form through dispatch. Selections set for the form
 * are made with the list's signals blocked.
 */
#include "app/view.h"

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QIcon>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/advanced_dialog.h"
#include "app/app.h"
#include "app/mainframe.h"
#include "app/prefs_dialog.h"
#include "app/pump.h"
#include "app/resolver.h"
#include "app/server_dialog.h"
#include "search/command_rules.h"
#include "search/controls.h"
#include "search/query_form.h"
#include "client/links.h"
#include "client/settings.h"

namespace {


// Height of a label line above a list.
int buddy_label_height(const QWidget* w) { return w->fontMetrics().height() + 6; }

// Looks up a control's label in CONTROL_LABELS; an id without one gets an empty label.
const char* label_of(int id) {
    for (const ControlLabel& c : CONTROL_LABELS)
        if (c.id == id) return c.label;
    return "";
}


}  // namespace

// --- CVestigorView ----------------------------------------------------------

CVestigorView::CVestigorView(CMainFrame* frame, const std::string& settingsPath, QWidget* parent)
    : QWidget(parent), frame_(frame), settings_path_(settingsPath), resolver_(new HostResolver(this)) {
    // buildForm runs first, so the controls are in place when VestigorQuery is made with this
    // view, and the connections are made only after form_ exists.
    buildForm();
    form_ = std::make_unique<VestigorQuery>(*this, settingsPath);
    connectForm();
    connectResultCommands();
}

CVestigorView::~CVestigorView() {
    // The timers owned through timers_ are deleted one by one, and the form is destroyed here
    // while the widgets it works on still exist.
    for (auto& [id, t] : timers_) delete t.timer;
    timers_.clear();
    delete notifier_;
    notifier_ = nullptr;
    form_.reset();
}

QWidget* CVestigorView::control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

SortedList* CVestigorView::list(int id) const { return qobject_cast<SortedList*>(control(id)); }

void CVestigorView::buildForm() {
    auto remember = [this](int id, QWidget* w) {
        // Each control's object name is ctl followed by its id, and controls_ maps the id to the
        // widget for control() and the QueryWindow calls.
        w->setObjectName(QString("ctl%1").arg(id));
        controls_[id] = w;
        return w;
    };
    auto buddy_label = [this](int id, QWidget* buddy) {
        auto* label = new FormLabel(label_of(id), this);
        label->setBuddy(buddy);
        // A mnemonic press goes to the form's OnFocusControl through dispatch, so it waits like
        // any other event while a handler runs.
        connect(label, &FormLabel::mnemonicPressed, this, [this, id] {
            dispatch([this, id] { form_->OnFocusControl(id); });
        });
        return label;
    };

    search_for_ = new FormEdit(this);
    server_ = new QComboBox(this);
    // A host or host(port) may be typed; it joins the list when a search
    // with it is answered.
    server_->setEditable(true);
    // NoInsert keeps a typed server out of the list; in this view only SetServerList adds items.
    server_->setInsertPolicy(QComboBox::NoInsert);
    server_->lineEdit()->setPlaceholderText("host or host(port)");
    // Each edit allows one character more than its field's maximum, so an overlong value shows in
    // the text instead of being cut off at the maximum.
    server_->lineEdit()->setMaxLength(static_cast<int>(SERVER_MAX) + 1);
    server_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    server_->setMinimumContentsLength(16);
    domain_ = new FormEdit(this);
    path_ = new FormEdit(this);
    search_ = new QPushButton(label_of(ctl::Search), this);
    search_->setDefault(true);
    abort_ = new QPushButton(label_of(ctl::Abort), this);
    advanced_ = new QPushButton(label_of(ctl::Advanced), this);
    for (int i = 0; i < 4; ++i) {
        types_[i] = new QRadioButton(label_of(SEARCH_TYPE_BUTTONS[i]), this);
        // The form may show no search type at all, which exclusive buttons cannot.
        types_[i]->setAutoExclusive(false);
        remember(SEARCH_TYPE_BUTTONS[i], types_[i]);
    }
    exact_first_ = new QCheckBox(label_of(ctl::ExactFirst), this);
    hosts_ = new SortedList(true, this);
    directories_ = new SortedList(true, this);
    files_ = new SortedList(true, this);
    // Marks no taller than the text, so every row has the same height.
    const int mark = files_->fontMetrics().height();
    files_->setIconSize(QSize(mark, mark));
    remember(ctl::SearchFor, search_for_);
    remember(ctl::Server, server_);
    remember(ctl::Domain, domain_);
    remember(ctl::Path, path_);
    remember(ctl::Search, search_);
    remember(ctl::Abort, abort_);
    remember(ctl::Advanced, advanced_);
    remember(ctl::ExactFirst, exact_first_);
    remember(ctl::Hosts, hosts_);
    remember(ctl::Directories, directories_);
    remember(ctl::Files, files_);
    search_for_->setMaxLength(static_cast<int>(SEARCH_FOR_MAX) + 1);
    domain_->setMaxLength(static_cast<int>(DOMAIN_MAX) + 1);
    path_->setMaxLength(static_cast<int>(PATH_MAX_CHARS) + 1);

    auto* top = new QGridLayout;
    top->addWidget(buddy_label(ctl::SearchFor, search_for_), 0, 0);
    top->addWidget(search_for_, 0, 1, 1, 3);
    top->addWidget(buddy_label(ctl::Server, server_), 1, 0);
    auto* server_row = new QHBoxLayout;
    server_row->addWidget(server_, 1);
    auto* servers = new QToolButton(this);
    servers->setObjectName("editServers");
    servers->setText("Servers...");
    servers->setToolTip("Add, edit, remove and test the servers of the list");
    // The Servers button goes through runModal, like the menu command, so the dialog waits if a
    // handler is running.
    connect(servers, &QToolButton::clicked, this, [this] { runModal([this] { OnServers(); }); });
    server_row->addWidget(servers);
    top->addLayout(server_row, 1, 1, 1, 3);
    top->addWidget(buddy_label(ctl::Domain, domain_), 2, 0);
    top->addWidget(domain_, 2, 1);
    top->addWidget(buddy_label(ctl::Path, path_), 2, 2);
    top->addWidget(path_, 2, 3);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(3, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(search_);
    buttons->addWidget(abort_);
    buttons->addWidget(advanced_);
    buttons->addStretch(1);

    auto* head = new QHBoxLayout;
    head->addLayout(top, 1);
    head->addLayout(buttons);

    auto* types = new QHBoxLayout;
    for (QRadioButton* r : types_) types->addWidget(r);
    types->addSpacing(12);
    types->addWidget(exact_first_);
    types->addStretch(1);

    // The three lists side by side, each with its label, with splitters
    // between them whose sizes the settings file keeps.
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("listSplitter");
    splitter_->setChildrenCollapsible(false);
    const int list_ids[3] = {ctl::Hosts, ctl::Directories, ctl::Files};
    for (int id : list_ids) {
        auto* pane = new QWidget(splitter_);
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        QWidget* l = control(id);
        column->addWidget(buddy_label(id, l));
        column->addWidget(l, 1);
        splitter_->addWidget(pane);
    }
    // However much room the downloads panel takes, the lists keep a few rows.
    constexpr int kListRowsKept = 6;
    // Height for six rows of the host list's font plus the label line and the list's frame; with a
    // 14-pixel font that is 6 * 16 + 20 + 2 * frame width.
    splitter_->setMinimumHeight(kListRowsKept * (hosts_->fontMetrics().height() + 2) +
                                buddy_label_height(this) + 2 * hosts_->frameWidth());
    const std::vector<int> stored = settings_list_sizes(settings_path_);
    // Stored sizes are used only when the settings file has them; otherwise the three panes share
    // the width equally.
    splitter_->setSizes(stored.empty() ? QList<int>{1, 1, 1} : QList<int>{stored[0], stored[1], stored[2]});

    // The detail lines: one-line lists with their labels.
    auto* details = new QGridLayout;
    const int detail_ids[7] = {ctl::FileName, ctl::Size,        ctl::Mode,      ctl::Date,
                               ctl::ArchieDate, ctl::HostAddress, ctl::ReportedBy};
    for (int i = 0; i < 7; ++i) {
        auto* line = new SortedList(false, this);
        line->makeOneLine();
        // Only the file name line takes the focus; Tab skips the other detail lines.
        line->setFocusPolicy(detail_ids[i] == ctl::FileName ? Qt::StrongFocus : Qt::NoFocus);
        remember(detail_ids[i], line);
    }
    details->addWidget(new QLabel(label_of(ctl::FileName), this), 0, 0);
    details->addWidget(control(ctl::FileName), 0, 1, 1, 5);
    // Size, Mode and Date on one row; Archie Date and Host Address below.
    details->addWidget(new QLabel(label_of(ctl::Size), this), 1, 0);
    details->addWidget(control(ctl::Size), 1, 1);
    details->addWidget(new QLabel(label_of(ctl::Mode), this), 1, 2);
    details->addWidget(control(ctl::Mode), 1, 3);
    details->addWidget(new QLabel(label_of(ctl::Date), this), 1, 4);
    details->addWidget(control(ctl::Date), 1, 5);
    details->addWidget(new QLabel(label_of(ctl::ArchieDate), this), 2, 0);
    details->addWidget(control(ctl::ArchieDate), 2, 1, 1, 3);
    details->addWidget(new QLabel(label_of(ctl::HostAddress), this), 2, 4);
    details->addWidget(control(ctl::HostAddress), 2, 5);
    // The server that reported the entry, after a search of several servers.
    details->addWidget(new QLabel(label_of(ctl::ReportedBy), this), 3, 0);
    details->addWidget(control(ctl::ReportedBy), 3, 1, 1, 5);
    details->setColumnStretch(1, 2);
    details->setColumnStretch(3, 2);
    details->setColumnStretch(5, 3);

    auto* form = new QVBoxLayout(this);
    form->addLayout(head);
    form->addLayout(types);
    form->addWidget(splitter_, 1);
    form->addLayout(details);
}

// Busy while a dispatched handler runs or while the pump is handling events during a reply read.
bool CVestigorView::busy() const { return running_ > 0 || pump_active(); }

void CVestigorView::dispatch(std::function<void()> handler) {
    // Handlers that arrive while busy wait in deferred_ in the order they came.
    if (busy()) {
        deferred_.push_back(std::move(handler));
        return;
    }
    ++running_;
    handler();
    --running_;
    // Draining happens only when running_ is zero; each deferred handler runs with running_
    // raised, so anything it dispatches is queued behind it and taken in the same loop.
    while (running_ == 0 && !deferred_.empty()) {
        std::function<void()> next = std::move(deferred_.front());
        deferred_.pop_front();
        ++running_;
        next();
        --running_;
    }
    // Every selection, result and state change comes through here: the
    // commands follow it before the user can press another key.
    if (running_ == 0) handled();
}

// Runs a dialog handler at once without raising running_, so events during the dialog's own event
// loop still dispatch normally; when busy it is queued like any other handler.
void CVestigorView::runModal(std::function<void()> handler) {
    if (busy()) {
        dispatch(std::move(handler));
        return;
    }
    handler();
    handled();
}

void CVestigorView::handled() {
    if (form_) {
        // The form's command state is cached in commands_, which the frame's command rule set in
        // connectForm reads.
        commands_ = form_->CommandState();
        frame_->updateCommands();
    }
    emit formHandled();
}

// --- Wiring the widgets to the form ----------------------------------------------

void CVestigorView::connectForm() {
    auto run = [this](void (VestigorQuery::*handler)()) {
        // Wraps a form member so that its signal goes through dispatch; the member is called on
        // form_ when the handler runs, not when the lambda is made.
        return [this, handler] { dispatch([this, handler] { (form_.get()->*handler)(); }); };
    };
    connect(search_, &QPushButton::clicked, this, run(&VestigorQuery::OnSearch));
    for (FormEdit* edit : {search_for_, domain_, path_})
        connect(edit, &FormEdit::enterPressed, this, [this] {
            // Return acts like the default button: only while it is enabled.
            if (!search_->isEnabled()) return;
            dispatch([this] { form_->OnSearch(); });
            // searchKeyPressed is emitted even when the search itself was queued.
            emit searchKeyPressed();
        });
    connect(abort_, &QPushButton::clicked, this, run(&VestigorQuery::OnAbort));
    connect(advanced_, &QPushButton::clicked, this, [this] { runModal([this] { form_->OnAdvanced(); }); });
    // The menu's enabled states come from commands_, the snapshot taken after the last outermost
    // handler.
    frame_->setCommandRule([this](int id) { return command_enabled(id, commands_); });
    frame_->setHandler(command::UserPreferences, [this] { runModal([this] { form_->OnUserPreferences(); }); });
    frame_->setHandler(command::Servers, [this] { runModal([this] { OnServers(); }); });
    for (int i = 0; i < 4; ++i) {
        const int id = SEARCH_TYPE_BUTTONS[i];
        // clicked, not toggled, so only user clicks reach the form; setChecked from WriteControls
        // emits no clicked.
        connect(types_[i], &QRadioButton::clicked, this, [this, id] {
            dispatch([this, id] { form_->OnChooseSearchType(id); });
        });
    }
    // The check box toggles itself; the form reads it from the control.
    connect(hosts_, &QListWidget::currentRowChanged, this, run(&VestigorQuery::OnHostsSelChange));
    connect(directories_, &QListWidget::currentRowChanged, this, run(&VestigorQuery::OnDirectoriesSelChange));
    connect(files_, &QListWidget::currentRowChanged, this, run(&VestigorQuery::OnFilesSelChange));
    connect(resolver_, &HostResolver::answered, this, [this](int handle) {
        dispatch([this, handle] {
            int error = 0;  // a lookup cancelled meanwhile has no answer to take
            int needed = 0;
            // By the time a queued handler runs, the lookup may have been cancelled or forgotten;
            // take's false return covers that.
            if (!resolver_->take(handle, &error, &needed)) return;
            form_->OnStartSearch(handle, error, needed);
        });
    });
}

void CVestigorView::initialUpdate() {
    dispatch([this] { form_->OnInitialUpdate(); });
}

void CVestigorView::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    QWidget* focus = QApplication::focusWidget();
    // A focused push button is pressed, as in a dialog; Return in the result
    // lists and detail lines chooses nothing new.
    if (auto* button = qobject_cast<QPushButton*>(focus); button != nullptr && button != search_) {
        button->click();
        return;
    }
    for (int id : {ctl::Hosts, ctl::Directories, ctl::Files})
        if (focus == control(id)) return;
    for (int id : DETAIL_LINES)
        if (focus == control(id)) return;
    // Anywhere else Return starts a search, but only while Search is enabled, as with the edits.
    if (!search_->isEnabled()) return;
    dispatch([this] { form_->OnSearch(); });
    emit searchKeyPressed();
}

void CVestigorView::OnServers() {
    // The dialog is modal and writes the file itself, so the list is rebuilt from a fresh load
    // after it closes.
    ServerDialog dialog(settings_path_, frame_);
    dialog.exec();
    // The list shows the file's entries; what was chosen or typed stays.
    const QString current = server_->currentText();
    const Settings s = settings_load(settings_path_);
    SetServerList(settings_offered_servers(s), VestigorQuery::OffersAllServers(s));
    // MatchFixedString matches case-insensitively; a typed text not in the new list is put back as
    // edit text.
    const int at = server_->findText(current, Qt::MatchFixedString);
    if (at >= 0) server_->setCurrentIndex(at);
    else server_->setEditText(current);
}

bool CVestigorView::formClosing() {
    // While a handler runs, the close is refused and retried as a deferred handler; closing_now_
    // lets that retry through even though running_ is then above zero.
    if (busy() && !closing_now_) {
        // Close once the handler that is running now has finished.
        dispatch([this] {
            closing_now_ = true;
            frame_->close();
            closing_now_ = false;
        });
        return false;
    }
    // OnDestroy runs counted as a handler, so events it causes are queued rather than run inside
    // it.
    ++running_;
    const bool done = form_->OnDestroy();
    --running_;
    if (done) {
        // Splitter sizes are saved only when the form agrees to close.
        const QList<int> sizes = splitter_->sizes();
        if (sizes.size() == 3) settings_save_list_sizes(settings_path_, {sizes[0], sizes[1], sizes[2]});
    }
    return done;
}

// --- QueryWindow: lists and detail lines ------------------------------------------

void CVestigorView::selectInList(SortedList* list, int index) {
    // Selections made by the form never call its selection handlers.
    const QSignalBlocker block(list);
    list->selectIndex(index);
}

void CVestigorView::ListClear(int id) {
    if (SortedList* l = list(id)) {
        const QSignalBlocker block(l);
        l->clearAll();
    }
}

void CVestigorView::ListReplace(int id, const std::vector<ListEntry>& entries) {
    SortedList* l = list(id);
    if (l == nullptr) return;
    // Painting waits until the new entries are all in, so the list goes
    // from its old entries to its new ones without showing it empty.
    const bool painting = l->updatesEnabled();
    l->setUpdatesEnabled(false);
    ListClear(id);
    ListAdd(id, entries);
    // The earlier update state is restored, so a list whose painting was already off stays that
    // way.
    l->setUpdatesEnabled(painting);
}

int CVestigorView::ListCount(int id) const {
    const SortedList* l = list(id);
    return l == nullptr ? 0 : l->count();
}

bool CVestigorView::ListSelect(int id, int index) {
    SortedList* l = list(id);
    // Unknown ids and out-of-range indexes change nothing and return false.
    if (l == nullptr || index < 0 || index >= l->count()) return false;
    selectInList(l, index);
    return true;
}

int CVestigorView::ListSelectPrefix(int id, const std::string& prefix) {
    SortedList* l = list(id);
    if (l == nullptr) return -1;
    // The prefix match is selected; -1 leaves the selection as it was.
    const int at = l->findPrefix(prefix);
    if (at >= 0) selectInList(l, at);
    return at;
}

int CVestigorView::ListSelectText(int id, const std::string& text) {
    SortedList* l = list(id);
    if (l == nullptr) return -1;
    // Exact, case-sensitive comparison; the first match wins.
    for (int i = 0; i < l->count(); ++i)
        if (l->textAt(i) == text) {
            selectInList(l, i);
            return i;
        }
    return -1;
}

int CVestigorView::ListSelectedIndex(int id) const {
    const SortedList* l = list(id);
    return l == nullptr ? -1 : l->selectedIndex();
}

const VLINK* CVestigorView::ListSelectedLink(int id) const {
    const SortedList* l = list(id);
    if (l == nullptr) return nullptr;
    // The reference stored with the selected row is returned as a VLINK.
    return static_cast<const VLINK*>(l->reference(l->selectedIndex()));
}

void CVestigorView::DetailClear(int line) {
    // Detail lines are cleared without a signal blocker, unlike ListClear.
    if (SortedList* l = list(line)) l->clearAll();
}

void CVestigorView::DetailAdd(int line, const std::string& text) {
    if (SortedList* l = list(line)) l->addText(text);
}

// --- QueryWindow: controls and values ---------------------------------------------

void CVestigorView::EnableControl(int id, bool enable) {
    if (QWidget* w = control(id)) w->setEnabled(enable);
}

bool CVestigorView::IsControlEnabled(int id) const {
    const QWidget* w = control(id);
    return w != nullptr && w->isEnabled();
}

void CVestigorView::SetChecked(int id, bool checked) {
    if (auto* b = qobject_cast<QAbstractButton*>(control(id))) b->setChecked(checked);
}

bool CVestigorView::IsChecked(int id) const {
    const auto* b = qobject_cast<const QAbstractButton*>(control(id));
    return b != nullptr && b->isChecked();
}

void CVestigorView::FocusControl(int id, bool select_all) {
    QWidget* w = control(id);
    // An unknown or disabled control leaves the focus where it is.
    if (w == nullptr || !w->isEnabled()) return;
    w->setFocus(Qt::OtherFocusReason);
    // Selecting all applies only to line edits; other controls just take the focus.
    if (auto* edit = qobject_cast<QLineEdit*>(w); edit != nullptr && select_all) edit->selectAll();
}

bool CVestigorView::HasFocus() const {
    // A form control (or a part of one) has the focus. When the form greys
    // the control that had it, Qt passes the focus on along the chain, which
    // may end outside the form's controls (the filter box): that counts as
    // no focus, so that the form can put it on Abort.
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !isAncestorOf(focus)) return false;
    // The focus counts when it is a control itself or a child of one, such as the server box's
    // line edit.
    for (const auto& [id, control] : controls_)
        if (control == focus || control->isAncestorOf(focus)) return true;
    return false;
}

void CVestigorView::SetServerList(const std::vector<std::string>& servers, bool offerAll) {
    // Signals are blocked so that rebuilding the list raises no change events; it ends with no
    // item chosen.
    const QSignalBlocker block(server_);
    server_->clear();
    for (const std::string& s : servers) server_->addItem(QString::fromStdString(s));
    // The all-servers entry, when offered, comes after every listed server.
    if (offerAll) server_->addItem(QString::fromUtf8(ALL_SERVERS_ENTRY));
    server_->setCurrentIndex(-1);
}

FormValues CVestigorView::ReadControls() const {
    FormValues v;
    // -1 when no search-type button is checked, which the non-exclusive buttons allow.
    v.searchType = -1;
    for (int i = 0; i < 4; ++i)
        if (types_[i]->isChecked()) {
            v.searchType = i;
            break;
        }
    v.server = server_->currentText().toStdString();
    v.searchFor = search_for_->text().toStdString();
    auto selected = [](const SortedList* l) {
        const int at = l->selectedIndex();
        // An empty string stands for no selection or for an index outside the list.
        return at < 0 || at >= l->count() ? std::string() : l->textAt(at);
    };
    v.selectedDirectory = selected(directories_);
    v.selectedFile = selected(files_);
    v.selectedHost = selected(hosts_);
    v.domain = domain_->text().toStdString();
    v.exactFirst = exact_first_->isChecked() ? 1 : 0;
    v.path = path_->text().toStdString();
    return v;
}

void CVestigorView::WriteControls(const FormValues& v) {
    // Only the button at v.searchType ends up checked; a value outside 0 to 3 leaves all four
    // unchecked.
    for (int i = 0; i < 4; ++i) types_[i]->setChecked(i == v.searchType);
    {
        const QSignalBlocker block(server_);
        int at = -1;
        if (!v.server.empty())
            for (int i = 0; i < server_->count(); ++i)
                if (strncasecmp(server_->itemText(i).toStdString().c_str(), v.server.c_str(), v.server.size()) == 0) {
                    at = i;
                    break;
                }
        server_->setCurrentIndex(at);
        // A typed server that is not in the list stays as typed.
        if (at < 0) server_->setEditText(QString::fromStdString(v.server));
    }
    search_for_->setText(QString::fromStdString(v.searchFor));
    auto select = [this](SortedList* l, const std::string& text) {
        // An empty text clears the selection; otherwise the first prefix match is selected, or
        // none when findPrefix gives -1.
        selectInList(l, text.empty() ? -1 : l->findPrefix(text));
    };
    select(directories_, v.selectedDirectory);
    select(files_, v.selectedFile);
    select(hosts_, v.selectedHost);
    domain_->setText(QString::fromStdString(v.domain));
    exact_first_->setChecked(v.exactFirst != 0);
    path_->setText(QString::fromStdString(v.path));
}

// --- QueryWindow: main window -------------------------------------------------------

void CVestigorView::SetCaption(const std::string& text) { frame_->SetCaption(QString::fromStdString(text)); }

void CVestigorView::SetCaptionAndMessage(const std::string& text) {
    frame_->SetCaptionAndMessage(QString::fromStdString(text));
}

void CVestigorView::SetStatusMessage(const std::string& text) { frame_->SetStatusMessage(QString::fromStdString(text)); }

void CVestigorView::SetQueuePane(int16_t position) { frame_->SetQueuePane(position); }

void CVestigorView::SetTimePane(int32_t seconds) { frame_->SetTimePane(seconds); }

void CVestigorView::SetPacketPane(int32_t n) { frame_->SetPacketPane(n); }

void CVestigorView::PlaceWindow(int x, int y, int width, int height) { frame_->PlaceWindow(x, y, width, height); }

int CVestigorView::MessageBox(const std::string& text, MessageIcon icon) {
    // The answer is MESSAGE_ANSWER_OK whatever the icon; the icon only decides whether
    // show_message gets true for Information.
    show_message(frame_, QString::fromStdString(text), icon == MessageIcon::Information);
    return MESSAGE_ANSWER_OK;
}

// Queued, so the frame closes after the current handler has returned rather than inside it.
void CVestigorView::PostClose() { QMetaObject::invokeMethod(frame_, &QWidget::close, Qt::QueuedConnection); }

void CVestigorView::SearchEnded(SearchOutcome outcome, const std::string& motd) {
    // The outcome and motd text go out through the searchEnded signal.
    emit searchEnded(outcome, QString::fromStdString(motd));
}

