// The downloads panel: one row per download with the file's name, a
// progress bar, what has arrived (bytes, rate, time left) and a Cancel
// button; several downloads run at once while the form stays usable. A row
// that has ended says where the file went or why it did not arrive, until
// the user clears it.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include <vector>

#include "download/download.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

class DownloadRow : public QFrame {
    Q_OBJECT

public:
    DownloadRow(const DOWNLOAD_REQUEST& request, const QString& name, QWidget* parent);
    ~DownloadRow() override;

    // Starts the transfer.
    void start();
    // Reads the transfer's progress; true while it runs.
    bool refresh();
    // Waits for the transfer to end (a cancelled one ends at once) and shows
    // its result.
    void finish();
    void cancel();
    bool running() const { return download_ != nullptr; }
    const DOWNLOAD_RESULT& result() const { return result_; }
    QString name() const;
    QString statusText() const;
    QPushButton* button() const { return button_; }
    QProgressBar* bar() const { return bar_; }

signals:
    void clearRequested(DownloadRow* row);

private:
    void showProgress(const DOWNLOAD_PROGRESS& p);
    void showResult();

    DOWNLOAD_REQUEST request_;
    QString name_full_;
    DOWNLOAD* download_ = nullptr;
    DOWNLOAD_RESULT result_;
    QLabel* name_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* button_ = nullptr;
};

class DownloadsPanel : public QWidget {
    Q_OBJECT

public:
    explicit DownloadsPanel(QWidget* parent = nullptr);
    ~DownloadsPanel() override;

    // Starts a download. An existing file of that name is replaced only when
    // the user agrees; a refused name or folder is shown in a message box.
    // False when nothing was started.
    bool start(DOWNLOAD_REQUEST request);

    int rowCount() const { return static_cast<int>(rows_.size()); }
    int runningCount() const;
    DownloadRow* row(int index) const;
    // Cancels every running download and waits for each to let go of its
    // temporary file.
    void cancelAll();
    // Room for three rows; the user resizes the panel from there.
    QSize sizeHint() const override;
    QScrollArea* scrollArea() const { return scroll_; }

signals:
    // The first row was added or the last one cleared.
    void emptied(bool empty);
    // A download ended (code DL_OK and the others).
    void finished(int code, const QString& message);

private:
    void tick();
    void clear(DownloadRow* row);

    QVBoxLayout* rows_layout_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool follow_newest_ = false;
    std::vector<DownloadRow*> rows_;
    QTimer* timer_ = nullptr;
};
