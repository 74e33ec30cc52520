#include "app/advanced_dialog.h"

#include <QFormLayout>
#include <QLineEdit>

namespace {

constexpr FieldRule kLimit{FieldRule::Integer, 1, 1000};

}  // namespace

CAdvancedDlg::CAdvancedDlg(int maxHits, int maxHitsPerMatch, int maxMatch, QWidget* parent)
    : CheckedDialog("Advanced", parent) {
    auto* fields = new QFormLayout;
    fields->addRow("Max Hits", addField(advanced_ctl::MaxHits, QString::number(maxHits), kLimit));
    fields->addRow("Max Hits per Match",
                   addField(advanced_ctl::MaxHitsPerMatch, QString::number(maxHitsPerMatch), kLimit));
    fields->addRow("Max Match", addField(advanced_ctl::MaxMatch, QString::number(maxMatch), kLimit));
    setBody(fields);
}

int CAdvancedDlg::maxHits() const { return intValue(field(advanced_ctl::MaxHits)); }
int CAdvancedDlg::maxHitsPerMatch() const { return intValue(field(advanced_ctl::MaxHitsPerMatch)); }
int CAdvancedDlg::maxMatch() const { return intValue(field(advanced_ctl::MaxMatch)); }
