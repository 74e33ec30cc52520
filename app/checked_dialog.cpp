/*
 * Implements the checked dialog base. Subclasses create each field with addField, which registers
 * it with its rule, then call setBody once to lay the fields out above OK and Cancel. Overriding
 * accept makes the button box's accepted signal run the checks before QDialog::accept.
 */
#include "app/checked_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/app.h"

FieldRule setting_rule(SettingId key, const char* name) {
    const SettingKey& k = setting_key(key);
    // The settings key's lowest and highest bounds become the rule's integer range, cast to int.
    return {FieldRule::Integer, static_cast<int>(k.lowest), static_cast<int>(k.highest), 0, name};
}

CheckedDialog::CheckedDialog(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    setModal(true);
}

QLineEdit* CheckedDialog::addField(int id, const QString& text, const FieldRule& rule) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QString("ctl%1").arg(id));
    fields_.push_back({id, edit, rule});
    return edit;
}

QLineEdit* CheckedDialog::field(int id) const {
    // This is a linear search by id, and if an id were added twice, the first field registered is
    // returned.
    for (const Field& f : fields_)
        if (f.id == id) return f.edit;
    return nullptr;
}

int CheckedDialog::intValue(const QLineEdit* edit) {
    int value = 0;
    parse_dialog_integer(edit->text().toStdString(), &value);
    return value;
}

void CheckedDialog::setBody(QLayout* body) {
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addWidget(dialog_buttons(this));
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CheckedDialog::accept() {
    for (const Field& f : fields_) {
        const std::string message = check_field(f.rule, f.edit->text().toStdString());
        if (message.empty()) continue;
        show_message(this, QString::fromStdString(message));
        // The first failing field ends the loop. Its text is selected so that typing replaces it,
        // and the dialog stays open.
        f.edit->setFocus(Qt::OtherFocusReason);
        f.edit->selectAll();
        return;
    }
    QDialog::accept();
}
