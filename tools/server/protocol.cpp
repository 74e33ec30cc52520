/*
 * Turns one request text into one reply text. handle_request reads the request line by line,
 * collecting the MOTD wish, the directory, the LIST pattern and the AR_DOMAIN/AR_PATHCOMP
 * restrictions. It then dispatches on the directory: an ARCHIE/MATCH(...) path runs a search,
 * ARCHIE/HOST lists the hosts, and ARCHIE/HOST/<host><path> lists one directory. Every link goes
 * through Reply, whose OUTPUT writes into packets. After each link, too_long may throw the text
 * away for a single error line once the configured bound is passed. Running out of memory surfaces
 * as std::bad_alloc from too_long or Reply::str, so no partial reply is returned.
 */
#include "tools/server/protocol.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "prospero/grammar.h"
#include "prospero/request.h"
#include "text/lines.h"
#include "text/list.h"
#include "text/perr.h"
#include "text/qscan.h"
#include "text/regex.h"
#include "text/timestamp.h"

namespace {

// Directory links point back at this server under this prefix followed by the host name and path;
// list_directory strips the prefix and one slash to recover them.
constexpr const char* kHostDirectory = "ARCHIE/HOST";
// The fewest octets one link of a reply takes (its LINK line and four
// attribute lines): a reply of at most N octets holds fewer than N / this.
constexpr size_t kLeastLinkOctets = 64;

// Holds the reply text, the output writer bound to it, and the number of links written. The
// private fields cache how far octets() has already counted.
struct Reply {
    RREQ* text = nullptr;
    OUTPUT out;
    int links = 0;
    Reply() { restart(); }
    ~Reply() { rreq_free(text); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    // Drops what was written and starts again with an empty text.
    void restart() {
        rreq_free(text);
        text = rreq_alloc();
        if (text == nullptr) throw std::bad_alloc();
        // out is bound again to the fresh text, so later writes do not go into the packets just
        // freed.
        rreq_to_output(text, &out);
        links = 0;
        // The cached packet pointed into the freed text, so counting starts over from the first
        // packet.
        counted_ = nullptr;
        packets_ = 0;
    }
    // The octets written so far. Every packet but the last is full, so only
    // the packets added since the last call are walked.
    size_t octets() {
        for (const PACKET* p = counted_ != nullptr ? counted_->next : text->to_send; p != nullptr; p = p->next) {
            counted_ = p;
            ++packets_;
        }
        // For example, three packets with 100 octets in the last give 2 * PACKET_MAX_TEXT + 100.
        return counted_ == nullptr ? 0 : (packets_ - 1) * static_cast<size_t>(PACKET_MAX_TEXT) + counted_->length;
    }
    std::string str() const {
        if (out.failed) throw std::bad_alloc();  // a text with holes is no reply
        std::string s;
        for (const PACKET* p = text->to_send; p != nullptr; p = p->next) s.append(p->start, p->length);
        return s;
    }

private:
    const PACKET* counted_ = nullptr;
    size_t packets_ = 0;
};

// A reason that came from the request stays on its one reply line.
std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

void error_line(Reply& r, const std::string& reason) { out_printf(&r.out, "ERROR %s\n", one_line(reason).c_str()); }

// True, with the reply replaced by an error, when the links written so far
// make it longer than the server sends: a reply that cannot go out is not
// made to the end. Throws std::bad_alloc once some text could not be written.
bool too_long(Reply& r, const ServerConfig& config) {
    if (r.out.failed) throw std::bad_alloc();  // no use going on
    // A bound of 0 means unbounded. With a bound of 1000 and 1200 octets written, the text is
    // restarted and holds only the error line.
    if (config.max_reply_octets == 0 || r.octets() <= config.max_reply_octets) return false;
    r.restart();
    const std::string most = std::to_string(config.max_reply_octets);
    error_line(r, "reply too large: more than " + most + " octets, this server sends at most " + most +
                      "; narrow the request");
    return true;
}

void not_found(Reply& r, const std::string& reason) {
    out_printf(&r.out, "FAILURE NOT-FOUND %s\n", one_line(reason).c_str());
}


// The records of one link are released however its writing ends (running
// out of memory throws).
using LinkRecord = std::unique_ptr<VLINK, void (*)(VLINK*)>;
LinkRecord new_link() { return LinkRecord(vl_alloc(), vl_free); }

ATTRIB* text_attribute(const char* name, const std::string& value) {
    // The unique_ptr frees the attribute if a copy inside throws; release hands ownership to the
    // caller only once it is complete.
    std::unique_ptr<ATTRIB, void (*)(ATTRIB*)> at(at_alloc(), at_free);
    at->precedence = ATR_PREC_OBJECT;
    at->nature = ATR_NATURE_INTRINSIC;
    at->name = stcopy(name);
    at->avtype = ATR_SEQUENCE;
    at->value.sequence = tk_append(value.c_str(), nullptr);
    return at.release();
}

void write_entry_link(Reply& r, const LinkRecord& vl) {
    out_printf(&r.out, "LINK");
    write_link(&r.out, vl.get(), 0, nullptr);
    for (const ATTRIB* at = vl->attributes; at != nullptr; at = at->next) write_attribute(&r.out, at, 0);
    ++r.links;
}

void host_attributes(VLINK* vl, const IndexHost& h) {
    list_append(vl->attributes, text_attribute("AR_H_IP_ADDR", h.address));
    list_append(vl->attributes, text_attribute("AR_H_LAST_MOD", time_to_stamp(h.indexed)));
}

void write_entry(Reply& r, const ServerConfig& config, const IndexLink& e) {
    const std::string path = e.dir + "/" + e.name;
    const LinkRecord vl = new_link();
    vl->name = stcopy(e.name.c_str());
    if (e.is_dir) {
        vl->target = stcopy_into("DIRECTORY", vl->target);
        vl->host = stcopy(config.host_name.c_str());
        // Directories are served by this server under ARCHIE/HOST/<host><path>, so a client lists
        // them through list_directory. Files point at their own host.
        vl->hsoname = stcopy((std::string(kHostDirectory) + "/" + e.host.name + path).c_str());
    } else {
        vl->host = stcopy(e.host.name.c_str());
        vl->hsoname = stcopy(path.c_str());
    }
    host_attributes(vl.get(), e.host);
    list_append(vl->attributes, text_attribute("SIZE", std::to_string(e.size)));
    list_append(vl->attributes, text_attribute("UNIX-MODES", e.mode));
    // A zero mtime leaves the attribute out.
    if (e.mtime != 0) list_append(vl->attributes, text_attribute("LAST-MODIFIED", time_to_stamp(e.mtime)));
    if (!e.link_target.empty()) list_append(vl->attributes, text_attribute("LINK-TARGET", e.link_target));
    write_entry_link(r, vl);
}

void unavailable(Reply& r) { error_line(r, "the index is unavailable; try again later"); }

// False when the reply grew too long (and is an error now).
bool list_hosts(Reply& r, IndexBackend& index, const ServerConfig& config, const char* pattern) {
    std::vector<IndexHost> hosts;
    std::string error;
    if (index.hosts(&hosts, &error) != IndexResult::OK) {
        unavailable(r);
        return false;
    }
    for (const IndexHost& h : hosts) {
        // The pattern filtering happens here, after the backend returned every host.
        if (pattern != nullptr && !name_matches(h.name.c_str(), pattern)) continue;
        const LinkRecord vl = new_link();
        vl->name = stcopy(h.name.c_str());
        vl->target = stcopy_into("DIRECTORY", vl->target);
        vl->host = stcopy(config.host_name.c_str());
        vl->hsoname = stcopy((std::string(kHostDirectory) + "/" + h.name + "/").c_str());
        host_attributes(vl.get(), h);
        write_entry_link(r, vl);
        if (too_long(r, config)) return false;
    }
    return true;
}

// "ARCHIE/HOST/<host><path>": one directory of one host.
void list_directory(Reply& r, IndexBackend& index, const ServerConfig& config, const std::string& dir,
                    const char* pattern) {
    // The caller has checked the "ARCHIE/HOST/" prefix. For "ARCHIE/HOST/ftp.x/pub/", rest is
    // "ftp.x/pub/", host is "ftp.x" and path is "/pub/", trimmed to "/pub". With no slash the path
    // is "" (the host's top).
    const std::string rest = dir.substr(std::strlen(kHostDirectory) + 1);
    const size_t slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Fewer than bound/64 links fit, so one more is enough to prove the reply too long. For
    // example, a bound of 6400 asks for at most 101 entries.
    const size_t most =
        config.max_reply_octets == 0 ? SIZE_MAX : config.max_reply_octets / kLeastLinkOctets + 1;
    std::vector<IndexLink> entries;
    std::string error;
    switch (index.directory(host, path, pattern, most, &entries, &error)) {
        case IndexResult::OK:
            break;
        case IndexResult::NO_HOST:
            not_found(r, "no host " + host + " in this index");
            return;
        case IndexResult::NO_DIRECTORY:
            not_found(r, "no directory " + path + " on " + host);
            return;
        default:
            unavailable(r);
            return;
    }
    for (const IndexLink& e : entries) {
        write_entry(r, config, e);
        if (too_long(r, config)) return;
    }
    // Reached only when too_long never fired, so an empty listing says NONE-FOUND instead of
    // nothing.
    if (r.links == 0) out_printf(&r.out, "NONE-FOUND\n");
}

}  // namespace

std::string handle_request(IndexBackend& index, const ServerConfig& config, const std::string& request,
                           RequestSummary* summary) {
    // The error state is shared by every request: what an earlier one left
    // there must never reach this one's reply.
    p_clear_errors();
    Reply r;
    INPUT in = in_from_string(request.c_str(), INPUT_ORIGIN_REPLY);
    bool want_motd = false, listing = false;
    std::string directory, pattern;
    bool has_pattern = false;
    MatchQuery query;
    for (int lines = 0; !in_at_end(&in); ++lines) {
        const char* line = nullptr;
        const char* rest = nullptr;
        // The check comes before each read, so the line after the limit is refused, not read.
        if (lines >= SERVER_MAX_REQUEST_LINES) {
            error_line(r, "malformed request: more than " + std::to_string(SERVER_MAX_REQUEST_LINES) + " lines");
            return r.str();
        }
        if (in_line(&in, &line, &rest) != 0) {
            error_line(r, std::string("malformed request: ") + p_error_text);
            return r.str();
        }
        char word[32] = "";
        qsscanf(line, "%$$s", word, static_cast<int>(sizeof word));
        if (std::strcmp(word, "VERSION") == 0) {
            int16_t version = 0;
            if (qsscanf(rest, "%d", &version) != 1 || version != PROSPERO_VERSION) {
                out_printf(&r.out, "VERSION-NOT-SUPPORTED this server speaks version %d\n", PROSPERO_VERSION);
                return r.str();
            }
        } else if (std::strcmp(word, "AUTHENTICATE") == 0) {
            // Every client is welcome; the authenticator is not checked.
        } else if (std::strcmp(word, "PARAMETER") == 0) {
            if (std::strcmp(rest, "GET MOTD") == 0) want_motd = true;
        } else if (std::strcmp(word, "DIRECTORY") == 0) {
            char* name = nullptr;
            if (qsscanf(rest, "ASCII %'&s", &name) != 1) {
                st_release(name);
                error_line(r, "malformed DIRECTORY line");
                return r.str();
            }
            directory = name;
            st_release(name);
        } else if (std::strcmp(word, "LIST") == 0) {
            char* comp = nullptr;
            char options[64];
            const int16_t n = qsscanf(rest, "%$$s COMPONENTS %'&s", options, static_cast<int>(sizeof options), &comp);
            // The options word must be followed directly by " COMPONENTS". When the component text
            // is absent, n is 1 and any pattern already set stays.
            if (n < 1 || std::strncmp(rest + std::strlen(options), " COMPONENTS", 11) != 0) {
                st_release(comp);
                error_line(r, "malformed LIST line");
                return r.str();
            }
            if (n == 2) {
                pattern = comp;
                // An empty component counts as no pattern, so every name is listed.
                has_pattern = !pattern.empty();
            }
            st_release(comp);
            listing = true;
        } else if (std::strcmp(word, "FILTER") == 0) {
            FILTER* fl = nullptr;
            if (read_filter(&in, line, rest, 0, &fl) != 0) {
                error_line(r, std::string("malformed FILTER line: ") + p_error_text);
                return r.str();
            }
            std::vector<std::string>* into = nullptr;
            // Only these two restriction names are kept; any other filter is read, freed and
            // ignored.
            if (fl->name != nullptr && std::strcmp(fl->name, "AR_DOMAIN") == 0) into = &query.domains;
            if (fl->name != nullptr && std::strcmp(fl->name, "AR_PATHCOMP") == 0) into = &query.pathwords;
            bool too_many = false;
            if (into != nullptr)
                for (const TOKEN* t = fl->args; t != nullptr && !too_many; t = t->next) {
                    // Empty words are skipped and do not count toward the limit. The first word
                    // beyond SERVER_MAX_FILTER_WORDS ends the request with an error.
                    if (t->token == nullptr || t->token[0] == '\0') continue;
                    too_many = into->size() >= SERVER_MAX_FILTER_WORDS;
                    if (!too_many) into->push_back(t->token);
                }
            fl_free(fl);
            if (too_many) {
                error_line(r, std::string("too many words in a restriction: at most ") +
                                  std::to_string(SERVER_MAX_FILTER_WORDS));
                return r.str();
            }
        } else {
            error_line(r, std::string("unknown request line: ") + line);
            return r.str();
        }
    }
    // The MOTD is written only if asked for and configured, and comes before any result or error
    // line.
    if (want_motd && !config.motd.empty()) out_printf(&r.out, "PARAMETER VALUE MOTD %'s\n", config.motd.c_str());
    // The summary's directory and restrictions are filled before dispatch. links is set only when
    // dispatch runs to its end, so an early return leaves it as the caller gave it.
    summary->directory = directory;
    summary->domains = query.domains;
    summary->pathwords = query.pathwords;
    // Without LIST there is nothing to fetch: the reply is SUCCESS, or an error when a DIRECTORY
    // was named anyway.
    if (!listing) {
        if (!directory.empty()) error_line(r, "DIRECTORY without LIST");
        else out_printf(&r.out, "SUCCESS\n");
        return r.str();
    }
    const char* comp = has_pattern ? pattern.c_str() : nullptr;
    const char* rest = nullptr;
    int16_t limits[4];
    char type = 0;
    // 13 is the length of "ARCHIE/MATCH(".
    if (directory.compare(0, 13, "ARCHIE/MATCH(") == 0) {
        // All six fields must parse. For example, "ARCHIE/MATCH(100,1,5,0,r)/^emacs" gives
        // max_hits 100, max_match 1, max_hits_pm 5, offset 0, type 'r' and text "^emacs".
        if (qsscanf(directory.c_str(), "ARCHIE/MATCH(%d,%d,%d,%d,%c)/%r", &limits[0], &limits[1], &limits[2],
                    &limits[3], &type, &rest) != 6) {
            error_line(r, "malformed match path " + directory);
            return r.str();
        }
        query.max_hits = limits[0];
        query.max_match = limits[1];
        query.max_hits_pm = limits[2];
        query.offset = limits[3];
        query.type = type;
        query.text = rest;
        std::string error;
        std::vector<IndexLink> hits;
        const IndexResult result = index.match(query, &hits, &error);
        if (result == IndexResult::UNAVAILABLE) {
            unavailable(r);
            return r.str();
        }
        // TOO_COSTLY carries the backend's explanation in error, worded as a regular expression
        // for types r and R and as a search otherwise.
        if (result == IndexResult::TOO_COSTLY) {
            const bool regex = query.type == 'r' || query.type == 'R';
            out_printf(&r.out, "FAILURE SERVER-FAILED %s too costly: %s; make it more specific\n",
                       regex ? "regular expression" : "search", error.c_str());
            return r.str();
        }
        // Any other result is reported with the backend's own error text.
        if (result != IndexResult::OK) {
            error_line(r, error);
            return r.str();
        }
        for (const IndexLink& e : hits) {
            write_entry(r, config, e);
            // After the bound is passed the reply is a lone error line, so the remaining hits are
            // not written.
            if (too_long(r, config)) return r.str();
        }
        if (hits.empty()) out_printf(&r.out, "NONE-FOUND\n");
    } else if (directory == kHostDirectory) {
        if (!list_hosts(r, index, config, comp)) return r.str();
        if (r.links == 0) out_printf(&r.out, "NONE-FOUND\n");
    } else if (directory.compare(0, 12, "ARCHIE/HOST/") == 0) {
        list_directory(r, index, config, directory, comp);
    } else {
        // Directories outside the three recognised forms are reported as not found rather than as
        // a malformed request.
        not_found(r, "no directory " + directory + " on this server");
    }
    summary->links = r.links;
    return r.str();
}
