// The Advanced dialog: the three result limits of this run's following
// searches, each an integer in the range the settings file takes (0 to
// 32767).
#pragma once

#include "app/checked_dialog.h"

constexpr int ADVANCED_TEMPLATE = 109;

namespace advanced_ctl {
constexpr int MaxHits = 149;         // "Max Hits"
constexpr int MaxHitsPerMatch = 102; // "Max Hits per Match"
constexpr int MaxMatch = 103;        // "Max Match"
}  // namespace advanced_ctl

class CAdvancedDlg : public CheckedDialog {
    Q_OBJECT

public:
    CAdvancedDlg(int maxHits, int maxHitsPerMatch, int maxMatch, QWidget* parent = nullptr);

    // The accepted values.
    int maxHits() const;
    int maxHitsPerMatch() const;
    int maxMatch() const;
};
