#include "app/ip_options_dialog.h"

#include <QFormLayout>
#include <QLineEdit>

CIpOptionsDlg::CIpOptionsDlg(int localPort, int portRange, QWidget* parent) : CheckedDialog("IP Options", parent) {
    auto* fields = new QFormLayout;
    fields->addRow("Range", addField(ip_ctl::Range, QString::number(portRange), {FieldRule::Integer, 1, 30}));
    fields->addRow("ARDP Port no",
                   addField(ip_ctl::Port, QString::number(localPort), {FieldRule::Integer, 1024, 10000}));
    setBody(fields);
}

int CIpOptionsDlg::localPort() const { return intValue(field(ip_ctl::Port)); }
int CIpOptionsDlg::portRange() const { return intValue(field(ip_ctl::Range)); }
