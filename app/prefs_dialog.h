// The User Preferences dialog: default search type, default Archie server,
// Exact first, user id, the three limits, and through IP Options the local
// port and its range. It edits values loaded from the settings file; the
// caller writes them on OK.
#pragma once

#include "app/checked_dialog.h"
#include "client/settings.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QRadioButton;

constexpr int USER_PREFERENCES_TEMPLATE = 104;

namespace prefs_ctl {
// The search-type buttons, the server list and Exact first have the ids of
// the query form's controls (ctl::Substring ... ctl::Regex, ctl::Server,
// ctl::ExactFirst).
constexpr int UserId = 141;           // "User ID"
constexpr int MaxHits = 149;          // "Max Hits"
constexpr int MaxHitsPerMatch = 102;  // "Max Hits per Match"
constexpr int MaxMatches = 151;       // "Max Matches"
constexpr int IpOptions = 4;          // button "IP Options"
}  // namespace prefs_ctl

class CUserPreferencesDlg : public CheckedDialog {
    Q_OBJECT

public:
    explicit CUserPreferencesDlg(const Settings& loaded, QWidget* parent = nullptr);

    // The loaded values with the user's changes (after OK).
    Settings values() const;

    QRadioButton* typeButton(int searchType) const { return types_[searchType]; }
    QComboBox* serverList() const { return server_; }
    QCheckBox* exactFirst() const { return exact_first_; }
    QAbstractButton* ipOptionsButton() const { return ip_options_; }

private:
    void openIpOptions();

    Settings settings_;
    QRadioButton* types_[4] = {};
    QComboBox* server_ = nullptr;
    QCheckBox* exact_first_ = nullptr;
    QAbstractButton* ip_options_ = nullptr;
};
