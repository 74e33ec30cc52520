/*
 * Builds the Advanced dialog as three integer fields on a CheckedDialog. Each field's rule comes
 * from the range its settings key allows, so OK refuses exactly what the settings reader would
 * refuse. The getters read the values back once the dialog is accepted.
 */
#include "app/advanced_dialog.h"

#include <QFormLayout>
#include <QLineEdit>

CAdvancedDlg::CAdvancedDlg(int maxHits, int maxHitsPerMatch, int maxMatch, QWidget* parent)
    : CheckedDialog("Advanced", parent) {
    // The limits take what the settings file takes.
    auto* fields = new QFormLayout;
    fields->addRow("Max Hits",
                   addField(advanced_ctl::MaxHits, QString::number(maxHits), setting_rule(SET_MAX_HITS, "Max Hits")));
    fields->addRow("Max Hits per Match", addField(advanced_ctl::MaxHitsPerMatch, QString::number(maxHitsPerMatch),
                                                  setting_rule(SET_MAX_HITS_PM, "Max Hits per Match")));
    fields->addRow("Max Match",
                   addField(advanced_ctl::MaxMatch, QString::number(maxMatch), setting_rule(SET_MAX_MATCH, "Max Match")));
    setBody(fields);
}

// Each getter parses the field's current text each time it is called, so call it only after the
// dialog has been accepted.
int CAdvancedDlg::maxHits() const { return intValue(field(advanced_ctl::MaxHits)); }
int CAdvancedDlg::maxHitsPerMatch() const { return intValue(field(advanced_ctl::MaxHitsPerMatch)); }
int CAdvancedDlg::maxMatch() const { return intValue(field(advanced_ctl::MaxMatch)); }
