// The IP Options dialog of User Preferences: the port range and the local
// ARDP port, in the ranges the settings file takes.
#pragma once

#include "app/checked_dialog.h"

constexpr int IP_OPTIONS_TEMPLATE = 110;

namespace ip_ctl {
constexpr int Range = 102;  // "Range"
constexpr int Port = 151;   // "ARDP Port no"
}  // namespace ip_ctl

class CIpOptionsDlg : public CheckedDialog {
    Q_OBJECT

public:
    CIpOptionsDlg(int localPort, int portRange, QWidget* parent = nullptr);

    // The accepted values.
    int localPort() const;
    int portRange() const;
};
