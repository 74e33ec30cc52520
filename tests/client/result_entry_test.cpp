// The result entry record, checked once, and the download request made of it.
#include <gtest/gtest.h>

#include <string>

#include "client/result_entry.h"
#include "download/from_settings.h"
#include "tests/support/tempdir.h"
#include "text/list.h"

// Rows that expect a refusal stop after the code. A port of 0 is refused, and so are a host
// starting with '-', one holding a space and an empty one.
TEST(ResultEntry, FromTheListsTextsCheckedOnce) {
    const struct {
        const char* host;
        const char* directory;
        const char* name;
        int code;
        const char* bare_host;
        int port;
        const char* path;
        int download_port;
    } cases[] = {
        {"ftp.example", "/pub/gnu", "emacs.tar", ENTRY_OK, "ftp.example", HOST_PORT_NONE, "/pub/gnu/emacs.tar", 21},
        {"ftp.example(2121)", "/", "top", ENTRY_OK, "ftp.example", 2121, "/top", 2121},
        {"10.0.0.1", "", "x", ENTRY_OK, "10.0.0.1", HOST_PORT_NONE, "/x", 21},
        {"ftp.example(0)", "/", "x", ENTRY_BAD_PORT},
        {"-rf", "/", "x", ENTRY_BAD_HOST},
        {"a b", "/", "x", ENTRY_BAD_HOST},
        {"", "/", "x", ENTRY_BAD_HOST},
    };
    TempDir dir;
    // Supplies the user and the active mode; the request takes host, port and path from the entry
    // and these two from the file.
    dir.write("vestigor.ini", "[FTP]\nFtpUserName=me\nActiveMode=1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ResultEntry e;
        ASSERT_EQ(result_entry_from_texts(c.host, c.directory, c.name, &e), c.code);
        if (c.code != ENTRY_OK) continue;
        EXPECT_EQ(e.host, c.bare_host);
        EXPECT_EQ(e.port, c.port);
        // Directory and name are joined with one slash: "/" and "top" give "/top", "" and "x" give
        // "/x".
        EXPECT_EQ(e.path(), c.path);
        // Gives back the text as the list held it, port included.
        EXPECT_EQ(e.host_text(), c.host);
        const DOWNLOAD_REQUEST r = download_request_for(e, dir.file("vestigor.ini"));
        EXPECT_EQ(r.host, c.bare_host);
        // An entry with no port (HOST_PORT_NONE) downloads on 21.
        EXPECT_EQ(r.port, c.download_port);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.user, "me");  // the rest from the settings
        EXPECT_TRUE(r.active);
    }
}

// The host and port come from the text after "ARCHIE/HOST/" in hsoname, not from vl->host, which
// names the server; the server text is kept as passed in.
TEST(ResultEntry, FromALinkWithItsServer) {
    VLINK* vl = vl_alloc();
    vl->target = stcopy_into("DIRECTORY", vl->target);
    vl->host = stcopy("archie.test");
    vl->hsoname = stcopy("ARCHIE/HOST/ftp.example(2121)/pub/x11");
    vl->name = stcopy("x11");
    ResultEntry e;
    ASSERT_EQ(result_entry_of_link(vl, "archie.test(1525)", &e), ENTRY_OK);
    EXPECT_EQ(e.server, "archie.test(1525)");
    EXPECT_EQ(e.host, "ftp.example");
    EXPECT_EQ(e.port, 2121);
    EXPECT_EQ(e.directory, "/pub");
    EXPECT_EQ(e.name, "x11");
    // Follows from the link's target being "DIRECTORY".
    EXPECT_TRUE(e.is_directory);
    vl_free(vl);
}
