/*
 * Holds the form's small widget subclasses. FormEdit turns Return and Enter into enterPressed and
 * leaves the copy shortcut to the window unless text is selected. FormLabel turns its mnemonic
 * into mnemonicPressed. SortedList keeps texts_ and references_ in step with its items, inserting
 * in case-insensitive order when sorted. It shows an entry's text as a tooltip when that text does
 * not fit the viewport.
 */
#include "app/form_widgets.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

#include <algorithm>
#include <strings.h>

namespace {

// Room an entry takes besides its text: the item's margins.
constexpr int kItemMargins = 8;

bool less_ignoring_case(const std::string& a, const std::string& b) {
    // strcasecmp ignores ASCII case, so "alpha" comes before "Beta".
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

}  // namespace

// --- FormEdit ---------------------------------------------------------------

bool FormEdit::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            // Taken here only when there is a selection to copy.
            if (hasSelectedText()) event->accept();
            else event->ignore();
            // Returning true either way keeps QLineEdit's own handling of the event from
            // overriding this choice.
            return true;
        }
    }
    return QLineEdit::event(event);
}

void FormEdit::keyPressEvent(QKeyEvent* event) {
    // Inside a main window Return presses no default button: start the
    // search here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit enterPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// --- FormLabel --------------------------------------------------------------

bool FormLabel::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut) {
        emit mnemonicPressed();
        // Handled here instead of by QLabel, which would otherwise move focus to the buddy.
        return true;
    }
    return QLabel::event(event);
}

// --- SortedList -------------------------------------------------------------

SortedList::SortedList(bool sorted, QWidget* parent) : QListWidget(parent), sorted_(sorted) {
    // Each entry is measured, so the list scrolls sideways to the widest;
    // thousands of entries are laid out a batch per event-loop turn.
    setLayoutMode(QListView::Batched);
    setBatchSize(500);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Long names scroll sideways instead of being cut short.
    setTextElideMode(Qt::ElideNone);
}

int SortedList::addText(const std::string& text) {
    size_t at = texts_.size();
    if (sorted_)
        at = static_cast<size_t>(std::upper_bound(texts_.begin(), texts_.end(), text, less_ignoring_case) - texts_.begin());
    texts_.insert(texts_.begin() + static_cast<std::ptrdiff_t>(at), text);
    // The reference slot is inserted at the same index, so a reference stays with its entry as
    // later insertions shift it.
    references_.insert(references_.begin() + static_cast<std::ptrdiff_t>(at), nullptr);
    insertItem(static_cast<int>(at), QString::fromStdString(text));
    scroll_width_ = -1;
    return static_cast<int>(at);
}

void SortedList::clearAll() {
    clear();
    texts_.clear();
    references_.clear();
    scroll_width_ = 0;
}

bool SortedList::setReference(int index, const void* reference) {
    // Indices are checked against the widget's item count.
    if (index < 0 || index >= count()) return false;
    references_[static_cast<size_t>(index)] = reference;
    return true;
}

const void* SortedList::reference(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return references_[static_cast<size_t>(index)];
}

int SortedList::findPrefix(const std::string& text) const {
    // Linear and case-insensitive: the first entry that starts with text, in list order; an empty
    // text matches the first entry.
    for (size_t i = 0; i < texts_.size(); ++i)
        if (strncasecmp(texts_[i].c_str(), text.c_str(), text.size()) == 0) return static_cast<int>(i);
    return -1;
}

bool SortedList::selectIndex(int index) {
    if (index < 0 || index >= count()) {
        // An out-of-range index clears the current row rather than leaving the old one selected.
        setCurrentRow(-1);
        return false;
    }
    setCurrentRow(index);
    return true;
}

int SortedList::textWidth(const std::string& text) const {
    return fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

QString SortedList::tipAt(const QPoint& viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid() || index.row() >= count()) return {};
    const QListWidgetItem* entry = item(index.row());
    // An entry with its own tooltip is left to show that one.
    if (entry == nullptr || !entry->toolTip().isEmpty()) return {};
    const QRect rect = visualRect(index);
    const int icon = entry->icon().isNull() ? 0 : iconSize().width() + kItemMargins;
    const int needed = fontMetrics().horizontalAdvance(entry->text()) + icon + kItemMargins;
    // Example: a text 200 pixels wide with no icon needs 208; at rect.left 0 in a viewport 180
    // wide it is clipped, so the tip is shown. A left edge scrolled off to a negative position
    // also shows it.
    if (rect.left() >= 0 && rect.left() + needed <= viewport()->width()) return {};
    return entry->text();
}

bool SortedList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tipAt(help->pos());
        if (!tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
    }
    // Entries that fit, or have their own tooltip, get the default handling.
    return QListWidget::viewportEvent(event);
}

void SortedList::makeOneLine() {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Six pixels above the font's height, plus the frame on both sides, make a field exactly one
    // entry tall.
    const int row_height = fontMetrics().height() + 6;
    setFixedHeight(row_height + 2 * frameWidth());
    // The entry sits in the middle of the field.
    setViewportMargins(0, 2, 0, 0);
}
