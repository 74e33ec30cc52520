// Drives the modal windows the program opens during a test: message boxes
// are recorded and answered with OK (questions with Yes, unless told
// otherwise); each other dialog is handed to the next action the test queued
// for it. A dialog nobody expects is cancelled after a few seconds, so no
// test waits forever.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// The text a label shows: its text itself when it takes it as plain text,
// else what is left once the markup is rendered.
inline QString rendered_text(const QLabel* label) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// What a tooltip shows: Qt takes it for markup when it looks like some.
inline QString rendered_tip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

class ModalWatch : public QObject {
public:
    ModalWatch() {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    // What to do with the next dialog (not a message box) that comes up. It
    // runs from the event loop, so it may press buttons that open more modal
    // windows.
    void next(std::function<void(QDialog*)> action) { actions_.push_back(std::move(action)); }
    bool idle() const { return actions_.empty() && acting_.empty(); }

    std::vector<std::string> texts;       // message box texts, in order
    std::vector<std::string> shown;       // the same texts as the boxes rendered them
    std::vector<QMessageBox::Icon> icons;
    std::vector<std::string> unexpected;  // captions of dialogs nobody drove
    // The button pressed in a message box that has it; OK otherwise.
    QMessageBox::StandardButton answer = QMessageBox::Yes;

private:
    void poll() {
        QWidget* top = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(top)) {
            texts.push_back(box->text().toStdString());
            const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            shown.push_back(label != nullptr ? rendered_text(label).toStdString() : std::string());
            icons.push_back(box->icon());
            // A question (replace the file?) gets the chosen answer.
            if (QAbstractButton* button = box->button(answer)) button->click();
            else box->done(QMessageBox::Ok);
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog == nullptr || std::find(acting_.begin(), acting_.end(), dialog) != acting_.end()) return;
        if (actions_.empty()) {
            if (dialog != unattended_) {
                unattended_ = dialog;
                waiting_.start();
            } else if (waiting_.elapsed() > 5000) {
                unexpected.push_back(dialog->windowTitle().toStdString());
                unattended_ = nullptr;
                dialog->reject();
            }
            return;
        }
        unattended_ = nullptr;
        std::function<void(QDialog*)> action = std::move(actions_.front());
        actions_.pop_front();
        acting_.push_back(dialog);
        QPointer<QDialog> target(dialog);
        // From the event loop, not from this timer: the action may open
        // modal windows of its own, which this timer must still see.
        QMetaObject::invokeMethod(
            this,
            [this, action, target, dialog] {
                if (target) action(target);
                acting_.erase(std::find(acting_.begin(), acting_.end(), dialog));
            },
            Qt::QueuedConnection);
    }

    QTimer timer_;
    std::deque<std::function<void(QDialog*)>> actions_;
    std::vector<QDialog*> acting_;     // dialogs an action is working on
    QDialog* unattended_ = nullptr;    // up with no action for it
    QElapsedTimer waiting_;
};
