// The two ftp:// addresses of an entry, from the one encoder.
#include <gtest/gtest.h>

#include <string>

#include "client/ftp_url.h"

TEST(FtpUrl, ForPeopleAndForTheTransfer) {
    const struct {
        const char* host;  // as the Hosts list writes it
        const char* path;
        bool directory;
        const char* for_people;
        const char* for_transfer;  // the port the download uses: the entry's, else 21
    } cases[] = {
        {"ftp.example", "/pub/gnu/emacs.tar.gz", false, "ftp://ftp.example/pub/gnu/emacs.tar.gz",
         "ftp://ftp.example:21/%2Fpub/gnu/emacs.tar.gz"},
        {"ftp.example", "/pub/gnu", true, "ftp://ftp.example/pub/gnu/", "ftp://ftp.example:21/%2Fpub/gnu"},
        {"ftp.example", "/", true, "ftp://ftp.example/", "ftp://ftp.example:21/%2F"},
        {"ftp.example(2121)", "/pub/a b#c?d", false, "ftp://ftp.example:2121/pub/a%20b%23c%3Fd",
         "ftp://ftp.example:2121/%2Fpub/a%20b%23c%3Fd"},
        {"ftp.example", "/pub/%41\xe9", false, "ftp://ftp.example/pub/%2541%E9", "ftp://ftp.example:21/%2Fpub/%2541%E9"},
        // Not a port: the parentheses stay part of the (encoded) name.
        {"odd(name)", "/x", false, "ftp://odd%28name%29/x", "ftp://odd%28name%29:21/%2Fx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.for_people);
        EXPECT_EQ(ftp_url(c.host, c.path, c.directory), c.for_people);
        std::string host = c.host;
        int port = 21;
        if (const size_t open = host.find("(2121)"); open != std::string::npos) {
            host.resize(open);
            port = 2121;
        }
        EXPECT_EQ(ftp_transfer_url(host, port, c.path), c.for_transfer);
    }
    // A relative path is made absolute for people.
    EXPECT_EQ(ftp_url("h", "pub", false), "ftp://h/pub");
}
