#include "app/ip_options_dialog.h"

#include <QFormLayout>
#include <QLineEdit>

CIpOptionsDlg::CIpOptionsDlg(int localPort, int portRange, QWidget* parent) : CheckedDialog("IP Options", parent) {
    auto* fields = new QFormLayout;
    // The values the settings file takes: a range of 0 or less binds no
    // fixed port.
    fields->addRow("Range",
                   addField(ip_ctl::Range, QString::number(portRange), setting_rule(SET_NUM_PRIVP, "Range")));
    fields->addRow("ARDP Port no",
                   addField(ip_ctl::Port, QString::number(localPort), setting_rule(SET_NON_PRIVP, "ARDP Port no")));
    setBody(fields);
}

int CIpOptionsDlg::localPort() const { return intValue(field(ip_ctl::Port)); }
int CIpOptionsDlg::portRange() const { return intValue(field(ip_ctl::Range)); }
