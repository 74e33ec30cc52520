// The server's listing folder: what a rebuild keeps, reads again and drops,
// and the index swap that leaves a request its old index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"
#include "text/timestamp.h"
#include "tools/server/listing_dir.h"

namespace {

const int32_t kNow = time_from_stamp("20261213120000Z");

std::string line(const std::string& name, int size) {
    return "-rw-r--r-- 1 - - " + std::to_string(size) + " 2026-11-13 10:00:05.000000000 +0000 " + name + "\n";
}

// host -> the names it holds, "dir/name"
std::set<std::string> names(const ArchiveIndex& index) {
    std::set<std::string> out;
    for (const IndexEntry& e : index.entries)
        out.insert(index.hosts[e.host].name + ":" + index.dirs[e.dir] + "/" + std::string(index.name_of(e)));
    return out;
}

void set_mtime(const std::string& path, time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Listings read side by side still come into the index in the order given,
// each reported once in that order, and the first that cannot be read stops
// the reading with the ones before it in place.
TEST(ListingFolder, ListingsReadSideBySideKeepTheirOrder) {
    TempDir d;
    std::vector<std::pair<std::string, std::string>> listings;
    constexpr size_t kListings = 20;  // more than are read ahead at once
    for (size_t i = 0; i < kListings; ++i) {
        const std::string host = "h" + std::to_string(i) + ".example";
        d.write(host + ".lst", "/pub:\n" + line("f" + std::to_string(i), static_cast<int>(i)) +
                                   "drwxr-xr-x 1 - - 0 2026-11-13 10:00:05.000000000 +0000 sub\n");
        listings.emplace_back(host, d.file(host + ".lst"));
    }
    for (const size_t missing : {kListings, size_t{13}}) {
        auto given = listings;
        if (missing < kListings) given[missing].second = d.file("none.lst");
        ArchiveIndex index;
        std::vector<size_t> reported;
        LoadReport failed;
        const bool ok = load_listings_checked(&index, given, kNow, kNow, false,
                                              [&](size_t i, const LoadReport& r) {
                                                  EXPECT_EQ(r.entries, 2u);
                                                  reported.push_back(i);
                                              },
                                              &failed);
        const size_t read = std::min(missing, kListings);
        EXPECT_EQ(ok, missing == kListings);
        if (!ok) EXPECT_NE(failed.problem.find("none.lst"), std::string::npos) << failed.problem;
        ASSERT_EQ(reported.size(), read);
        ASSERT_EQ(index.hosts.size(), read);
        std::set<std::string> expected;
        for (size_t i = 0; i < read; ++i) {
            EXPECT_EQ(reported[i], i);
            EXPECT_EQ(index.hosts[i].name, given[i].first);
            expected.insert(given[i].first + ":/pub/f" + std::to_string(i));
            expected.insert(given[i].first + ":/pub/sub");
        }
        EXPECT_EQ(names(index), expected);
        // The plain file's mode is number 0 whatever came first.
        ASSERT_FALSE(index.modes.empty());
        EXPECT_EQ(index.modes[0], "----------");
    }
}

TEST(ListingFolder, RebuildKeepsReadsAgainAndDrops) {
    TempDir d;
    d.write("a.example.lst", "/pub:\n" + line("one", 1));
    d.write("b.example(2121).lst", "/:\n" + line("two", 2));
    d.write(".a.example.lst.123.tmp", "/pub:\n" + line("half written", 3));
    d.write("notes.txt", "not a listing");
    set_mtime(d.file("a.example.lst"), kNow - 3600);

    ArchiveIndex base;
    LoadReport r;
    ASSERT_TRUE(base.load_listing_text("static.example", "/x:\n" + line("kept", 4), kNow, &r));
    ListingDirectory folder(d.path(), true);
    std::vector<std::string> log;
    bool failed = true;
    std::shared_ptr<ArchiveIndex> first = folder.rebuild(base, kNow, &log, &failed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(failed);
    EXPECT_EQ(names(*first), (std::set<std::string>{"static.example:/x/kept", "a.example:/pub/one",
                                                     "b.example(2121):/two"}));
    // A host's date is when its listing was written.
    ASSERT_EQ(first->hosts.size(), 3u);
    EXPECT_EQ(first->hosts[1].name, "a.example");
    EXPECT_EQ(first->hosts[1].indexed, kNow - 3600);
    EXPECT_FALSE(folder.changed());

    // A changed listing is read again, a new one added, a removed one dropped.
    d.write("a.example.lst", "/pub:\n" + line("one", 1) + line("one more", 5));
    set_mtime(d.file("a.example.lst"), kNow - 60);
    d.write("c.example.lst", "/:\n" + line("three", 3));
    ASSERT_EQ(unlink(d.file("b.example(2121).lst").c_str()), 0);
    EXPECT_TRUE(folder.changed());
    log.clear();
    std::shared_ptr<ArchiveIndex> second = folder.rebuild(*first, kNow, &log, &failed);
    ASSERT_TRUE(second);
    EXPECT_FALSE(failed);
    EXPECT_EQ(names(*second), (std::set<std::string>{"static.example:/x/kept", "a.example:/pub/one",
                                                      "a.example:/pub/one more", "c.example:/three"}));
    std::string said;
    for (const std::string& l : log) said += l + "\n";
    EXPECT_NE(said.find("host b.example(2121) dropped"), std::string::npos) << said;

    // A listing with a line that is no entry (strict) keeps its host's part.
    d.write("a.example.lst", "/pub:\n" + line("replaced", 1) + "junk\n");
    set_mtime(d.file("a.example.lst"), kNow - 30);
    log.clear();
    std::shared_ptr<ArchiveIndex> third = folder.rebuild(*second, kNow, &log, &failed);
    ASSERT_TRUE(third);
    EXPECT_TRUE(failed);
    EXPECT_EQ(names(*third), names(*second));
    said.clear();
    for (const std::string& l : log) said += l + "\n";
    EXPECT_NE(said.find("line 3 (not a long-format entry); host a.example keeps its previous listing"),
              std::string::npos)
        << said;

    // A folder that cannot be read leaves the index as it was.
    ListingDirectory gone(d.file("missing"), false);
    log.clear();
    EXPECT_FALSE(gone.rebuild(*third, kNow, &log, &failed));
    EXPECT_TRUE(failed);
}

TEST(ListingFolder, RequestKeepsTheIndexItStartedOn) {
    IndexHolder holder;
    auto old_index = std::make_shared<ArchiveIndex>();
    LoadReport r;
    ASSERT_TRUE(old_index->load_listing_text("h", "/:\n" + line("old", 1), kNow, &r));
    holder.set(old_index);
    old_index.reset();
    const std::shared_ptr<const ArchiveIndex> in_flight = holder.get();

    auto fresh = std::make_shared<ArchiveIndex>();
    ASSERT_TRUE(fresh->load_listing_text("h", "/:\n" + line("new", 1), kNow, &r));
    holder.set(fresh);
    // The request under way still reads the whole old index; the next one
    // gets the new one.
    EXPECT_EQ(names(*in_flight), std::set<std::string>{"h:/old"});
    EXPECT_EQ(names(*holder.get()), std::set<std::string>{"h:/new"});
}

}  // namespace
