// The FTP command line: filling the template, the text shown for editing,
// the words run, the refusals, and the lookup of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "client/ftp_command.h"
#include "tests/support/tempdir.h"

namespace {

using V = std::vector<std::string>;

struct Reads {
    int user = 0;
    int password = 0;
};

FtpValues values_for(const std::string& host, const std::string& dir, const std::string& file, Reads* reads) {
    FtpValues v;
    v.host = host;
    v.directory = dir;
    v.file = file;
    v.user_name = [reads] {
        ++reads->user;
        return std::string("anonymous");
    };
    v.password = [reads] {
        ++reads->password;
        return std::string("guest@");
    };
    return v;
}

}  // namespace

// What the dialog shows and what runs when the user presses OK unchanged.
TEST(FtpCommand, FillsTheTemplateInOnePass) {
    struct Case {
        const char* name;
        const char* tmpl;
        const char* host;
        const char* dir;
        const char* file;
        const char* shown;
        V words;
        Reads reads;
    };
    const Case cases[] = {
        {"default", "xterm -e curl --user %u:%p --remote-name ftp://%h%d/%f", "h", "/pub/gnu", "emacs.tar",
         "xterm -e curl --user 'anonymous':%p --remote-name ftp://'h''/pub/gnu'/'emacs.tar'",
         {"xterm", "-e", "curl", "--user", "anonymous:guest@", "--remote-name", "ftp://h/pub/gnu/emacs.tar"},
         {1, 1}},
        {"top directory", "get %h:%d/%f", "h", "/", "file", "get 'h':'/'/'file'", {"get", "h://file"}, {0, 0}},
        {"second placeholder stays", "get %h %h %f", "h", "/", "f", "get 'h' %h 'f'", {"get", "h", "%h", "f"}, {0, 0}},
        {"other percent signs stay", "get 100%x %", "h", "/", "f", "get 100%x %", {"get", "100%x", "%"}, {0, 0}},
        // Inserted text is never scanned again: the file's %p is its own.
        {"file named x%py", "get %f %p", "h", "/", "x%py", "get 'x%py' %p", {"get", "x%py", "guest@"}, {0, 1}},
        {"host named %f", "get %h %f", "%f", "/", "real", "get '%f' 'real'", {"get", "%f", "real"}, {0, 0}},
        {"quotes in a name", "get %f", "h", "/", "a'b\"c", "get 'a'\\''b\"c'", {"get", "a'b\"c"}, {0, 0}},
        {"inside the template's single quotes", "get 'at %f'", "h", "/", "it's", "get 'at it'\\''s'",
         {"get", "at it's"}, {0, 0}},
        {"inside the template's double quotes", "get \"at %f\"", "h", "/", "a\"b\\c", "get \"at a\\\"b\\\\c\"",
         {"get", "at a\"b\\c"}, {0, 0}},
        {"shell characters are data", "get %f %d", "h", "$(touch x)", "`id`;rm -rf y|z&>w",
         "get '`id`;rm -rf y|z&>w' '$(touch x)'", {"get", "`id`;rm -rf y|z&>w", "$(touch x)"}, {0, 0}},
        {"blanks in a name", "get %f", "h", "/", "two  words", "get 'two  words'", {"get", "two  words"}, {0, 0}},
        {"an option inside a word", "get --output=%f", "h", "/", "-x", "get --output='-x'", {"get", "--output=-x"}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reads reads;
        const FtpCommand line(c.tmpl, values_for(c.host, c.dir, c.file, &reads));
        EXPECT_EQ(line.refusal(), "");
        EXPECT_EQ(line.shown(), c.shown);
        V words;
        std::string refusal;
        EXPECT_TRUE(line.words(line.shown(), &words, &refusal)) << refusal;
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(reads.user, c.reads.user);
        EXPECT_EQ(reads.password, c.reads.password);
    }
}

// A value never becomes the program, never starts a word with '-' and never
// carries a control character, also after the user's edit; the password is
// never read for a refused line.
TEST(FtpCommand, RefusesWhatAValueMustNotBecome) {
    struct Case {
        const char* name;
        const char* tmpl;
        const char* host;
        const char* file;
        const char* edit;  // nullptr: OK pressed on the text as shown
        const char* refusal;
        bool refused_as_shown;
    };
    const Case cases[] = {
        {"host as program", "%h %f", "h", "f", nullptr,
         "The FTP command was not started: the host name would become the program name.", true},
        {"host starting with '-'", "get %h %f", "-oProxyCommand=x", "f", nullptr,
         "The FTP command was not started: the host name would start an argument with '-'.", true},
        {"file as an option", "get %h %f", "h", "--output=/tmp/z", nullptr,
         "The FTP command was not started: the file name would start an argument with '-'.", true},
        {"newline in a file", "get %f", "h", "a\nb", nullptr,
         "The FTP command was not started: the file name holds a control character.", true},
        {"a C1 control in UTF-8 in a file", "get %f", "h", "a\xc2\x9b" "2J", nullptr,
         "The FTP command was not started: the file name holds a control character.", true},
        {"tab in a host", "get %h %f", "h\tx", "f", nullptr,
         "The FTP command was not started: the host name holds a control character.", true},
        {"password as program", "%p %f", "h", "f", nullptr,
         "The FTP command was not started: the password would become the program name.", false},
        {"program word deleted by the user", "get %f", "h", "f", "'f'",
         "The FTP command was not started: the file name would become the program name.", false},
        {"quote opened by the user", "get %f", "h", "f", "get 'f",
         "The FTP command has an unmatched quote.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reads reads;
        const FtpCommand line(c.tmpl, values_for(c.host, "/", c.file, &reads));
        EXPECT_EQ(line.refusal(), c.refused_as_shown ? c.refusal : "");
        V words;
        std::string refusal;
        const std::string edited = c.edit != nullptr ? c.edit : line.shown();
        EXPECT_EQ(line.words(edited, &words, &refusal), c.refusal[0] == '\0');
        EXPECT_EQ(refusal, c.refusal);
        if (c.refusal[0] != '\0') EXPECT_TRUE(words.empty());
    }
    // An edit keeps what it did not touch: the value is still data.
    Reads reads;
    const FtpCommand line("get %f", values_for("h", "/", "-f", &reads));
    ASSERT_EQ(line.shown(), "get '-f'");
    V words;
    std::string refusal;
    EXPECT_FALSE(line.words("get -- '-f'", &words, &refusal));  // inserted before the value: still a value
    EXPECT_EQ(refusal, "The FTP command was not started: the file name would start an argument with '-'.");
    EXPECT_TRUE(line.words("get x'-f'", &words, &refusal)) << refusal;
    EXPECT_EQ(words, (V{"get", "x-f"}));
}

// A bare program name is looked for on PATH only, never in the FTP
// directory where downloads land; a name with a '/' is taken as it is.
TEST(FtpCommand, FindsTheProgramOnThePathOnly) {
    TempDir dir;
    TempDir bin;
    const auto program = [](TempDir& in, const char* name) {
        in.write(name, "#!/bin/true\n");
        ASSERT_EQ(chmod(in.file(name).c_str(), 0755), 0);
    };
    program(dir, "mine");
    program(dir, "curl");  // a download named like a program
    dir.write("plain", "not a program\n");
    program(bin, "mine");
    program(bin, "other");
    const std::string path = "relative:" + bin.path() + "::/nonexistent";
    EXPECT_EQ(ftp_find_program("mine", dir.path(), path), bin.file("mine"));
    EXPECT_EQ(ftp_find_program("other", dir.path(), path), bin.file("other"));
    EXPECT_EQ(ftp_find_program("curl", dir.path(), path), "");
    EXPECT_EQ(ftp_find_program("plain", dir.path(), path), "");
    EXPECT_EQ(ftp_find_program("missing", dir.path(), path), "");
    EXPECT_EQ(ftp_find_program("./mine", dir.path(), path), dir.file("mine"));
    EXPECT_EQ(ftp_find_program("./plain", dir.path(), path), "");  // not executable
    EXPECT_EQ(ftp_find_program(bin.file("other"), dir.path(), ""), bin.file("other"));
    EXPECT_EQ(ftp_find_program("", dir.path(), path), "");

    // The program a terminal is told to run must be there as well.
    EXPECT_EQ(ftp_missing_program({"mine", "-e", "other", "x"}, dir.path(), path), "");
    EXPECT_EQ(ftp_missing_program({"mine", "-e", "curl", "x"}, dir.path(), path), "curl");
    EXPECT_EQ(ftp_missing_program({"xterm", "-e", "other"}, dir.path(), path), "xterm");
    EXPECT_EQ(ftp_missing_program_text("xterm"),
              "FAILED to start FTP transfer.\nThe program \"xterm\" was not found on PATH.\nInstall it, or name "
              "another program (or its full path)\nin the command of the FTP setup dialog.");
}

// The default command is one this machine can run: curl in a terminal
// window when there is one, curl alone otherwise; without curl, the xterm
// form, whose start names what is missing.
TEST(FtpCommand, TheDefaultCommandFitsTheMachine) {
    TempDir bin;
    const auto program = [&bin](const char* name) {
        bin.write(name, "#!/bin/true\n");
        ASSERT_EQ(chmod(bin.file(name).c_str(), 0755), 0);
    };
    const std::string fetch = "curl --globoff --netrc-file %n --remote-name ftp://%h:%P%d/%f";
    EXPECT_EQ(ftp_default_command(bin.path()), "xterm -e " + fetch);
    program("curl");
    EXPECT_EQ(ftp_default_command(bin.path()), "curl --silent --show-error --globoff --netrc-file %n --remote-name "
                                               "ftp://%h:%P%d/%f");
    program("x-terminal-emulator");
    EXPECT_EQ(ftp_default_command(bin.path()), "x-terminal-emulator -e " + fetch);
    program("xterm");
    EXPECT_EQ(ftp_default_command(bin.path()), "xterm -e " + fetch);
}

// In an address, every value is percent-encoded: a name cannot add a user,
// a host or a port, end the path, or become a pattern of the program; %h is
// the bare host name and %P its port.
TEST(FtpCommand, ValuesInAnAddressArePercentEncoded) {
    struct Case {
        const char* name;
        const char* host;
        const char* dir;
        const char* file;
        const char* url;  // the address word, as run
    } cases[] = {
        {"plain", "ftp.example.org(2121)", "/pub/gnu", "emacs.tar", "ftp://ftp.example.org:2121/pub/gnu/emacs.tar"},
        {"default port", "ftp.example.org", "/pub", "a b.txt", "ftp://ftp.example.org:21/pub/a%20b.txt"},
        {"another host in the directory", "ftp.good.example", "@127.0.0.1:2137/pub", "file.txt",
         "ftp://ftp.good.example:21%40127.0.0.1%3A2137/pub/file.txt"},
        {"a pattern", "h", "/pub", "f[1-3].txt", "ftp://h:21/pub/f%5B1-3%5D.txt"},
        {"braces and a star", "h", "/pub", "{a,b}*", "ftp://h:21/pub/%7Ba%2Cb%7D%2A"},
        {"a fragment", "h", "/pub", "evil.sh#README.txt", "ftp://h:21/pub/evil.sh%23README.txt"},
        {"a query and a slash", "h", "/pub", "x?y/z", "ftp://h:21/pub/x%3Fy%2Fz"},
        {"a user in the host", "evil@h", "/", "f", "ftp://evil%40h:21//f"},
        {"not a port", "h(x)", "/", "f", "ftp://h%28x%29:21//f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reads reads;
        const FtpCommand line("get ftp://%h:%P%d/%f", values_for(c.host, c.dir, c.file, &reads));
        V words;
        std::string refusal;
        ASSERT_TRUE(line.words(line.shown(), &words, &refusal)) << refusal;
        EXPECT_EQ(words, (V{"get", c.url}));
    }
    {
        // The address of the earlier default, where '@' made a new host.
        Reads reads;
        const FtpCommand line("get ftp://%h%d/%f", values_for("ftp.good.example", "@127.0.0.1:2137/pub", "f", &reads));
        V words;
        std::string refusal;
        ASSERT_TRUE(line.words(line.shown(), &words, &refusal)) << refusal;
        EXPECT_EQ(words, (V{"get", "ftp://ftp.good.example%40127.0.0.1%3A2137/pub/f"}));
    }
    // The password too, where it lands in an address.
    Reads reads;
    FtpValues v = values_for("h", "/", "f", &reads);
    v.password = [] { return std::string("p@ss:w/rd"); };
    const FtpCommand line("get ftp://%u:%p@%h/%f", v);
    V words;
    std::string refusal;
    ASSERT_TRUE(line.words(line.shown(), &words, &refusal)) << refusal;
    EXPECT_EQ(words, (V{"get", "ftp://anonymous:p%40ss%3Aw%2Frd@h/f"}));
}

// "%n" becomes a private file that holds the host, the user name and the
// password, so that the password is in no argument; a file named like the
// settings file, or a hidden one, is refused.
TEST(FtpCommand, ThePasswordGoesThroughAPrivateFile) {
    Reads reads;
    FtpValues v = values_for("ftp.example.org(2121)", "/pub", "f.txt", &reads);
    v.password = [] { return std::string("two words\"x"); };
    const FtpCommand line("curl --netrc-file %n ftp://%h:%P%d/%f", v);
    EXPECT_EQ(line.shown(), "curl --netrc-file %n ftp://'ftp.example.org':'2121''/pub'/'f.txt'");
    V words;
    std::string refusal;
    ASSERT_TRUE(line.words(line.shown(), &words, &refusal)) << refusal;
    ASSERT_EQ(words.size(), 4u);
    for (const std::string& w : words) EXPECT_EQ(w.find("two words"), std::string::npos) << w;
    struct stat st {};
    ASSERT_EQ(stat(words[2].c_str(), &st), 0) << words[2];
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::ifstream in(words[2]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "machine ftp.example.org\nlogin anonymous\npassword \"two words\\\"x\"\n");

    for (const char* name : {"vestigor.ini", "Vestigor.INI", ".bash_login"}) {
        SCOPED_TRACE(name);
        const FtpCommand refused("curl -O ftp://%h%d/%f", values_for("h", "/", name, &reads));
        const std::string why = name[0] == '.' ? "starts with '.' (a hidden file)" : "is the settings file's name";
        EXPECT_EQ(refused.refusal(), "The FTP command was not started: the file name " + why +
                                         ": the program would save it under that name.");
    }
}
