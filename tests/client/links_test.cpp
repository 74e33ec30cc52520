// A result link's parts under the tree's reading and the listing's, side
// by side in one table.
#include <gtest/gtest.h>

#include <string>

#include "client/links.h"
#include "text/list.h"

namespace {

// The expected parts as C strings, so both readings of one case fit in one table row.
struct Parts {
    const char* host;
    const char* directory;
    const char* name;
    const char* kind;
    const char* path;
};

void expect_parts(const LinkParts& got, const Parts& want) {
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(got.directory, want.directory);
    EXPECT_EQ(got.name, want.name);
    // kind is compared as C string contents, not as pointers.
    EXPECT_STREQ(got.kind, want.kind);
    EXPECT_EQ(got.path, want.path);
}

}  // namespace

TEST(LinkParts, TheTreesReadingAndTheListingsSideBySide) {
    const std::string long_host(120, 'h');
    const std::string long_name = "ARCHIE/HOST/" + long_host + "/pub";
    // The listing keeps 99 of the 120 'h's of the host.
    const std::string cut_host = long_host.substr(0, 99);  // what a 100-octet buffer holds
    // Where the two readings part: at the top the tree gives "/" and the listing "". An "l" mode
    // turns only the listing's kind into LINK. For a host's own top, the tree keeps the server and
    // the path "/other.h", while the listing takes other.h with an empty path. The tree takes FILE
    // from "DIRECTORY-ISH" and the listing DIRECTORY.
    const struct {
        const char* what;
        const char* target;
        const char* host;
        const char* hsoname;
        const char* name;
        const char* modes;  // UNIX-MODES, nullptr for none
        Parts tree;
        Parts listing;
    } cases[] = {
        {"a file", "FILE", "ftp.h", "/pub/gnu/emacs.tar", "emacs.tar", "-rw-r--r--",
         {"ftp.h", "/pub/gnu", "emacs.tar", "FILE", "/pub/gnu/emacs.tar"},
         {"ftp.h", "/pub/gnu", "emacs.tar", "FILE", "/pub/gnu/emacs.tar"}},
        {"at the top", "FILE", "ftp.h", "/top", "top", nullptr,
         {"ftp.h", "/", "top", "FILE", "/top"},
         {"ftp.h", "", "top", "FILE", "/top"}},
        {"a symbolic link", "FILE", "ftp.h", "/pub/emacs", "emacs", "lrwxrwxrwx",
         {"ftp.h", "/pub", "emacs", "FILE", "/pub/emacs"},
         {"ftp.h", "/pub", "emacs", "LINK", "/pub/emacs"}},
        {"a directory match", "DIRECTORY", "archie.test", "ARCHIE/HOST/other.h/pub/x11", "x11", nullptr,
         {"other.h", "/pub", "x11", "DIRECTORY", "/pub/x11"},
         {"other.h", "/pub", "x11", "DIRECTORY", "/pub/x11"}},
        {"a host's top", "DIRECTORY", "archie.test", "ARCHIE/HOST/other.h", "other.h", nullptr,
         {"archie.test", "/", "other.h", "DIRECTORY", "/other.h"},
         {"other.h", "", "other.h", "DIRECTORY", ""}},
        {"a name unlike its path", "FILE", "ftp.h", "/pub/real.tar", "shown", nullptr,
         {"ftp.h", "/pub", "real.tar", "FILE", "/pub/real.tar"},
         {"ftp.h", "/pub/re", "shown", "FILE", "/pub/real.tar"}},  // the length cut off, not the name
        {"a target holding the word", "DIRECTORY-ISH", "ftp.h", "/pub/d", "d", nullptr,
         {"ftp.h", "/pub", "d", "FILE", "/pub/d"},
         {"ftp.h", "/pub", "d", "DIRECTORY", "/pub/d"}},
        {"a long host", "DIRECTORY", "archie.test", long_name.c_str(), "pub", nullptr,
         {long_host.c_str(), "/", "pub", "DIRECTORY", "/pub"},
         {cut_host.c_str(), "", "pub", "DIRECTORY", "/pub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VLINK* vl = vl_alloc();
        // target is given the link's own target to copy into, unlike the other fields, which get
        // fresh copies.
        vl->target = stcopy_into(c.target, vl->target);
        vl->host = stcopy(c.host);
        vl->hsoname = stcopy(c.hsoname);
        vl->name = stcopy(c.name);
        if (c.modes != nullptr) {
            ATTRIB* at = at_alloc();
            at->name = stcopy("UNIX-MODES");
            at->avtype = ATR_SEQUENCE;
            // The mode text becomes the one token of a new sequence, appended to an empty list.
            at->value.sequence = tk_append(c.modes, nullptr);
            list_append(vl->attributes, at);
        }
        // Both readers see the very same link, so any difference in their parts comes from the
        // reader alone.
        expect_parts(tree_link_parts(vl), c.tree);
        expect_parts(listing_link_parts(vl), c.listing);
        vl_free(vl);
    }
}
