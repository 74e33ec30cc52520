/*
 * Turns a failed request into a Failure, which holds a plain message and the exit status to give.
 * server_name rewrites what the user typed into HOST or HOST(PORT), and where formats that form
 * for messages. request_failure handles the known ARDP and Prospero codes first. Any other code in
 * the ARDP range becomes a generic network failure. The rest fall back to the Prospero message
 * text, cut short before its parenthesis.
 */
#include "tools/search/failure.h"

#include <algorithm>

#include "client/host_port.h"
#include "client/neterr.h"
#include "client/search_setup.h"
#include "prospero/status.h"
#include "tools/search/cli.h"
#include "transport/ardp.h"
#include "transport/net.h"

namespace {

// An empty string is false, so "host:" with nothing after the colon is refused as a bad port.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Passes NET_DEFAULT_DIRSRV_PORT as the fallback, so every message names a port even when the
// server has none.
int port_of(const std::string& server) { return host_port_port(server, NET_DEFAULT_DIRSRV_PORT); }

}  // namespace

std::string where(const std::string& server) {
    return host_port_host(server) + " port " + std::to_string(port_of(server));
}

// Rejects anything with "://" in it. A single trailing colon port is rewritten, so "h:8080"
// becomes "h(8080)". A name that already has "(" skips the colon step and is judged only by
// server_port_valid.
std::string server_name(const std::string& given, std::string* why) {
    std::string name = cut_server_name(given);
    if (name.find("://") != std::string::npos) {
        *why = "the server is a host name, HOST(PORT) or HOST:PORT, not an address like " + name;
        return "";
    }
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos && name.find('(') == std::string::npos) {
        const std::string port = name.substr(colon + 1);
        // find(':') differing from rfind(':') means two or more colons, as in "h:1:2". That form
        // is refused rather than guessed.
        if (!all_digits(port) || name.find(':') != colon) {
            *why = "bad port in the server name " + name + ": it must be a number from 1 to 65535";
            return "";
        }
        name = name.substr(0, colon) + "(" + port + ")";
    }
    // The last check covers the range from 1 to 65535 and the HOST(PORT) form, whether the user
    // typed it or it was made just above.
    if (!server_port_valid(name)) {
        *why = "bad port in the server name " + name + ": it must be a number from 1 to 65535";
        return "";
    }
    return name;
}

// The status is CLI_USAGE only for PERR_NOT_FOUND and for a PERR_PROTOCOL error caused by the
// request. Every other code gives CLI_FAILED.
Failure request_failure(int16_t code, const std::string& server, const std::string& detail, int net_error, bool regex,
                        bool local) {
    // Stays empty when there is no detail, so no message ends in a dangling ": ".
    const std::string with_detail = detail.empty() ? "" : ": " + detail;
    switch (code) {
        case ARDP_PORT_UNREACHABLE: {
            // The host said so: nothing listens at that port.
            const int port = port_of(server);
            std::string text = "no Archie server answers at " + host_port_host(server) + " port " + std::to_string(port);
            // The start hint adds --port only when the port is not the default. For example, port
            // 1525 gives "vestigor-server --port 1525 --tree ...".
            if (local)
                text += "; to start one on this machine: vestigor-server" +
                        (port != NET_DEFAULT_DIRSRV_PORT ? " --port " + std::to_string(port) : std::string()) +
                        " --tree localhost=DIR (see vestigor-server(1))";
            return {CLI_FAILED, text};
        }
        case ARDP_TIMEOUT:
            return {CLI_FAILED, "no answer from " + where(server) + " (timed out); is an Archie server running there?"};
        case ARDP_REFUSED:
            return {CLI_FAILED, "the server at " + where(server) + " refused the request" + with_detail};
        case ARDP_BAD_HOSTNAME:
            return {CLI_FAILED, no_such_host_text(host_port_host(server), 0)};
        case ARDP_UDP_CANT:
            return {CLI_FAILED, "cannot open a local UDP port" + with_detail};
        case ARDP_BAD_VERSION:
        case PERR_BAD_VERSION:
            return {CLI_FAILED, "the server at " + where(server) + " speaks another protocol version" + with_detail};
        case PERR_PROTOCOL: {
            // The server's ERROR: the request was malformed, unless the
            // server could not finish its answer.
            const bool server_side = detail.rfind("reply too large", 0) == 0 || detail.find("out of memory") != std::string::npos;
            if (server_side) return {CLI_FAILED, "the server could not answer" + with_detail};
            return {CLI_USAGE, std::string(regex ? "the server refused the regular expression" : "the server refused the request") +
                                   with_detail};
        }
        case PERR_NOT_FOUND:
            return {CLI_USAGE, "not found on the server" + with_detail};
        case PERR_SERVER_FAILED:
            return {CLI_FAILED, "the server failed" + with_detail};
        case PERR_NOT_AUTHORIZED:
            return {CLI_FAILED, "the server does not allow this request" + with_detail};
        case PARSE_ERROR:
        case PERR_BAD_RESPONSE:
            return {CLI_FAILED, "the reply of " + where(server) + " could not be read" + with_detail};
        default:
            break;
    }
    // Any ARDP code not handled above ends up here. The detail text is preferred, and the network
    // error text is used only when the detail is empty and net_error is nonzero.
    if (code >= ARDP_PORT_UNKN && code <= ARDP_FAILURE) {
        const std::string net = net_error != 0 ? ": " + plain_network_text(net_error) : "";
        return {CLI_FAILED, "the request to " + where(server) + " failed" + (detail.empty() ? net : with_detail)};
    }
    // The catalogue text is cut at its first " (", so a message "X (Y)" is reported as "X".
    std::string message = p_error_message(code);
    const size_t paren = message.find(" (");
    if (paren != std::string::npos) message.resize(paren);
    return {CLI_FAILED, "the request failed: " + message + with_detail};
}
