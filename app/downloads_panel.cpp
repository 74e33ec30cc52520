/*
 * Shows downloads as a stack of DownloadRow frames in a scroll area and polls them with one timer.
 * start() checks the request, asking before it replaces a file, then adds a row above the trailing
 * stretch and starts it. tick() refreshes each running row every kRefreshMs, emits finished when
 * one ends, and stops the timer once none runs. A row's download_ handle is non-null exactly while
 * it runs; finish() releases it and keeps the result until the user clears the row, which the
 * panel then deletes.
 */
#include "app/downloads_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/app.h"
#include "download/progress_text.h"
#include "search/controls.h"

namespace {

// How often running downloads are looked at.
constexpr int kRefreshMs = 200;
// Room for the file's name; longer names are shortened in the middle.
constexpr int kNameWidth = 110;
// Steps of a progress bar whose size is known.
constexpr int kBarSteps = 1000;

// Converts as UTF-8 using the string's explicit length.
QString from(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// --- DownloadRow --------------------------------------------------------------

DownloadRow::DownloadRow(const DOWNLOAD_REQUEST& request, const QString& name, QWidget* parent)
    : QFrame(parent), request_(request), name_full_(name) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    name_ = plain_label(new QLabel(this));
    name_->setObjectName("name");
    name_->setFixedWidth(kNameWidth);
    // Four pixels less than the label's width leave room, so the elided text is not clipped at the
    // edge.
    name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideMiddle, kNameWidth - 4));
    name_->setToolTip(plain_tip(from(request.host) + ":" + from(request.path)));
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("bar");
    bar_->setFixedWidth(110);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    bar_->setRange(0, 0);  // busy until the size is known
    status_ = plain_label(new QLabel("Connecting to " + from(request.host) + "...", this));
    status_->setObjectName("status");
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long messages wrap instead of widening the window.
    status_->setWordWrap(true);
    // Ignored width lets the layout give the label whatever room is left, however long its text.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setMinimumWidth(120);
    button_ = new QPushButton("Cancel", this);
    button_->setObjectName("cancel");
    layout->addWidget(name_);
    layout->addWidget(bar_);
    layout->addWidget(status_, 1);
    layout->addWidget(button_);
    // One button serves both stages: Cancel while the download runs, Clear once it has ended.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (running()) cancel();
        else emit clearRequested(this);
    });
}

DownloadRow::~DownloadRow() {
    // A row destroyed while its download still runs stops it and waits for it, so no handle is
    // left open.
    if (download_ != nullptr) {
        download_cancel(download_);
        download_finish(download_);
    }
}

void DownloadRow::start() { download_ = download_start(request_); }

QString DownloadRow::name() const { return name_full_; }
QString DownloadRow::statusText() const { return status_->text(); }

// The row keeps running until tick sees the download done; disabling the button prevents a second
// cancel meanwhile.
void DownloadRow::cancel() {
    if (download_ == nullptr) return;
    download_cancel(download_);
    status_->setText("Cancelling...");
    button_->setEnabled(false);
}

bool DownloadRow::refresh() {
    if (download_ == nullptr) return false;
    const DOWNLOAD_PROGRESS p = download_progress(download_);
    showProgress(p);
    // A finished download is collected here at once, so tick, which refreshes only running rows,
    // reports each download's end once.
    if (!p.done) return true;
    finish();
    return false;
}

void DownloadRow::finish() {
    if (download_ == nullptr) return;
    result_ = download_finish(download_);
    download_ = nullptr;
    showResult();
}

void DownloadRow::showProgress(const DOWNLOAD_PROGRESS& p) {
    const int percent = progress_percent(p);
    if (percent >= 0) {
        bar_->setRange(0, kBarSteps);
        // Example: 250 of 1000 octets received gives 250 steps; received above total is capped at
        // full, and a total of 0 shows the bar full.
        bar_->setValue(p.total > 0 ? static_cast<int>(static_cast<double>(std::min(p.received, p.total)) * kBarSteps /
                                                      static_cast<double>(p.total))
                                   : kBarSteps);
    }
    // The "Connecting to" text stays until something has arrived or the size is known.
    if (!p.done && (p.received > 0 || p.total >= 0)) status_->setText(from(progress_text(p)));
}

