// The download's keys in section "FTP" of the settings file.
#include <gtest/gtest.h>

#include "client/settings.h"
#include "tests/support/tempdir.h"

// Before the test writes the settings file, loading from its path gives the values checked here as
// the defaults: downloads on, no folder, passive mode, 30 seconds to connect and 60 without data.
TEST(DownloadSettings, DefaultsAndRoundTrip) {
    TempDir dir;
    const std::string path = dir.file("vestigor.ini");
    const DownloadSettings d = download_settings_load(path);
    EXPECT_EQ(d.use_download, 1);
    EXPECT_EQ(d.folder, "");
    EXPECT_EQ(d.active, 0);
    EXPECT_EQ(d.connect_timeout_s, 30);
    EXPECT_EQ(d.stall_timeout_s, 60);

    // The file already holds other keys of section FTP. The expected text shows that saving keeps
    // those lines as they were and adds the download keys after them.
    dir.write("vestigor.ini", "[FTP]\nCommand=ncftp %h\nFtpPassword=secret\n");
    DownloadSettings s;
    s.use_download = 0;
    s.folder = "/home/u/Archive files";
    s.active = 1;
    s.connect_timeout_s = 5;
    s.stall_timeout_s = 7;
    ASSERT_TRUE(settings_save_download(path, s));
    EXPECT_EQ(dir.read("vestigor.ini"),
              "[FTP]\nCommand=ncftp %h\nFtpPassword=secret\nDownload=0\nDownloadFolder=/home/u/Archive files\n"
              "ActiveMode=1\nConnectTimeout=5\nStallTimeout=7\n");
    // A second load shows that each saved value reads back, including a folder path with a blank
    // in it.
    const DownloadSettings back = download_settings_load(path);
    EXPECT_EQ(back.use_download, 0);
    EXPECT_EQ(back.folder, s.folder);
    EXPECT_EQ(back.active, 1);
    EXPECT_EQ(back.connect_timeout_s, 5);
    EXPECT_EQ(back.stall_timeout_s, 7);
}
