/*
 * Tests the settings file layer: where the file is looked for, what a load returns when keys are
 * missing, malformed, too long or repeated, and how writes keep every other byte, quote blanks,
 * follow symbolic links, create missing directories and leave the file with mode 0600. Each test
 * of the SettingsFile fixture runs with XDG_CONFIG_HOME pointed into its own temporary config
 * directory, so the user's real configuration is never read or written. Files are written into the
 * work directory and read back as exact bytes, which lets a test compare whole files after a
 * write.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/ftp_command.h"
#include "client/settings.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"
#include "text/ini.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The third argument 1 replaces any XDG_CONFIG_HOME the test process inherited, so the
        // configuration path is always inside this fixture's directory.
        setenv("XDG_CONFIG_HOME", config.file("config").c_str(), 1);
    }
    // Unset after each test so a later test never sees a path into a directory that belonged to
    // this fixture.
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    TempDir config;  // holds the user's configuration directory
    TempDir work;    // the current directory of the program
};

using V = std::vector<std::string>;
using namespace std::string_literals;

}  // namespace

TEST_F(SettingsFile, LocalFileWinsOverTheConfigurationDirectory) {
    // InDirectory makes work the current directory for this scope, so "./vestigor.ini" is looked
    // up there.
    InDirectory here(work.path());
    const std::string user_file = config.file("config/vestigor.ini");
    // With no file in either place the located path is the configuration-directory one, so a first
    // write lands there and not in the current directory.
    EXPECT_EQ(LocateSettingsFile(), user_file);  // nothing anywhere: where a write creates it
    ASSERT_TRUE(settings_write_int(LocateSettingsFile(), "Default", "MaxHits", 7));
    EXPECT_EQ(LocateSettingsFile(), user_file);
    // Once a local file exists it wins, although the user file already holds MaxHits=7; the load
    // then reads 9 from the local file.
    work.write("vestigor.ini", "[Default]\nMaxHits=9\n");
    EXPECT_EQ(LocateSettingsFile(), "./vestigor.ini");
    EXPECT_EQ(settings_load(LocateSettingsFile()).max_hits, 9);
}

TEST_F(SettingsFile, FirstWriteCreatesTheFileWithPrivateMode) {
    InDirectory here(work.path());
    const std::string path = LocateSettingsFile();
    EXPECT_TRUE(settings_write_int(path, "Default", "GetHostStructLen", 2048));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(config.read("config/vestigor.ini"), "[Default]\nGetHostStructLen=2048\n");
    EXPECT_EQ(settings_load(path).host_struct_len, 2048);
}

TEST_F(SettingsFile, DefaultsAndServerList) {
    // A missing file yields the defaults listed below; none of the loads here fail on absence.
    const Settings d = settings_load(work.file("missing.ini"));
    EXPECT_TRUE(d.servers.empty());
    EXPECT_EQ(d.server, "");
    EXPECT_EQ(d.host_struct_len, 1024);
    EXPECT_EQ(d.search_type, 0);
    EXPECT_EQ(d.exact_first, 0);
    EXPECT_EQ(d.max_hits, 20);
    EXPECT_EQ(d.max_hits_pm, 20);
    EXPECT_EQ(d.max_match, 20);
    EXPECT_EQ(d.non_privp, 2050);
    EXPECT_EQ(d.num_privp, 20);
    EXPECT_EQ(d.user_id, "nobody");
    EXPECT_EQ(d.x_pos, 34);
    EXPECT_EQ(d.y_pos, 25);
    EXPECT_EQ(d.x_size, 580);
    EXPECT_EQ(d.y_size, 476);
    const FtpSettings f = ftp_settings_load(work.file("missing.ini"), FTP_PASSWORD_DIALOG_DEFAULT);
    // The command this machine can run (FtpCommand.TheDefaultCommandFitsTheMachine).
    const char* search_path = std::getenv("PATH");
    // The default FTP command depends on PATH, so the expectation is computed the same way instead
    // of fixed; an unset PATH is passed as an empty string.
    const std::string machine_command = ftp_default_command(search_path != nullptr ? search_path : "");
    EXPECT_EQ(f.command, machine_command);
    EXPECT_EQ(f.user_name, "anonymous");
    EXPECT_EQ(f.password, "guestid@");
    EXPECT_EQ(f.directory, ".");
    // The Retrieve default password differs from the dialog one by the trailing '@', as the
    // expectations above show.
    EXPECT_EQ(ftp_settings_load(work.file("missing.ini"), FTP_PASSWORD_RETRIEVE_DEFAULT).password, "guestid");
    // One FTP key at a time, as Retrieve reads them.
    const std::string missing = work.file("missing.ini");
    EXPECT_EQ(ftp_setting_load(missing, "FtpPassword", FTP_PASSWORD_RETRIEVE_DEFAULT), "guestid");
    EXPECT_EQ(ftp_setting_load(missing, "Command", ""), machine_command);
    EXPECT_EQ(ftp_setting_load(missing, "FtpUserName", ""), "anonymous");
    EXPECT_EQ(ftp_setting_load(missing, "FtpDirectory", ""), ".");
    // Section and key are written in lower case and still match "FtpPassword"; the 150-character
    // command comes back cut to 99 characters.
    work.write("ftp.ini", "[ftp]\nftppassword=stored\ncommand=" + std::string(150, 'c') + "\n");
    EXPECT_EQ(ftp_setting_load(work.file("ftp.ini"), "FtpPassword", FTP_PASSWORD_RETRIEVE_DEFAULT), "stored");
    EXPECT_EQ(ftp_setting_load(work.file("ftp.ini"), "Command", "").size(), 99u);

    // Server values are deduplicated without regard to case and empty ones dropped: a=x and b=X
    // list once as "x", c= is skipped, d and e list once. "ARCHIE = archie" is read despite the
    // blanks, "3 ; regex" reads as 3, and MaxHits=abc falls back to 20.
    work.write("s.ini",
               "[archies]\na=x\nb=X\nc=\nd=archie.example(1525)\ne=ARCHIE.EXAMPLE(1525)\n"
               "[Default]\nARCHIE = archie\nsearchtype=3 ; regex\nMaxHits=abc\nUserID=\n");
    const Settings s = settings_load(work.file("s.ini"));
    EXPECT_EQ(s.servers, (V{"x", "archie.example(1525)"}));
    EXPECT_EQ(s.server, "archie");
    EXPECT_EQ(s.search_type, 3);
    EXPECT_EQ(s.max_hits, 20);   // no number: the default
    EXPECT_EQ(s.user_id, "nobody");  // empty: not stored
}

TEST_F(SettingsFile, CutLengths) {
    const std::string long_value(150, 'v');
    std::string text = "[Archies]\n";
    // Key names are about 20 characters each, so 300 of them take several thousand bytes, far
    // beyond SETTINGS_KEY_LIST_BYTES; every value is 150 'v' characters plus its number.
    for (int i = 0; i < 300; ++i) text += "server_key_number_" + std::to_string(i) + "=" + long_value + std::to_string(i) + "\n";
    text += "[Default]\nUserID=" + long_value + "\nArchie=" + long_value + "\n[FTP]\nCommand=" + long_value + "\n";
    work.write("s.ini", text);
    const Settings s = settings_load(work.file("s.ini"));
    // These fields are cut to 98 characters, one fewer than the FTP command's 99 checked at the
    // end.
    EXPECT_EQ(s.user_id.size(), 98u);
    EXPECT_EQ(s.server.size(), 98u);
    ASSERT_FALSE(s.servers.empty());
    EXPECT_EQ(s.servers[0].size(), 98u);
    // All values share their first 98 characters, so they list once; the key
    // names beyond 2048 bytes are not even read.
    EXPECT_EQ(s.servers.size(), 1u);
    size_t total = 0;
    // Each key counts its length plus one separator byte; the sum stays at least one byte under
    // SETTINGS_KEY_LIST_BYTES.
    for (const auto& k : ini_key_names(work.file("s.ini"), "Archies", SETTINGS_KEY_LIST_BYTES)) total += k.size() + 1;
    EXPECT_LE(total, SETTINGS_KEY_LIST_BYTES - 1);
    EXPECT_EQ(ftp_settings_load(work.file("s.ini"), "").command.size(), 99u);
}

TEST_F(SettingsFile, WriteKeepsEveryOtherByte) {
    // A file with CRLF line ends, comments, a section the program does not use and a line with no
    // '=', all of which a write must keep.
    const std::string before =
        "; my servers\r\n[Archies]\r\nmuseum=archie.example\r\n\r\n[Unknown Section]\r\nodd line without equals\r\n"
        "[Default]\r\nMaxHits = 5\r\nUserID=me\r\n\r\n; trailing comment\r\n";
    work.write("s.ini", before);
    const std::string path = work.file("s.ini");
    // Lower-case section and key still match; only the text after '=' is replaced, so "MaxHits =
    // 5" (11 characters) becomes "MaxHits =40", keeping the original spelling and the blank before
    // '='.
    ASSERT_TRUE(ini_write_string(path, "default", "maxhits", "40"));
    std::string expected = before;
    expected.replace(expected.find("MaxHits = 5"), 11, "MaxHits =40");
    EXPECT_EQ(work.read("s.ini"), expected);

    ASSERT_TRUE(ini_write_string(path, "Default", "NumPrivp", "0"));
    // A new key goes after the section's last line, just past "UserID=me\r\n" and before the blank
    // line, with the file's own CRLF ending.
    expected.insert(expected.find("\r\n\r\n; trailing") + 2, "NumPrivp=0\r\n");
    EXPECT_EQ(work.read("s.ini"), expected);

    ASSERT_TRUE(ini_write_string(path, "FTP", "Command", "ftp %h"));
    // A missing section is appended at the end of the file after a blank line, again with CRLF.
    expected += "\r\n[FTP]\r\nCommand=ftp %h\r\n";
    EXPECT_EQ(work.read("s.ini"), expected);

    // A line end in a value cannot smuggle in another key.
    ASSERT_TRUE(ini_write_string(path, "FTP", "FtpPassword", "secret\n[FTP]\nCommand=evil"));
    // Only the text before the first line end is stored, so the password reads "secret" and
    // Command is still the one written before.
    EXPECT_EQ(ftp_settings_load(path, "").password, "secret");
    EXPECT_EQ(ftp_settings_load(path, "").command, "ftp %h");

    // Nor can a NUL octet (pasted into a field) turn the file into one that
    // is skipped as binary.
    ASSERT_TRUE(ini_write_string(path, "FTP", "FtpUserName", std::string("jo\0e", 4)));
    // The value is cut at the NUL, leaving "jo"; the file stays usable, which the next successful
    // write confirms.
    EXPECT_EQ(ftp_settings_load(path, "").user_name, "jo");
    EXPECT_EQ(ftp_settings_load(path, "").command, "ftp %h");
    EXPECT_TRUE(ini_write_string(path, "FTP", "FtpDirectory", "/tmp"));
}

TEST_F(SettingsFile, SaveRoutinesWriteEveryKey) {
    // Neither sub nor dir exists yet; the save has to create them to succeed.
    const std::string path = work.file("sub/dir/s.ini");
    Settings s;
    s.server = "archie.example";
    s.search_type = 2;
    s.exact_first = 1;
    s.user_id = "jo";
    s.max_hits = 100;
    s.max_hits_pm = 3;
    s.max_match = 9;
    s.non_privp = 3000;
    // A negative count is stored and read back unchanged.
    s.num_privp = -1;
    EXPECT_TRUE(settings_save_preferences(path, s));
    const Settings r = settings_load(path);
    EXPECT_EQ(r.server, s.server);
    EXPECT_EQ(r.search_type, 2);
    EXPECT_EQ(r.exact_first, 1);
    EXPECT_EQ(r.user_id, "jo");
    EXPECT_EQ(r.max_hits, 100);
    EXPECT_EQ(r.max_hits_pm, 3);
    EXPECT_EQ(r.max_match, 9);
    EXPECT_EQ(r.non_privp, 3000);
    EXPECT_EQ(r.num_privp, -1);
    FtpSettings f;
    f.command = "lftp %h";
    f.password = "pw";
    EXPECT_TRUE(settings_save_ftp(path, f));
    const FtpSettings g = ftp_settings_load(path, "");
    EXPECT_EQ(g.command, "lftp %h");
    EXPECT_EQ(g.password, "pw");
    EXPECT_EQ(g.user_name, "anonymous");
    // No "guestid" appears anywhere in the file, so the save did not write that default password.
    EXPECT_EQ(work.read("sub/dir/s.ini").find("guestid"), std::string::npos);
}

TEST_F(SettingsFile, UnwritablePlaceIsRefusedWithItsReason) {
    work.write("plainfile", "x");
    const std::string path = work.file("plainfile/vestigor.ini");  // its parent is not a directory
    Settings s;
    int error = 0;
    // The parent is a regular file, so the save fails with ENOTDIR through the optional error
    // pointer; without the pointer it still just returns false.
    EXPECT_FALSE(settings_save_preferences(path, s, &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(settings_save_preferences(path, s));
    // After the refusal the path still loads as defaults and the blocking file keeps its one byte.
    EXPECT_EQ(settings_load(path).max_hits, 20);
    EXPECT_EQ(work.read("plainfile"), "x");
}

TEST_F(SettingsFile, MalformedFilesReadAsDefaults) {
    std::string junk;
    // The byte sequence starts with a NUL at i = 0, so this case is read as binary and yields only
    // defaults.
    for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 7919) % 256);
    struct {
        std::string text;
        int max_hits;
        int max_match;
    } cases[] = {
        {junk, 20, 20},
        {"[Default]\nMaxHits=" + std::string(100000, '9') + "\n", 20, 20},  // no such number
        {"[Default\nMaxHits=5\n", 20, 20},                                  // no section header
        {std::string(100000, 'x') + "\n[Default]\nMaxMatch=7\n", 20, 7},
        {"MaxHits=5\n[Default]\n=3\nMaxMatch=-4x\n", 20, -4},
        {"[Default]\nMaxHits=5\0junk\nMaxMatch=6"s, 20, 20},  // a NUL octet: binary, no settings file
    };
    // Per case: an overflowing number keeps the default, a header without ']' hides its keys, a
    // 100000-character line does not stop the section after it, keys before any section and an
    // empty key are ignored, "-4x" reads as -4, and a NUL discards even the MaxHits=5 before it.
    for (const auto& c : cases) {
        work.write("bad.ini", c.text);
        const Settings s = settings_load(work.file("bad.ini"));
        EXPECT_EQ(s.max_hits, c.max_hits);
        EXPECT_EQ(s.max_match, c.max_match);
        EXPECT_EQ(s.search_type, 0);
    }
}

TEST_F(SettingsFile, WhatIsNoSettingsFileIsNeitherReadNorWrittenOver) {
    // Valid lines followed by a NUL and control bytes; the file must be refused as a whole.
    const std::string binary = "[Default]\nMaxHits=5\n\0\x01\x02"s;
    work.write("binary.ini", binary);
    mkfifo(work.file("fifo.ini").c_str(), 0600);
    for (const std::string name : {"binary.ini", "fifo.ini"}) {
        SCOPED_TRACE(name);
        std::string why;
        EXPECT_FALSE(ini_file_usable(work.file(name), &why));
        EXPECT_NE(why, "");
        // The FIFO is refused without being opened for reading, so the load returns at once
        // instead of waiting for a writer.
        EXPECT_EQ(settings_load(work.file(name)).max_hits, 20);  // and no wait on the FIFO
        EXPECT_FALSE(settings_write_int(work.file(name), "Default", "MaxHits", 7));
    }
    EXPECT_EQ(work.read("binary.ini"), binary);
    struct stat st {};
    ASSERT_EQ(stat(work.file("fifo.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // why is preset to "x" so the check proves an absent file clears it rather than leaving it
    // untouched.
    std::string why = "x";
    EXPECT_FALSE(ini_file_usable(work.file("absent.ini"), &why));
    EXPECT_EQ(why, "");  // missing is no reason to speak of
}

// The server editor's changes reach the file at once and keep every other
// line; on a first start the servers the list showed become entries first.
TEST_F(SettingsFile, ServerEntriesAreAddedEditedAndRemoved) {
    const std::string path = work.file("vestigor.ini");
    work.write("vestigor.ini", "; mine\n[Default]\nMaxHits=9\n");
    auto values = [&] {
        V out;
        for (const ServerEntry& e : settings_server_entries(path)) out.push_back(e.key + "=" + e.value);
        return out;
    };
    // With no [Archies] section the editor shows the first-run servers as Server1 and Server2.
    EXPECT_EQ(values(), (V{"Server1=localhost(1525)", "Server2=archie.serialport.org"}));
    // The new entry takes Server3, the first unused number, and the value keeps its blanks and
    // '*'.
    EXPECT_EQ(settings_add_server(path, "127.0.0.1(2000) * mine"), "Server3");
    EXPECT_EQ(values(), (V{"Server1=localhost(1525)", "Server2=archie.serialport.org", "Server3=127.0.0.1(2000) * mine"}));
    // The key is matched without regard to case.
    EXPECT_TRUE(settings_remove_server(path, "server2"));
    EXPECT_TRUE(settings_set_server(path, "Server1", "archie.example"));
    // After Server2 was removed its number is free again, so the next addition takes it, though it
    // is listed after Server3 in file order.
    EXPECT_EQ(settings_add_server(path, "third"), "Server2");  // the first free key
    EXPECT_EQ(values(), (V{"Server1=archie.example", "Server3=127.0.0.1(2000) * mine", "Server2=third"}));
    // Known compares whole values without regard to case, so "archie" does not match
    // "archie.example".
    EXPECT_TRUE(settings_server_known(path, "ARCHIE.example"));
    EXPECT_FALSE(settings_server_known(path, "archie"));
    // The first change wrote the first-run entries into a new [Archies] section after a blank
    // line; the comment and [Default] lines are untouched.
    EXPECT_EQ(work.read("vestigor.ini"),
              "; mine\n[Default]\nMaxHits=9\n\n[Archies]\nServer1=archie.example\nServer3=127.0.0.1(2000) * mine\n"
              "Server2=third\n");
    // Removing every entry leaves an empty list, not the first-run one.
    for (const char* key : {"Server1", "Server2", "Server3"}) EXPECT_TRUE(settings_remove_server(path, key));
    EXPECT_EQ(values(), V{});
    EXPECT_EQ(settings_offered_servers(settings_load(path)), V{});
    // Removing a key that is not there still reports success.
    EXPECT_TRUE(settings_remove_server(path, "Server9"));  // nothing to take out
}

TEST_F(SettingsFile, ListSizesAreReadOnlyWhenWhole) {
    const std::string path = work.file("vestigor.ini");
    // Only exactly three non-negative whole numbers are accepted; a wrong count, an empty field,
    // letters, a minus sign, 9999999 or an empty value all give an empty list.
    const struct {
        const char* value;
        std::vector<int> sizes;
    } cases[] = {
        {"100,250,400", {100, 250, 400}}, {"0,0,0", {0, 0, 0}}, {"1,2", {}},        {"1,2,3,4", {}},
        {"1,,3", {}},                     {"a,b,c", {}},        {"-1,2,3", {}},     {"1,2,9999999", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        work.write("vestigor.ini", "[Default]\nListSizes="s + c.value + "\n");
        EXPECT_EQ(settings_list_sizes(path), c.sizes) << c.value;
    }
    EXPECT_TRUE(settings_save_list_sizes(path, {120, 300, 500}));
    EXPECT_EQ(settings_list_sizes(path), (std::vector<int>{120, 300, 500}));
}

// Blanks at either end of a value survive a write and a read: the writer
// quotes such a value, and a value in quotes itself, as the format allows.
TEST_F(SettingsFile, BlanksInValuesAreKept) {
    const std::string path = work.file("s.ini");
    // A value with a blank or tab at either end, or one starting and ending with a quote, is
    // written in quotes; the read strips one surrounding pair. A lone '"' and quotes in the middle
    // are written bare.
    struct Case {
        std::string value;
        std::string line;  // as written in the file
    } cases[] = {
        {"  pass word  ", "FtpPassword=\"  pass word  \""},
        {"\tpw", "FtpPassword=\"\tpw\""},
        {"pw ", "FtpPassword=\"pw \""},
        {"\"quoted\"", "FtpPassword=\"\"quoted\"\""},
        {"in \"the\" middle", "FtpPassword=in \"the\" middle"},
        {"\"", "FtpPassword=\""},
        {" ", "FtpPassword=\" \""},
        {"", "FtpPassword="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.value + "]");
        ASSERT_TRUE(ini_write_string(path, "FTP", "FtpPassword", c.value));
        // Searching with the trailing "\n" proves the written line ends exactly there.
        EXPECT_NE(work.read("s.ini").find(c.line + "\n"), std::string::npos) << work.read("s.ini");
        EXPECT_EQ(ftp_settings_load(path, "").password, c.value);
    }
}

// A symbolic link at the settings path stays a link: the write replaces the
// file it leads to (made when missing); a loop of links is not written.
TEST_F(SettingsFile, AWriteFollowsSymbolicLinks) {
    std::filesystem::create_directories(work.file("dotfiles"));
    work.write("dotfiles/vestigor.ini", "[Default]\nUserID=me\n");
    // Both link targets are relative: s.ini leads to dotfiles/vestigor.ini, and second.ini leads
    // to s.ini, a chain of two links.
    ASSERT_EQ(symlink("dotfiles/vestigor.ini", work.file("s.ini").c_str()), 0);
    ASSERT_EQ(symlink("s.ini", work.file("second.ini").c_str()), 0);
    ASSERT_TRUE(ini_write_string(work.file("second.ini"), "Default", "MaxHits", "7"));
    EXPECT_TRUE(std::filesystem::is_symlink(work.file("s.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(work.file("second.ini")));
    EXPECT_EQ(work.read("dotfiles/vestigor.ini"), "[Default]\nUserID=me\nMaxHits=7\n");

    // A link to a file that does not exist yet: the write creates that file and leaves the link in
    // place.
    ASSERT_EQ(symlink(work.file("dotfiles/new.ini").c_str(), work.file("dangling.ini").c_str()), 0);
    ASSERT_TRUE(ini_write_string(work.file("dangling.ini"), "Default", "MaxHits", "8"));
    EXPECT_TRUE(std::filesystem::is_symlink(work.file("dangling.ini")));
    EXPECT_EQ(work.read("dotfiles/new.ini"), "[Default]\nMaxHits=8\n");

    // The two links point at each other, so no real file can be reached and the write returns
    // false.
    ASSERT_EQ(symlink("loop-b.ini", work.file("loop-a.ini").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.ini", work.file("loop-b.ini").c_str()), 0);
    EXPECT_FALSE(ini_write_string(work.file("loop-a.ini"), "Default", "MaxHits", "9"));
    EXPECT_TRUE(std::filesystem::is_symlink(work.file("loop-a.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(work.file("loop-b.ini")));
}

// A file others can read that holds the FTP password is warned about, and
// the next write makes it private.
TEST_F(SettingsFile, AnExposedPasswordIsWarnedAboutAndTightened) {
    // A warning is given only for a non-empty FtpPassword in the FTP section, key in any case,
    // when the mode grants group or other bits such as 0644 or 0640.
    const std::string path = work.file("s.ini");
    struct Case {
        std::string text;
        mode_t mode;
        bool warned;
    } cases[] = {
        {"[FTP]\nFtpPassword=s3cret\n", 0644, true},
        {"[FTP]\nftppassword=s3cret\n", 0640, true},
        {"[FTP]\nFtpPassword=s3cret\n", 0600, false},
        {"[FTP]\nFtpUserName=jo\n", 0644, false},
        {"[FTP]\nFtpPassword=\n", 0644, false},
        {"[Default]\nFtpPassword=not the FTP section\n", 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove(path);
        work.write("s.ini", c.text);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const std::string warning = settings_password_exposure(path);
        if (c.warned) {
            char mode[8];
            // The mode is shown as four octal digits, for example 0644.
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
            EXPECT_EQ(warning, "The settings file " + path + " holds the FTP password and other users can read it (mode " +
                                   mode + "). It is made private at the next save of the settings; to do it now: "
                                   "chmod 600 " + path);
        } else {
            EXPECT_EQ(warning, "");
        }
        // Any write, even of an unrelated key, sets mode 0600, after which the warning is empty.
        ASSERT_TRUE(settings_write_int(path, "Default", "MaxHits", 5));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(settings_password_exposure(path), "");
    }
}