void DownloadRow::showResult() {
    button_->setEnabled(true);
    button_->setText("Clear");
    if (result_.code == DL_OK) {
        bar_->setRange(0, kBarSteps);
        bar_->setValue(kBarSteps);
        status_->setText("Saved to " + from(result_.path) + " (" + from(size_text(result_.bytes)) + ")");
        status_->setStyleSheet("");
        return;
    }
    // A maximum of 0 means the bar is still busy; giving it a range stops the animation.
    if (bar_->maximum() == 0) bar_->setRange(0, kBarSteps);  // stop the busy bar
    status_->setText(result_.code == DL_CANCELLED ? QString("Cancelled") : from(result_.message));
    // Errors show in red; a cancelled row keeps the normal colour.
    if (result_.code != DL_CANCELLED) status_->setStyleSheet("color: #a00000;");
}

// --- DownloadsPanel -----------------------------------------------------------

DownloadsPanel::DownloadsPanel(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // While the user has not scrolled since the last row came, the panel
    // keeps the newest (bottom) row in view as the rows grow.
    QScrollBar* bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (follow_newest_) bar->setValue(max);
    });
    connect(bar, &QScrollBar::actionTriggered, this, [this](int) { follow_newest_ = false; });
    auto* inner = new QWidget(scroll);
    rows_layout_ = new QVBoxLayout(inner);
    rows_layout_->setContentsMargins(2, 2, 2, 2);
    rows_layout_->setSpacing(2);
    // The stretch stays last, so rows stack from the top; start() inserts each new row before it.
    rows_layout_->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &DownloadsPanel::tick);
}

DownloadsPanel::~DownloadsPanel() { cancelAll(); }

QSize DownloadsPanel::sizeHint() const {
    constexpr int kRowsShown = 3;
    // Example: a 14-pixel font gives 30 pixels per row and 98 in all.
    const int row = fontMetrics().height() + 16;
    return {QWidget::sizeHint().width(), kRowsShown * row + 8};
}

int DownloadsPanel::runningCount() const {
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](DownloadRow* r) { return r->running(); }));
}

DownloadRow* DownloadsPanel::row(int index) const {
    return index >= 0 && index < rowCount() ? rows_[static_cast<size_t>(index)] : nullptr;
}

bool DownloadsPanel::start(DOWNLOAD_REQUEST request) {
    DOWNLOAD_RESULT check = download_check(request);
    if (check.code == DL_EXISTS) {
        // No is the default button; after Yes the request is checked again with overwrite set.
        QMessageBox ask(QMessageBox::Question, APPLICATION_TITLE, from(check.path) + " already exists.\nReplace it?",
                        QMessageBox::Yes | QMessageBox::No, window());
        ask.setDefaultButton(QMessageBox::No);
        ask.setTextFormat(Qt::PlainText);
        if (ask.exec() != QMessageBox::Yes) return false;
        request.overwrite = true;
        check = download_check(request);
    }
    if (check.code != DL_OK) {
        show_message(window(), from(check.message));
        return false;
    }
    // The name shown is the part after the last slash; with no slash, rfind's npos plus one wraps
    // to 0 and the whole path is used.
    const QString name = from(check.path.substr(check.path.rfind('/') + 1));
    auto* row = new DownloadRow(request, name, this);
    row->setObjectName(QString("download%1").arg(rowCount()));
    connect(row, &DownloadRow::clearRequested, this, &DownloadsPanel::clear);
    rows_layout_->insertWidget(rows_layout_->count() - 1, row);
    rows_.push_back(row);
    // The newest row comes into view once the rows are laid out anew.
    follow_newest_ = true;
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
    row->start();
    if (!timer_->isActive()) timer_->start();
    if (rows_.size() == 1) emit emptied(false);
    return true;
}

void DownloadsPanel::tick() {
    for (DownloadRow* r : rows_) {
        if (!r->running()) continue;
        if (!r->refresh())
            emit finished(r->result().code, from(r->result().code == DL_OK ? r->result().path : r->result().message));
    }
    // start() restarts the timer for the next download.
    if (runningCount() == 0) timer_->stop();
}

void DownloadsPanel::clear(DownloadRow* row) {
    const auto it = std::find(rows_.begin(), rows_.end(), row);
    // Unknown rows and rows still running are left alone.
    if (it == rows_.end() || row->running()) return;
    rows_.erase(it);
    // deleteLater, since clear runs from the row's own button signal and the row must outlive that
    // call.
    row->deleteLater();
    if (rows_.empty()) emit emptied(true);
}

void DownloadsPanel::cancelAll() {
    // Every download is told to cancel before any is waited for, so they wind down together rather
    // than one after another.
    for (DownloadRow* r : rows_) r->cancel();
    for (DownloadRow* r : rows_) r->finish();
}
