/*
 * Builds the messages a user reads when a request ends. It covers plain error sentences keyed on
 * transport and protocol codes, and the hit count. It also builds a port-unreachable message that,
 * when the server's first address is this machine's, suggests a command to start a server there.
 */
#include "client/outcome.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "prospero/status.h"
#include "client/host_port.h"
#include "client/settings.h"
#include "transport/ardp.h"
#include "transport/net.h"

bool address_is_this_machine(uint32_t address_network_order) {
    const uint32_t host_order = ntohl(address_network_order);
    // The address is converted to host order so that the top byte is the first octet. Any
    // 127.x.x.x counts at once, and an unreadable interface list leaves only loopback as this
    // machine.
    if ((host_order >> 24) == 127) return true;  // 127.0.0.0/8
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool mine = false;
    // Only IPv4 interfaces that have an address are compared, and the loop stops at the first
    // match.
    for (const ifaddrs* i = list; i != nullptr && !mine; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
            mine = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address_network_order;
    freeifaddrs(list);
    return mine;
}

std::string port_unreachable_message(const std::string& server, const HOST_ENTRY* address) {
    // The host and the port the request went to: "(port)" of the entry, or
    // the service's port.
    std::string host = server;
    std::string port;
    // A "host(port)" entry supplies both parts. A plain host, or a text that does not parse, keeps
    // the whole entry as the host. Its port comes from the services database (read in network
    // order) or the default.
    if (HostPort hp; parse_host_port(server, &hp) && hp.port != HOST_PORT_NONE) {
        host = hp.host;
        port = std::to_string(hp.port);
    } else {
        const uint16_t service = net_service_port("dirsrv", "udp");
        port = std::to_string(service != 0 ? ntohs(service) : NET_DEFAULT_DIRSRV_PORT);
    }
    std::string text = "No Archie server answers at " + host + ", port " + port + ".";
    // Only the first resolved address is checked, and a missing address gets the generic hint.
    if (address == nullptr || address->addr_count < 1 || !address_is_this_machine(address->addresses[0].s_addr))
        return text + " The host is there, but nothing takes requests at that port: check the server's name and "
                      "port in Options > Servers.";
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address->addresses[0], dotted, sizeof dotted);
    const std::string listen = std::string(dotted) == "127.0.0.1" ? "" : std::string(" --listen ") + dotted;
    return text + "\n\nThat is this machine. Start the server there, for example with\n    vestigor-server" + listen +
           " --port " + port +
           " --tree HOST=FOLDER\nwhich offers the files under FOLDER as host HOST (see man vestigor-server); "
           "then search again.";
}
std::string plain_error_sentence(int code, int search_type, const std::string& server, const std::string& detail) {
    // This ends the refusal sentences: an empty detail gives ".", and a detail "bad pattern" gives
    // ": bad pattern". The transport cases ignore it.
    const std::string quoted = detail.empty() ? std::string(".") : ": " + detail;
    switch (code) {
        case ARDP_TIMEOUT:
            return "The server " + server + " did not answer in time.";
        case ARDP_REFUSED:
            return "The server " + server + " refused the request.";
        case ARDP_BAD_HOSTNAME:
            return "The server " + server + " passed the search on to a host whose name could not be resolved.";
        case ARDP_NOT_SENT:
        case ARDP_UDP_CANT:
            return "The request could not be sent to " + server + ".";
        case PERR_PROTOCOL:
        case PERR_SERVER_FAILED:
        case PFAILURE:
        case PERR_UNIMPLEMENTED:
            if (search_type == SEARCH_REGEX) return "The server refused the regular expression" + quoted;
            return "The server could not carry out the search" + quoted;
        case PERR_NOT_AUTHORIZED:
            return "The server does not allow this search" + quoted;
        case PERR_NOT_FOUND:
            return "The server does not know what was asked for" + quoted;
        default:
            return {};
    }
}

std::string hits_text(long hits, int max_hits) {
    const std::string count = std::to_string(hits) + (hits == 1 ? " hit" : " hits");
    // Hits at or above a positive limit count as reached. With a limit of 20, both 20 and 21 hits
    // give the notice, while 19 gives "19 hits.". One hit gives "1 hit.".
    if (max_hits <= 0 || hits < max_hits) return count + ".";
    return count + ": Max Hits (Advanced) reached; there may be more.";
}
