/*
 * Builds the User Preferences dialog on CheckedDialog. It holds radio buttons for the default
 * search type, an editable server box, Exact first, and checked fields for the user id and limits.
 * An IP Options button opens a nested dialog. settings_ is a copy of the loaded Settings, and the
 * IP dialog's ports are written into it. values() starts from that copy and lays the controls'
 * state over it, so settings this dialog does not show pass through unchanged.
 */
#include "app/prefs_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <strings.h>

#include "app/app.h"
#include "app/ip_options_dialog.h"
#include "search/controls.h"

namespace {

// What the settings file gives back of a user id.
constexpr FieldRule kUserId{FieldRule::Text, 0, 0, SETTINGS_FORM_TEXT_MAX, "User ID"};

// Index i is search type i: the button i is checked when it equals loaded.search_type, and index
// SEARCH_EXACT is wired to Exact first below, so the order must follow the type numbers.
constexpr const char* kTypeLabels[4] = {"S&ubstring", "Substring (&case sensitive)", "E&xact", "&Regex"};

}  // namespace

CUserPreferencesDlg::CUserPreferencesDlg(const Settings& loaded, QWidget* parent)
    : CheckedDialog("User Preferences", parent), settings_(loaded) {
    // Created in field order, which is also the order of the Tab key.
    auto* group = new QGroupBox("Default Search Type", this);
    auto* group_layout = new QVBoxLayout(group);
    for (int i = 0; i < 4; ++i) {
        types_[i] = new QRadioButton(kTypeLabels[i], group);
        types_[i]->setObjectName(QString("ctl%1").arg(SEARCH_TYPE_BUTTONS[i]));
        // A stored type outside 0–3 leaves every button unchecked, and values() then keeps the
        // stored type.
        types_[i]->setChecked(i == loaded.search_type);
        group_layout->addWidget(types_[i]);
    }

    server_ = new QComboBox(this);
    server_->setObjectName(QString("ctl%1").arg(ctl::Server));
    // A default server may be typed as well as chosen.
    server_->setEditable(true);
    // Typed text is never added as an item; values() reads it through currentText.
    server_->setInsertPolicy(QComboBox::NoInsert);
    server_->lineEdit()->setMaxLength(static_cast<int>(SETTINGS_FORM_TEXT_MAX));
    server_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    int chosen = -1;
    const std::string default_server = settings_offered_default(loaded);
    for (const std::string& s : settings_offered_servers(loaded)) {
        // The first offered server whose beginning matches the default, case ignored, is chosen;
        // only the default's length is compared, so a default "srv" matches "SRV1".
        if (chosen < 0 && !default_server.empty() &&
            strncasecmp(s.c_str(), default_server.c_str(), default_server.size()) == 0)
            chosen = server_->count();
        server_->addItem(QString::fromStdString(s));
    }
    // An index of -1, when nothing matched, leaves no item selected.
    server_->setCurrentIndex(chosen);
    // A stored server that is not in the list shows as it is stored.
    if (chosen < 0) server_->setEditText(QString::fromStdString(loaded.server));
    auto* server_label = new QLabel("Default &Archie Server", this);
    server_label->setBuddy(server_);

    exact_first_ = new QCheckBox("Exac&t first", this);
    exact_first_->setObjectName(QString("ctl%1").arg(ctl::ExactFirst));
    exact_first_->setChecked(loaded.exact_first != 0);
    // The box starts greyed when the loaded type is Exact.
    exact_first_->setEnabled(loaded.search_type != SEARCH_EXACT);
    // Exact greys Exact first; its tick stays as it is.
    connect(types_[SEARCH_EXACT], &QRadioButton::toggled, this, [this](bool on) { exact_first_->setEnabled(!on); });

    auto* fields = new QFormLayout;
    fields->addRow("User ID", addField(prefs_ctl::UserId, QString::fromStdString(loaded.user_id), kUserId));
    // The limits take what the settings file takes.
    fields->addRow("Max Hits", addField(prefs_ctl::MaxHits, QString::number(loaded.max_hits),
                                        setting_rule(SET_MAX_HITS, "Max Hits")));
    fields->addRow("Max Hits per Match", addField(prefs_ctl::MaxHitsPerMatch, QString::number(loaded.max_hits_pm),
                                                  setting_rule(SET_MAX_HITS_PM, "Max Hits per Match")));
    fields->addRow("Max Matches", addField(prefs_ctl::MaxMatches, QString::number(loaded.max_match),
                                           setting_rule(SET_MAX_MATCH, "Max Matches")));

    auto* ip = new QPushButton("IP Options", this);
    ip->setObjectName(QString("ctl%1").arg(prefs_ctl::IpOptions));
    // Without this, Return in a field could press IP Options instead of the dialog's default
    // button.
    ip->setAutoDefault(false);
    ip_options_ = ip;
    connect(ip, &QPushButton::clicked, this, &CUserPreferencesDlg::openIpOptions);

    auto* left = new QVBoxLayout;
    left->addWidget(group);
    left->addStretch(1);
    left->addWidget(ip, 0, Qt::AlignLeft);
    auto* right = new QVBoxLayout;
    right->addWidget(server_label);
    right->addWidget(server_);
    right->addWidget(exact_first_);
    right->addLayout(fields);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addSpacing(12);
    columns->addLayout(right, 1);
    setBody(columns);
}

void CUserPreferencesDlg::openIpOptions() {
    // The ports go into settings_ rather than the file, so they reach the caller only through
    // values().
    CIpOptionsDlg dialog(settings_.non_privp, settings_.num_privp, this);
    run_dialog(dialog, [&] {
        settings_.non_privp = dialog.localPort();
        settings_.num_privp = dialog.portRange();
    });
}

Settings CUserPreferencesDlg::values() const {
    Settings s = settings_;
    // The last checked button wins; with none checked, the stored type stays.
    for (int i = 0; i < 4; ++i)
        if (types_[i]->isChecked()) s.search_type = i;
    // The chosen or typed server; an empty box keeps the stored one.
    const std::string server = server_->currentText().trimmed().toStdString();
    // Trimming makes a box of blanks count as empty.
    if (!server.empty()) s.server = server;
    s.exact_first = exact_first_->isChecked() ? 1 : 0;
    s.user_id = field(prefs_ctl::UserId)->text().toStdString();
    s.max_hits = intValue(field(prefs_ctl::MaxHits));
    s.max_hits_pm = intValue(field(prefs_ctl::MaxHitsPerMatch));
    s.max_match = intValue(field(prefs_ctl::MaxMatches));
    return s;
}
