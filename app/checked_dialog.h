// A modal dialog whose OK checks its edit fields in field order: the first
// field that fails shows its message, gets the focus with its text selected,
// and the dialog stays open. Nothing is checked or clamped while the user
// types.
#pragma once

#include <QDialog>

#include <vector>

#include "search/field_check.h"
#include "client/settings.h"

// The rule of a dialog field that edits an integer setting: the range the
// settings file's reader accepts for key (one it checks), and the field's
// name.
FieldRule setting_rule(SettingId key, const char* name);

class QLayout;
class QLineEdit;

class CheckedDialog : public QDialog {
    Q_OBJECT

public:
    CheckedDialog(const QString& caption, QWidget* parent);

    // OK: checks every field; accepts only when all pass.
    void accept() override;

    // The edit field with the given control id, or nullptr.
    QLineEdit* field(int id) const;

protected:
    // A new edit field (object name "ctl<id>") showing text, checked by rule;
    // fields are checked in the order they are added.
    QLineEdit* addField(int id, const QString& text, const FieldRule& rule);
    // An integer field's value; only meaningful once OK has accepted.
    static int intValue(const QLineEdit* edit);
    // Lays the dialog out at its natural size: body above OK and Cancel.
    void setBody(QLayout* body);

private:
    struct Field {
        int id;
        QLineEdit* edit;
        FieldRule rule;
    };
    std::vector<Field> fields_;
};
