// The widgets the query form is built of beyond Qt's own: its line edits,
// the labels whose mnemonics focus a control, and the sorted result lists.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <string>
#include <vector>

// A line edit whose Return starts a search. Ctrl+C copies its selection;
// without a selection the key is the window's Copy Result.
class FormEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

signals:
    void enterPressed();
};

// A control's label whose keyboard mnemonic is the form's focus command for
// that control (which also selects the whole text of Search for and
// Domain, even when the caret is there already).
class FormLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    bool event(QEvent* event) override;

signals:
    void mnemonicPressed();
};

// A list that keeps its entries in order with case ignored, each entry with
// an optional reference to the record it shows.
class SortedList : public QListWidget {
    Q_OBJECT

public:
    SortedList(bool sorted, QWidget* parent);
    int addText(const std::string& text);
    void clearAll();
    bool setReference(int index, const void* reference);
    const void* reference(int index) const;
    // First entry that begins with text, case ignored; -1 when none.
    int findPrefix(const std::string& text) const;
    const std::string& textAt(int index) const { return texts_[static_cast<size_t>(index)]; }
    int count() const { return static_cast<int>(texts_.size()); }
    int selectedIndex() const { return currentRow(); }
    bool selectIndex(int index);
    // Puts entries with their references into the list, which must be
    // empty, in one change: sorted once, equal texts in the order given.
    void fill(std::vector<std::string> texts, std::vector<const void*> references);
    // The width of the widest entry's text.
    int scrollWidth() const;
    int textWidth(const std::string& text) const;
    // Shows one entry at a time, like a one-line field.
    void makeOneLine();
    // The tooltip an entry gets where the pointer is: its whole text when
    // the list cuts it off, else none (an entry's own tooltip comes first).
    QString tipAt(const QPoint& viewportPos) const;

protected:
    bool viewportEvent(QEvent* event) override;

private:
    bool sorted_;
    std::vector<std::string> texts_;
    std::vector<const void*> references_;
    mutable int scroll_width_ = 0;  // -1: to be measured
};
