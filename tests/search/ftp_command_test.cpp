// The FTP command line: filling the template, the text shown for editing,
// the words run, the refusals, and the lookup of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "search/ftp_command.h"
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
        {"tab in a host", "get ftp://%h/%f", "h\tx", "f", nullptr,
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

TEST(FtpCommand, FindsTheProgramInTheDirectoryThenOnThePath) {
    TempDir dir;
    TempDir bin;
    const auto program = [](TempDir& in, const char* name) {
        in.write(name, "#!/bin/true\n");
        ASSERT_EQ(chmod(in.file(name).c_str(), 0755), 0);
    };
    program(dir, "mine");
    dir.write("plain", "not a program\n");
    program(bin, "mine");
    program(bin, "other");
    const std::string path = "relative:" + bin.path() + "::/nonexistent";
    EXPECT_EQ(ftp_find_program("mine", dir.path(), path), dir.file("mine"));
    EXPECT_EQ(ftp_find_program("other", dir.path(), path), bin.file("other"));
    EXPECT_EQ(ftp_find_program("plain", dir.path(), path), "");  // not executable
    EXPECT_EQ(ftp_find_program("missing", dir.path(), path), "");
    EXPECT_EQ(ftp_find_program("./mine", dir.path(), path), dir.path() + "/./mine");
    EXPECT_EQ(ftp_find_program(bin.file("other"), dir.path(), ""), bin.file("other"));
    EXPECT_EQ(ftp_find_program("", dir.path(), path), "");
}
