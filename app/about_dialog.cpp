/*
 * Builds the About box and the Further Info box it opens. It also provides two helpers:
 * split_at_line_feeds cuts a text into list rows, and about_terms_lines hands out the fixed terms
 * text. The About constructor fills a small list with the network stack's description and status
 * texts, each split at its line feeds. It fills a large list with the terms lines, then places the
 * icon, a column of texts and a vertical button box side by side above the terms. The Further Info
 * button opens a second modal dialog that exists only for the length of that click handler.
 */
#include "app/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/app.h"
#include "search/controls.h"

namespace {

// Written for this program.
const std::vector<const char*> kTermsLines = {
    "Vestigor Client: terms of use and credits",
    "",
    "You may run this program, make copies of it and pass",
    "them on, changed or unchanged, as long as these terms",
    "travel with every copy.",
    "",
    "The program comes as it is, without any warranty. Its",
    "authors answer for no loss or damage that comes from",
    "using it, nor for the replies of the servers it asks.",
    "",
    "The Archie servers you search are run by others. The",
    "lists they return and the files those lists point to",
    "belong to their owners; fetch and use them on the",
    "owners' terms.",
    "",
    "Credits",
    "",
    "The Archie file-index service and the Prospero",
    "directory protocol belong to their designers, whose",
    "published descriptions this program follows.",
    "The window is drawn with the Qt toolkit; the network",
    "is reached through the C library and the kernel of",
    "the machine it runs on.",
};

// Selection mode NoSelection means a click highlights no row. The object name follows the
// "ctl<id>" pattern that dialog_buttons and CheckedDialog::addField also give their controls.
QListWidget* make_list(int id, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString("ctl%1").arg(id));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    return list;
}

// Word wrap lets long fixed sentences fold to the dialog's width instead of widening it. The label
// is parented to the given widget, so Qt deletes it along with that widget.
QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Returns the same static vector the About box fills its terms list from, so a caller sees exactly
// the rows shown, in the same order.
const std::vector<const char*>& about_terms_lines() { return kTermsLines; }

// Each pass takes the piece from start up to the next '\n' and resumes just after it. For example,
// "a\n\nb\n" gives "a", "", "b": after the last feed start equals size, so no trailing empty entry
// is added. An empty text gives no entries, and a last piece without a feed is taken by the npos
// branch.
std::vector<std::string> split_at_line_feeds(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

CAboutDlg::CAboutDlg(const std::string& description, const std::string& status, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("About VESTIGOR");
    setModal(true);

    auto* icon = new QLabel(this);
    QIcon app_icon = QApplication::windowIcon();
    // With no application window icon set, a standard style icon is used, so the icon label always
    // gets a pixmap.
    if (app_icon.isNull()) app_icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    icon->setPixmap(app_icon.pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    // The title line joins the application title with the version and release constants into one
    // bold label.
    auto* version = new QLabel(QString("%1 version %2, %3").arg(APPLICATION_TITLE, APPLICATION_VERSION,
                                                                 APPLICATION_RELEASE_DATE), this);
    QFont bold = version->font();
    bold.setBold(true);
    version->setFont(bold);

    network_ = make_list(about_ctl::NetworkStack, this);
    // The description rows come first, then the status rows, in the same list. Each text's final
    // line feed adds no empty row.
    for (const std::string& line : split_at_line_feeds(description)) network_->addItem(QString::fromStdString(line));
    for (const std::string& line : split_at_line_feeds(status)) network_->addItem(QString::fromStdString(line));
    // The height is fixed to four text lines plus the frame on both sides and 8 pixels, which fits
    // the two description and two status lines network_stack_info builds. For example, a 16-pixel
    // line with a 1-pixel frame gives 64 + 2 + 8 = 74 pixels.
    network_->setFixedHeight(network_->fontMetrics().height() * 4 + 2 * network_->frameWidth() + 8);
    terms_ = make_list(about_ctl::Terms, this);
    for (const char* line : kTermsLines) terms_->addItem(line);
    // The minimum size is the width of 56 'n' characters and the height of 12 rows in the list's
    // own font, so it scales with the font.
    terms_->setMinimumSize(terms_->fontMetrics().horizontalAdvance(QString(56, 'n')),
                           terms_->fontMetrics().height() * 12);

    further_ = new QPushButton("Further Info", this);
    further_->setObjectName(QString("ctl%1").arg(about_ctl::FurtherInfo));
    // Auto-default is off, so Enter in the dialog triggers OK, the default set by dialog_buttons,
    // rather than opening Further Info.
    further_->setAutoDefault(false);
    // The Further Info box lives on the stack of this handler. exec blocks until it closes, and
    // the About box is its parent.
    connect(further_, &QPushButton::clicked, this, [this] {
        CFurtherInfoDlg info(this);
        info.exec();
    });
    // Only OK is added, since cancel is false. The box is turned vertical to fit the right-hand
    // column, and Further Info joins it with the action role.
    QDialogButtonBox* buttons = dialog_buttons(this, false);
    buttons->setOrientation(Qt::Vertical);
    buttons->addButton(further_, QDialogButtonBox::ActionRole);

    auto* text = new QVBoxLayout;
    text->addWidget(version);
    text->addWidget(note("Questions and reports of faults: the issue list of the Vestigor project.", this));
    text->addWidget(note("A desktop front end to the Archie file-index service, which it asks in the "
                         "Prospero directory protocol.", this));
    auto* stack = new QHBoxLayout;
    stack->addWidget(new QLabel("System:", this), 0, Qt::AlignTop);
    stack->addWidget(network_, 1);
    text->addLayout(stack);

    // The icon sits left, the text column stretches in the middle and the buttons sit right. The
    // terms list below takes the remaining height through its stretch factor of 1.
    auto* head = new QHBoxLayout;
    head->addWidget(icon, 0, Qt::AlignTop);
    head->addLayout(text, 1);
    head->addWidget(buttons, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(terms_, 1);
}

// Fixed notes sit above a lone OK button. The minimum width of 50 'n' characters keeps the wrapped
// labels from shrinking to a narrow column.
CFurtherInfoDlg::CFurtherInfoDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("VESTIGOR");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note("Vestigor Client may be copied and passed on under the terms shown in the "
                           "About box.", this));
    layout->addWidget(note("Nothing is asked for it. If it serves you well, a report of what works and "
                           "what does not is the most welcome contribution.", this));
    layout->addWidget(note("There is no postal address: write through the project's issue list.", this));
    layout->addWidget(note("News of later versions is kept in the project's README and its history of "
                           "changes.", this));
    layout->addWidget(dialog_buttons(this, false));
    setMinimumWidth(fontMetrics().horizontalAdvance(QString(50, 'n')));
}
