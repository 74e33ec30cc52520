// The parts of a result link: its host, directory, name, kind and path, as
// the result tree reads them and as the listing text (and the JSON) reads
// them, side by side; and the comparisons that decide which links belong to
// the selected host and directory.
//
// The two readings differ, and each caller keeps its own:
// - the tree takes the name from the hsoname's last part, the listing the
//   link's own name;
// - the tree's directory of a top-level entry is "/", the listing's is
//   empty; the listing cuts the name's length (and a '/') off the path
//   without comparing;
// - for ARCHIE/HOST/<host> with no '/' after the host, the tree's host is
//   the link's host, the listing's <host>; the listing looks for the prefix
//   ARCHIE/HOST without its '/' and cuts the host to 99 characters;
// - the tree's directory is a target of exactly "DIRECTORY", the listing's
//   any target holding that word, and the listing tells a symbolic link
//   ("LINK", a mode beginning with 'l') from a file.
#pragma once

#include <string>
#include <string_view>

#include "prospero/records.h"

// The host a link belongs to. A directory match (target "DIRECTORY") names
// a directory on the Archie server as ARCHIE/HOST/<host>/<path>: its host is
// <host>. Every other link, and a directory match whose name does not have
// that shape, belongs to the link's own host.
std::string HostOfLink(const VLINK* link);

// The directory of a link: its name (for ARCHIE/HOST/<host>/<path> names,
// the <path>) without the last '/' and what follows; "/" when nothing is
// left. A name that begins with ARCHIE/HOST/ but has no '/' after the host
// gives "/".
std::string DirectoryOfLink(const VLINK* link);

// The part of the link's name after its last '/' (the whole name without one).
std::string EntryNameOfLink(const VLINK* link);

// The same three texts as views of the link's own strings (or of a
// constant "/"), valid while the link lives: for loops over many links that
// need not keep them.
std::string_view HostViewOfLink(const VLINK* link);
std::string_view DirectoryViewOfLink(const VLINK* link);
std::string_view EntryNameViewOfLink(const VLINK* link);

// Whether the link names a directory (its target is "DIRECTORY").
bool IsDirectoryLink(const VLINK* link);

// A directory (as DirectoryOfLink gives it, "/" for the top) joined with the
// name of an entry in it; the directory itself when the name is empty.
std::string join_path(const std::string& directory, const std::string& name);
// The path of the entry a link names: its directory joined with its name.
std::string PathOfLink(const VLINK* link);

// A link's parts under one reading.
struct LinkParts {
    std::string host;
    std::string directory;
    std::string name;
    const char* kind;  // "DIRECTORY", "LINK" (listing only) or "FILE"
    std::string path;
};
LinkParts tree_link_parts(const VLINK* link);
LinkParts listing_link_parts(const VLINK* link);

// The first string of the last attribute of that name, "" for one without
// a string, nullptr when the link has none.
const char* link_attribute(const VLINK* link, const char* name);

// Host names are compared with case ignored; directories exactly.
bool SameHost(const std::string& a, const std::string& b);
// The key under which a host is listed once: the name in lower case.
std::string HostKey(const std::string& host);
// Appends text in lower case (ASCII letters only, as HostKey).
void AppendLower(std::string& out, std::string_view text);
