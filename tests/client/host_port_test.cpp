// The one reader of "HOST(PORT)" and the callers that check names with it.
#include <gtest/gtest.h>

#include <string>

#include "client/host_port.h"
#include "client/search_setup.h"
#include "download/names.h"

// Every text goes through each reader. The failing rows leave host and port zeroed, and for them
// only the refusal is checked.
TEST(HostPort, OneTableForEveryReader) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"archie.example", true, "archie.example", HOST_PORT_NONE},
        {"archie.example(1525)", true, "archie.example", 1525},
        {"127.0.0.1(1)", true, "127.0.0.1", 1},
        {"h(65535)", true, "h", 65535},
        {"h(00080)", true, "h", 80},  // five digits, leading zeros allowed
        {"h(0)", false},
        {"h(65536)", false},
        {"h(000080)", false},  // six digits
        {"h()", false},
        {"h(12", false},
        {"h(12)x", false},
        {"h(1a)", false},
        {"h(-1)", false},
        {"h(1)(2)", false},
        {"(21)", true, "", 21},  // the host is the caller's to check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a value no row yields, so a failed parse can be shown to leave the output
        // untouched.
        HostPort hp{"unchanged", 7};
        EXPECT_EQ(parse_host_port(c.text, &hp), c.ok);
        EXPECT_EQ(server_port_valid(c.text), c.ok);  // the server list's check
        std::string host;
        int port = 0;
        // Gives a NAME_ code and fills host and port only when the name is accepted.
        const int named = split_host_port(c.text, &host, &port);  // a download's host
        if (!c.ok) {
            EXPECT_EQ(hp.host, "unchanged");
            EXPECT_EQ(named, NAME_BAD_PORT);
            continue;
        }
        EXPECT_EQ(hp.host, c.host);
        EXPECT_EQ(hp.port, c.port);
        // With no port the text comes back as written; with a port it is rebuilt from the number,
        // so "h(00080)" comes back as "h(80)".
        EXPECT_EQ(host_port_text(hp), c.port == HOST_PORT_NONE ? std::string(c.text)
                                                               : std::string(c.host) + "(" + std::to_string(c.port) + ")");
        EXPECT_EQ(host_port_host(c.text), c.host);
        // The second argument is what is returned when the text names no port.
        EXPECT_EQ(host_port_port(c.text, 1525), c.port == HOST_PORT_NONE ? 1525 : c.port);
        // "(21)" parses with an empty host; parse_host_port accepts it, but the download's
        // splitter refuses it as a bad host.
        if (c.host[0] == '\0') {
            EXPECT_EQ(named, NAME_BAD_HOST);
        } else {
            EXPECT_EQ(named, NAME_OK);
            EXPECT_EQ(host, c.host);
            // With no port the download falls back to FTP_DEFAULT_PORT rather than HOST_PORT_NONE.
            EXPECT_EQ(port, c.port == HOST_PORT_NONE ? FTP_DEFAULT_PORT : c.port);
        }
    }
}
