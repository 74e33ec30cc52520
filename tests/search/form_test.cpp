// The query form's logic against a recording window, the hand-moved clock and
// real UDP peers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "prospero/getdir.h"
#include "prospero/records.h"
#include "search/query_form.h"
#include "client/listing.h"
#include "client/outcome.h"
#include "client/query_transport.h"
#include "client/links.h"
#include "client/ftp_command.h"
#include "client/settings.h"
#include "tests/search/fake_query_window.h"
#include "tests/support/canned_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/udp_peer.h"
#include "text/counted.h"
#include "text/diag.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"

namespace {

using V = std::vector<std::string>;

std::string link_line(const std::string& name, const std::string& host, const std::string& path,
                      const char* target = "FILE") {
    return "LINK L " + std::string(target) + " " + name + " INTERNET-D " + host + " ASCII " + path + " 0\n";
}

std::string attribute(const std::string& name, const std::string& value) {
    return "ATTRIBUTE OBJECT INTRINSIC " + name + " ASCII " + value + "\n";
}

const char* const kSettings =
    "[Archies]\n"
    "one=archie.example.org\n"
    "[Default]\n"
    "SearchType=0\n"
    "ExactFirst=0\n"
    "MaxHits=20\nMaxHitsPM=20\nMaxMatch=20\n"
    "NonPrivp=2050\nNumPrivp=0\n"
    "XPos=10\nYPos=20\nXSize=640\nYSize=480\n";

class Form : public ::testing::Test {
protected:
    void SetUp() override { start(kSettings); }

    void start(const std::string& settings) {
        dir_.write("vestigor.ini", settings);
        rreqs_before_ = rreqs_allocated;
        attach(dir_.file("vestigor.ini"));
        form_->OnInitialUpdate();
    }

    // A new form on the settings file at path, in the window.
    void attach(const std::string& path) {
        w_.form = nullptr;
        form_ = std::make_unique<VestigorQuery>(w_, path);
        w_.form = form_.get();
    }

    // A fresh window and form for the next case of a table.
    void restart() {
        form_.reset();
        w_ = FakeQueryWindow{};
        start(kSettings);
    }

    void TearDown() override {
        pump_step = nullptr;
        FakeQueryWindow::pumping = nullptr;
        if (form_) {
            form_->OnDestroy();
            form_.reset();
        }
        ardp_reset_state();
        debug_level = 0;
    }

    // Chooses the server, text and type as a user would, presses Search and
    // answers the name lookup.
    void search(const std::string& server, const std::string& text, int type = 0, bool exact_first = false) {
        w_.chooseServer(server);
        w_.searchFor = text;
        for (int t = 0; t < 4; ++t) w_.checked[SEARCH_TYPE_BUTTONS[t]] = t == type;
        w_.checked[ctl::ExactFirst] = exact_first;
        form_->OnSearch();
        ASSERT_TRUE(form_->Resolving());
        w_.completeLookup(w_.lastLookup());
    }

    // Nothing is left running and no request is left allocated.
    void expect_idle(const char* what, bool form_enabled = true) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(w_.timers.empty());
        EXPECT_EQ(w_.watchedFd, -1);
        EXPECT_FALSE(form_->Pending());
        EXPECT_EQ(active_queue, nullptr);
        EXPECT_EQ(complete_queue, nullptr);
        EXPECT_EQ(rreqs_allocated, rreqs_before_);
        EXPECT_EQ(ardp_socket, -1);
        if (!form_enabled) return;
        EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
        EXPECT_FALSE(w_.IsControlEnabled(ctl::Abort));
    }

    V message_texts() const {
        V out;
        for (const auto& m : w_.messages) out.push_back(m.text);
        return out;
    }

    TempDir dir_;
    FakeClock clock_;
    FakeQueryWindow w_;
    std::unique_ptr<VestigorQuery> form_;
    long rreqs_before_ = 0;
};

const std::string kTreeReply =
    // Exact first: the server lists /pub/gnu before /pub, ftp.x.org before ftp.x.
    link_line("gnu.tar", "ftp.x.org", "/pub/gnu/gnu.tar") + attribute("SIZE", "1234567") +
    attribute("UNIX-MODES", "-rw-r--r--") + attribute("LAST-MODIFIED", "19960601093005Z") +
    attribute("AR_H_LAST_MOD", "19950101000000Z") + attribute("AR_H_IP_ADDR", "10.0.0.1") +
    link_line("README", "ftp.x.org", "/pub/README") + link_line("other.tar", "FTP.X.ORG", "/pub/gnu/other.tar") +
    link_line("top", "ftp.x", "/top") + link_line("x11", "127.0.0.1", "ARCHIE/HOST/ftp.y.org/pub/x11", "DIRECTORY");

}  // namespace

TEST_F(Form, InitialUpdateLoadsSettingsAndPlacesWindow) {
    EXPECT_EQ(w_.servers, V{"archie.example.org"});
    EXPECT_TRUE(w_.IsChecked(ctl::Substring));
    EXPECT_EQ(w_.placed[0], 10);
    EXPECT_EQ(w_.placed[1], 20);
    EXPECT_EQ(w_.placed[2], 640);
    EXPECT_EQ(w_.placed[3], 480);
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
    EXPECT_FALSE(w_.IsControlEnabled(ctl::Abort));
    EXPECT_TRUE(w_.IsControlEnabled(ctl::ExactFirst));

    form_.reset();
    std::string settings = kSettings;
    settings.replace(settings.find("SearchType=0\nExactFirst=0"), 25, "SearchType=2\nExactFirst=1");
    start(settings + "Archie=archie.example.org\n");
    EXPECT_TRUE(w_.IsChecked(ctl::Exact));
    EXPECT_FALSE(w_.IsChecked(ctl::Substring));
    EXPECT_TRUE(w_.IsChecked(ctl::ExactFirst));
    EXPECT_FALSE(w_.IsControlEnabled(ctl::ExactFirst));
    EXPECT_EQ(w_.serverSelected, 0);
}

// Without an "Archies" section (no file at all, or one holding only what the
// program wrote itself) the first-start list is offered and the local server
// chosen; a section the user emptied stays empty. Nothing is searched here.
TEST_F(Form, FirstStartOffersTheLocalAndThePublicServer) {
    const V first_run{"localhost(1525)", "archie.serialport.org"};
    form_->OnDestroy();
    form_.reset();
    struct {
        const char* settings;  // nullptr: no file
        V servers;
        int selected;
    } cases[] = {
        {nullptr, first_run, 0},
        {"[Default]\nXPos=1\nYPos=2\nXSize=600\nYSize=400\n", first_run, 0},
        {"[Default]\nArchie=archie.serial\n", first_run, 1},
        {"[Archies]\n[Default]\nXPos=1\n", V{}, -1},
        {"[archies]\nmine=archie.example.org\n", V{"archie.example.org"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings != nullptr ? c.settings : "no file");
        TempDir dir;
        if (c.settings != nullptr) dir.write("vestigor.ini", c.settings);
        attach(dir.file("vestigor.ini"));
        form_->OnInitialUpdate();
        EXPECT_EQ(w_.servers, c.servers);
        EXPECT_EQ(w_.serverSelected, c.selected);
        EXPECT_EQ(w_.ReadControls().server, c.selected < 0 ? "" : c.servers[static_cast<size_t>(c.selected)]);
        form_->OnDestroy();
        form_.reset();
        w_.form = nullptr;
    }
}

// The filter narrows the three lists from the result already read: no
// request goes out, the chosen host stays while it is listed, an empty
// filter gives every entry back, and no list is emptied on the way (each is
// replaced at once).
TEST_F(Form, FilterNarrowsTheListsWithoutARequest) {
    int requests = 0;
    CannedServer server([&requests](const std::string&, int) {
        ++requests;
        return kTreeReply;
    });
    search(server.host_spec(), "gnu");
    w_.run_events();
    ASSERT_EQ(requests, 1);
    w_.userSelects(ctl::Hosts, "ftp.x.org");
    const std::map<int, int> clears = w_.listClears;
    const std::map<int, int> replaces = w_.listReplaces;

    form_->SetFilter("TAR");
    EXPECT_EQ(w_.texts(ctl::Hosts), V{"ftp.x.org"});
    EXPECT_EQ(w_.selectedText(ctl::Hosts), "ftp.x.org");
    EXPECT_EQ(w_.texts(ctl::Directories), V{"/pub/gnu"});  // /pub holds only README
    EXPECT_EQ(w_.texts(ctl::Files), (V{"gnu.tar", "other.tar"}));
    EXPECT_EQ(w_.detail(ctl::FileName), "FILE: gnu.tar");

    form_->SetFilter("tar other");
    EXPECT_EQ(w_.texts(ctl::Files), V{"other.tar"});
    // Widening the filter again keeps the directory and the file chosen.
    form_->SetFilter("");
    EXPECT_EQ(w_.texts(ctl::Directories), (V{"/pub", "/pub/gnu"}));
    EXPECT_EQ(w_.selectedText(ctl::Directories), "/pub/gnu");
    EXPECT_EQ(w_.selectedText(ctl::Files), "other.tar");
    EXPECT_EQ(w_.detail(ctl::FileName), "FILE: other.tar");
    form_->SetFilter("x11");  // the chosen host drops out: the first listed is chosen
    EXPECT_EQ(w_.texts(ctl::Hosts), V{"ftp.y.org"});
    EXPECT_EQ(w_.selectedText(ctl::Hosts), "ftp.y.org");
    EXPECT_EQ(w_.texts(ctl::Files), V{"x11"});
    form_->SetFilter("nothing-like-this");
    EXPECT_EQ(w_.texts(ctl::Hosts), V{});
    EXPECT_EQ(w_.texts(ctl::Directories), V{});
    EXPECT_EQ(w_.texts(ctl::Files), V{});
    EXPECT_EQ(w_.detail(ctl::FileName), "");
    form_->SetFilter("");
    EXPECT_EQ(w_.texts(ctl::Hosts), (V{"ftp.x", "ftp.x.org", "ftp.y.org"}));
    w_.run_events();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(w_.listClears, clears);
    for (int list : {ctl::Hosts, ctl::Directories, ctl::Files})
        EXPECT_GE(w_.listReplaces[list], (replaces.count(list) != 0 ? replaces.at(list) : 0) + 5) << list;
    // Save and Copy Result still take the whole result.
    EXPECT_TRUE(form_->IsCommandEnabled(command::Save));
}

TEST_F(Form, SearchTypeKeysFollowTheRules) {
    w_.checked[ctl::ExactFirst] = true;
    form_->OnChooseSearchType(ctl::Exact);  // Alt+X
    EXPECT_TRUE(w_.IsChecked(ctl::Exact));
    EXPECT_FALSE(w_.IsChecked(ctl::Substring));
    EXPECT_FALSE(w_.IsControlEnabled(ctl::ExactFirst));
    EXPECT_TRUE(w_.IsChecked(ctl::ExactFirst));  // greyed, mark kept
    form_->OnToggleExactFirst();                 // Alt+T does nothing
    EXPECT_TRUE(w_.IsChecked(ctl::ExactFirst));
    form_->OnChooseSearchType(ctl::Substring);  // Alt+U
    EXPECT_TRUE(w_.IsControlEnabled(ctl::ExactFirst));
    EXPECT_TRUE(w_.IsChecked(ctl::ExactFirst));
    form_->OnToggleExactFirst();
    EXPECT_FALSE(w_.IsChecked(ctl::ExactFirst));
    EXPECT_EQ(w_.focus, ctl::ExactFirst);
    w_.EnableControl(ctl::Regex, false);
    form_->OnChooseSearchType(ctl::Regex);  // disabled: nothing happens
    EXPECT_TRUE(w_.IsChecked(ctl::Substring));
    EXPECT_FALSE(w_.IsChecked(ctl::Regex));
}

TEST_F(Form, TooLongTextIsRefusedAndLaterFieldsKeepTheirValues) {
    w_.domain = "edu";
    w_.path = "gnu";
    ASSERT_TRUE(form_->ReadForm());
    w_.searchFor = std::string(257, 'a');
    w_.domain = "com";
    EXPECT_FALSE(form_->ReadForm());
    EXPECT_EQ(message_texts(), V{"Please enter no more than 256 characters."});
    EXPECT_EQ(form_->Values().searchFor, "");
    EXPECT_EQ(form_->Values().domain, "edu");
    EXPECT_EQ(form_->Values().path, "gnu");
}

// A search whose server never answers: the countdown runs once a second to
// the deadline, then the timer message lets the transport retransmit.
TEST_F(Form, TimerSequenceAndCaptions) {
    UdpPeer peer;
    search(peer.host_spec(), "emacs");
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    ASSERT_TRUE(form_->Pending());
    EXPECT_EQ(w_.watchedFd, ardp_socket);
    EXPECT_EQ(w_.watchedMessage, UM_GOTPACKET);
    const std::string host = peer.host_spec();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(w_.fireTimer());
    struct Arm {
        int id;
        int32_t ms;
        bool tick;
    };
    const std::vector<Arm> expected = {{1, 1000, true}, {1, 1000, true}, {1, 1000, true},
                                       {1, 1000, true}, {1, 0, false},   {2, 1000, true}};
    ASSERT_EQ(w_.armed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w_.armed[i].id, expected[i].id);
        EXPECT_EQ(w_.armed[i].ms, expected[i].ms);
        EXPECT_EQ(w_.armed[i].tick, expected[i].tick);
    }
    EXPECT_EQ(w_.captions, (V{host + " - 4s", host + " - 3s", host + " - 2s", host + " - 1s", host + " - 0s",
                              "Timed out, " + host + " - 8s"}));
    EXPECT_EQ(w_.messagePane, "Timed out, " + host + " - 8s");
    Datagram again;
    ASSERT_TRUE(peer.receive(&again));
    EXPECT_EQ(again.text(), request.text());
    EXPECT_EQ(form_->TimerId(), 2);

    form_->OnAbort();
    expect_idle("abort after the time-out");
}

// The clock jumps: past the deadline the caption shows 0 seconds, never a
// negative count; with the deadline some 2^31 seconds ahead the wait is
// neither overflowed nor negative.
TEST_F(Form, CountdownNeverNegativeNorOverflowing) {
    UdpPeer peer;
    search(peer.host_spec(), "emacs");
    const std::string host = peer.host_spec();
    fake_now += 100;
    ASSERT_TRUE(w_.fireTimer());  // a tick, the clock far past the deadline
    EXPECT_EQ(w_.caption, host + " - 0s");
    fake_now = INT32_MIN + 10;
    while (!w_.timers.empty() && w_.timers.begin()->second.tick) ASSERT_TRUE(w_.fireTimer());
    ASSERT_FALSE(w_.timers.empty());
    ASSERT_TRUE(w_.fireTimer());  // the timer message: still pending
    ASSERT_TRUE(form_->Pending());
    const std::string prefix = "Timed out, " + host + " - ";
    ASSERT_EQ(w_.caption.rfind(prefix, 0), 0u) << w_.caption;
    const long seconds = std::stol(w_.caption.substr(prefix.size()));
    EXPECT_GT(seconds, 0);
    EXPECT_EQ(w_.armed.back().ms, 1000);
    EXPECT_TRUE(w_.armed.back().tick);
    form_->OnAbort();
    expect_idle("abort");
}

TEST_F(Form, FullSearchFillsTheTreeAndDetailLines) {
    CannedServer server([](const std::string&, int) { return kTreeReply; });
    search(server.host_spec(), "gnu", 0, true);
    w_.run_events();
    expect_idle("completed");
    EXPECT_TRUE(form_->Completed());
    EXPECT_TRUE(w_.messages.empty()) << message_texts()[0];
    EXPECT_EQ(w_.caption, "Vestigor Client");
    // The packet came and was shown; with the reply complete the panes say
    // nothing is pending, and the message pane gives the count of hits.
    EXPECT_NE(std::find(w_.packetPanes.begin(), w_.packetPanes.end(), 1), w_.packetPanes.end());
    EXPECT_EQ(w_.packetPanes.back(), -1);
    EXPECT_EQ(w_.queuePane, -1);
    EXPECT_EQ(w_.timePane, 0);
    EXPECT_EQ(w_.messagePane, "5 hits.");
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Answered);

    // No host hides another whose name begins the same, and two spellings of
    // one host are listed once.
    EXPECT_EQ(w_.texts(ctl::Hosts), (V{"ftp.x", "ftp.x.org", "ftp.y.org"}));
    EXPECT_EQ(w_.selectedText(ctl::Hosts), "ftp.x");
    EXPECT_EQ(w_.texts(ctl::Directories), V{"/"});
    EXPECT_EQ(w_.texts(ctl::Files), V{"top"});
    EXPECT_EQ(w_.detail(ctl::FileName), "FILE: top");
    EXPECT_EQ(w_.detail(ctl::Size), "");

    w_.userSelects(ctl::Hosts, "ftp.x.org");
    // /pub came after /pub/gnu and is listed all the same.
    EXPECT_EQ(w_.texts(ctl::Directories), (V{"/pub", "/pub/gnu"}));
    EXPECT_EQ(w_.selectedText(ctl::Directories), "/pub");
    EXPECT_EQ(w_.texts(ctl::Files), V{"README"});
    w_.userSelects(ctl::Directories, "/pub/gnu");
    EXPECT_EQ(w_.texts(ctl::Files), (V{"gnu.tar", "other.tar"}));  // both spellings of the host
    EXPECT_EQ(w_.detail(ctl::FileName), "FILE: gnu.tar");
    EXPECT_EQ(w_.detail(ctl::Size), "1234567");
    EXPECT_EQ(w_.detail(ctl::Mode), "-rw-r--r--");
    EXPECT_EQ(w_.detail(ctl::Date), "01-Jun-1996 09:30:05");
    EXPECT_EQ(w_.detail(ctl::ArchieDate), "01-Jan-1995 00:00:00");
    EXPECT_EQ(w_.detail(ctl::HostAddress), "10.0.0.1");
    w_.userSelects(ctl::Files, "other.tar");
    EXPECT_EQ(w_.detail(ctl::FileName), "FILE: other.tar");
    EXPECT_EQ(w_.detail(ctl::Size), "");

    w_.userSelects(ctl::Hosts, "ftp.y.org");
    EXPECT_EQ(w_.texts(ctl::Directories), V{"/pub"});
    EXPECT_EQ(w_.texts(ctl::Files), V{"x11"});
    EXPECT_EQ(w_.detail(ctl::FileName), "DIRECTORY: x11");

    EXPECT_TRUE(form_->IsCommandEnabled(command::Save));
    EXPECT_TRUE(form_->IsCommandEnabled(command::Retrieve));
    EXPECT_TRUE(form_->IsCommandEnabled(command::CopyHost));
}

TEST_F(Form, NoMatchesFound) {
    CannedServer server([](const std::string&, int) { return "NONE-FOUND\n"; });
    search(server.host_spec(), "nothing");
    w_.run_events();
    expect_idle("no matches");
    ASSERT_EQ(w_.messages.size(), 1u);
    EXPECT_EQ(w_.messages[0].text, "No Matches Found");
    EXPECT_EQ(w_.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(w_.ListCount(ctl::Hosts), 0);
    EXPECT_EQ(w_.ListCount(ctl::Directories), 0);
    EXPECT_EQ(w_.ListCount(ctl::Files), 0);
    EXPECT_EQ(w_.detail(ctl::FileName), "");
    EXPECT_FALSE(form_->IsCommandEnabled(command::Save));
}

// An error is the one message of its search: a plain sentence, then the
// protocol's text; no "No Matches Found" after it. The results shown before
// stay, and the message pane says so.
TEST_F(Form, ServerErrorIsTheOnlyMessageAndKeepsTheResults) {
    CannedServer server([](const std::string& request, int) -> std::string {
        if (request.find("[abc") != std::string::npos) return "ERROR Missing ]\n";
        return kTreeReply;
    });
    search(server.host_spec(), "gnu");
    w_.run_events();
    ASSERT_TRUE(w_.messages.empty());
    const V hosts = w_.texts(ctl::Hosts);
    const V files = w_.texts(ctl::Files);
    ASSERT_FALSE(hosts.empty());

    search(server.host_spec(), "[abc", SEARCH_REGEX);
    // While the search runs the old results are still there.
    EXPECT_EQ(w_.texts(ctl::Hosts), hosts);
    w_.run_events();
    expect_idle("failure");
    ASSERT_EQ(w_.messages.size(), 1u) << message_texts()[1];
    EXPECT_EQ(w_.messages[0].text,
              "The server refused the regular expression: Missing ]\n\n"
              "Vestigor Client: Protocol error (prospero server) - Missing ]");
    EXPECT_EQ(w_.messages[0].icon, MessageIcon::Stop);
    EXPECT_EQ(w_.texts(ctl::Hosts), hosts);
    EXPECT_EQ(w_.texts(ctl::Files), files);
    EXPECT_EQ(w_.messagePane, "The search failed; the results shown are those of the search before.");
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Failed);
    EXPECT_TRUE(form_->IsCommandEnabled(command::Save));  // the results shown can still be saved

    // Aborted: the same.
    UdpPeer silent;
    search(silent.host_spec(), "emacs");
    form_->OnAbort();
    EXPECT_EQ(w_.texts(ctl::Hosts), hosts);
    EXPECT_EQ(w_.messagePane, "Aborted; the results shown are those of the search before.");
    EXPECT_EQ(w_.packetPane, -1);
    EXPECT_EQ(w_.queuePane, -1);
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Aborted);
    EXPECT_EQ(w_.messages.size(), 1u);

    // An answer without links replaces them.
    CannedServer empty([](const std::string&, int) { return "NONE-FOUND\n"; });
    search(empty.host_spec(), "nothing");
    w_.run_events();
    EXPECT_EQ(message_texts().back(), "No Matches Found");
    EXPECT_EQ(w_.ListCount(ctl::Hosts), 0);
    EXPECT_EQ(w_.messagePane, "No matches.");
}

// A text refused as too long stops the search there, with its message once:
// nothing is looked up or sent, and choosing entries later says nothing.
TEST_F(Form, TooLongFieldStopsTheSearchWithOneMessage) {
    CannedServer server([](const std::string&, int) { return kTreeReply; });
    search(server.host_spec(), "gnu");
    w_.run_events();
    ASSERT_TRUE(w_.messages.empty());
    const size_t lookups = w_.lookups.size();
    w_.searchFor = std::string(SEARCH_FOR_MAX + 1, 'a');
    form_->OnSearch();
    EXPECT_EQ(message_texts(), V{"Please enter no more than 256 characters."});
    EXPECT_EQ(w_.focus, ctl::SearchFor);
    EXPECT_FALSE(form_->Resolving());
    EXPECT_EQ(w_.lookups.size(), lookups);
    EXPECT_EQ(server.requests().size(), 1u);
    expect_idle("refused");
    // The lists still follow the user's choices, without the message again.
    w_.userSelects(ctl::Hosts, "ftp.x.org");
    w_.userSelects(ctl::Directories, "/pub/gnu");
    EXPECT_EQ(w_.texts(ctl::Files), (V{"gnu.tar", "other.tar"}));
    form_->IsCommandEnabled(command::Save);
    EXPECT_EQ(w_.messages.size(), 1u);
}

// The hit count is shown; reaching the limit says there may be more and
// where to raise it. A host the server knows no address of shows none.
TEST_F(Form, HitsAndTheLimitNoticeInTheMessagePane) {
    const std::string three = link_line("a", "ftp.z.org", "/a") + attribute("AR_H_IP_ADDR", "0.0.0.0") +
                              link_line("b", "ftp.z.org", "/b") + link_line("c", "ftp.z.org", "/c");
    CannedServer server([&three](const std::string&, int) { return three; });
    struct Case {
        int max_hits;
        const char* pane;
    } cases[] = {
        {3, "3 hits: Max Hits (Advanced) reached; there may be more."},
        {4, "3 hits."},
        {0, "3 hits."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_hits);
        form_->SetLimits(c.max_hits, 20, 20);
        search(server.host_spec(), "x");
        w_.run_events();
        EXPECT_EQ(w_.messagePane, c.pane);
        EXPECT_EQ(form_->OutcomeText(), c.pane);
        EXPECT_EQ(w_.detail(ctl::FileName), "FILE: a");
        EXPECT_EQ(w_.detail(ctl::HostAddress), "");
    }
    EXPECT_TRUE(w_.messages.empty());
}

// A server typed into the list joins the settings file's list once a search
// with it has been answered; one that fails is not kept.
TEST_F(Form, TypedServerIsRememberedAfterAnAnswer) {
    UdpPeer silent;
    search(silent.host_spec(), "x");
    form_->OnAbort();
    EXPECT_EQ(read_file(dir_.file("vestigor.ini")).find(silent.host_spec()), std::string::npos);

    CannedServer server([](const std::string&, int) { return "NONE-FOUND\n"; });
    search(server.host_spec(), "x");
    w_.run_events();
    const std::string ini = read_file(dir_.file("vestigor.ini"));
    EXPECT_NE(ini.find("[Archies]\none=archie.example.org\nServer1=" + server.host_spec() + "\n"), std::string::npos)
        << ini;
    EXPECT_EQ(w_.servers, (V{"archie.example.org", server.host_spec()}));
    EXPECT_EQ(w_.ReadControls().server, server.host_spec());
    // Searched again: not added twice.
    search(server.host_spec(), "y");
    w_.run_events();
    EXPECT_EQ(settings_server_list(dir_.file("vestigor.ini")), (V{"archie.example.org", server.host_spec()}));

    // A port outside 1..65535 is refused before anything is looked up.
    w_.chooseServer("127.0.0.1(99999)");
    const size_t lookups = w_.lookups.size();
    form_->OnSearch();
    EXPECT_EQ(w_.lookups.size(), lookups);
    EXPECT_EQ(message_texts().back(),
              "The server \"127.0.0.1(99999)\" is not a host name or a host name with a (port) from 1 to 65535.");
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
}

// A port where nothing listens ends the search at once, before the first
// time-out, with one message that names host and port and, on this machine,
// says how to start the server. The results shown stay.
TEST_F(Form, ClosedPortEndsTheSearchAtOnce) {
    CannedServer server([](const std::string&, int) { return kTreeReply; });
    search(server.host_spec(), "gnu");
    w_.run_events();
    const V hosts = w_.texts(ctl::Hosts);
    std::string closed;
    uint16_t port = 0;
    {
        UdpPeer gone;
        closed = gone.host_spec();
        port = gone.port();
    }
    const auto started = fake_now;
    search(closed, "emacs");
    w_.run_events();
    expect_idle("unreachable");
    EXPECT_EQ(fake_now, started);  // no time-out was waited for
    for (const std::string& c : w_.captions) EXPECT_EQ(c.find("Timed out"), std::string::npos) << c;
    const std::string p = std::to_string(port);
    EXPECT_EQ(message_texts(),
              V{"No Archie server answers at 127.0.0.1, port " + p +
                ".\n\nThat is this machine. Start the server there, for example with\n    vestigor-server --port " + p +
                " --tree HOST=FOLDER\nwhich offers the files under FOLDER as host HOST (see man vestigor-server); "
                "then search again."});
    EXPECT_EQ(w_.texts(ctl::Hosts), hosts);
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Failed);
}

TEST(Outcome, ThisMachineAndOtherHosts) {
    in_addr a{};
    for (const char* mine : {"127.0.0.1", "127.0.0.5", "127.255.0.1"}) {
        ASSERT_EQ(inet_pton(AF_INET, mine, &a), 1);
        EXPECT_TRUE(address_is_this_machine(a.s_addr)) << mine;
    }
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.1", &a), 1);  // documentation range: no machine's
    EXPECT_FALSE(address_is_this_machine(a.s_addr));
    HOST_ENTRY other;
    other.addr_type = AF_INET;
    other.addr_count = 1;
    other.addresses[0] = a;
    EXPECT_EQ(port_unreachable_message("archie.example(1600)", &other),
              "No Archie server answers at archie.example, port 1600. The host is there, but nothing takes requests "
              "at that port: check the server's name and port in Options > Servers.");
}

// The type character and the restrictions that reach the server.
TEST_F(Form, TypeCharactersAndRestrictions) {
    struct Case {
        int type;
        bool exact_first;
        char sent;
    };
    const Case cases[] = {{0, false, 'S'}, {0, true, 's'}, {1, false, 'C'}, {1, true, 'c'},
                          {2, false, '='}, {2, true, '='}, {3, false, 'r'}, {3, true, 'R'}};
    CannedServer server([](const std::string&, int) { return "NONE-FOUND\n"; });
    w_.domain = "a.edu,b.com";
    w_.path = "x y";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        search(server.host_spec(), "emacs", c.type, c.exact_first);
        w_.run_events();
        expect_idle("search");
    }
    const V requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        EXPECT_NE(requests[i].find(std::string("MATCH(20,20,20,0,") + cases[i].sent + ")/emacs"), std::string::npos);
        EXPECT_NE(requests[i].find("FILTER DIRECTORY SERVER PRE PREDEFINED AR_DOMAIN ARGS a.edu b.com\n"),
                  std::string::npos);
        EXPECT_NE(requests[i].find("FILTER DIRECTORY SERVER PRE PREDEFINED AR_PATHCOMP ARGS x y\n"), std::string::npos);
    }
}

// A server entry host(port) with a comment: the lookup sees the name alone,
// the port reaches the transport.
TEST_F(Form, HostWithPortAndComment) {
    CannedServer server([](const std::string&, int) { return "NONE-FOUND\n"; });
    search(server.host_spec() + " * the museum's", "emacs");
    EXPECT_EQ(w_.lookups.back().name, "127.0.0.1");
    w_.run_events();
    EXPECT_EQ(server.requests().size(), 1u);
    expect_idle("done");
}

TEST_F(Form, EmptyServerNameIsRefused) {
    for (const char* entry : {" archie.example.org", "(1525)", ""}) {
        SCOPED_TRACE(entry);
        w_.messages.clear();
        w_.chooseServer(entry);
        form_->OnSearch();
        EXPECT_EQ(message_texts(), V{"Call that an Archie!"});
        EXPECT_FALSE(form_->Resolving());
        EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
    }
    EXPECT_TRUE(w_.lookups.empty());
}

TEST_F(Form, LookupThatCannotStart) {
    w_.lookupStartError = 10050;
    w_.chooseServer("archie.example.org");
    form_->OnSearch();
    EXPECT_FALSE(form_->Resolving());
    EXPECT_EQ(message_texts(), V{"WINSOCK ERROR: ENETDOWN"});
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
}

// 10055: the size needed is saved and the next search uses it.
TEST_F(Form, SmallLookupBufferIsEnlargedAndSaved) {
    form_.reset();
    start(std::string(kSettings) + "GetHostStructLen=16\n");
    CannedServer server([](const std::string&, int) { return "NONE-FOUND\n"; });
    w_.chooseServer(server.host_spec());
    w_.searchFor = "emacs";
    form_->OnSearch();
    ASSERT_EQ(w_.lookups.back().size, 16u);
    w_.completeLookup(w_.lastLookup());
    const int needed = static_cast<int>(host_buffer_size("127.0.0.1"));
    EXPECT_EQ(message_texts(), V{"It was necessary to increase the size \nof the GetHostStruct. Please retry the search."});
    EXPECT_EQ(form_->HostEntryBufferLen(), needed);
    EXPECT_EQ(settings_load(dir_.file("vestigor.ini")).host_struct_len, needed);
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
    EXPECT_TRUE(server.requests().empty());

    w_.messages.clear();
    form_->OnSearch();
    EXPECT_EQ(w_.lookups.back().size, static_cast<size_t>(needed));
    w_.completeLookup(w_.lastLookup());
    w_.run_events();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(message_texts(), V{"No Matches Found"});
}

TEST_F(Form, LookupErrorIsShown) {
    w_.chooseServer("archie.example.org");
    form_->OnSearch();
    w_.completeLookup(w_.lastLookup(), 11001);
    EXPECT_EQ(message_texts(), V{"WINSOCK ERROR: HOST_NOT_FOUND"});
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
    EXPECT_FALSE(form_->Resolving());
}

// What Search read is what is sent: menu refreshes re-read the form (and
// bring back the server entry's comment) while the lookup runs.
TEST_F(Form, RequestKeepsItsOwnTexts) {
    UdpPeer peer;
    w_.chooseServer(peer.host_spec() + " * comment");
    w_.searchFor = "emacs";
    form_->OnSearch();
    w_.searchFor = "other";
    w_.domain = "changed.example";
    EXPECT_FALSE(form_->IsCommandEnabled(command::Save));
    EXPECT_EQ(form_->Values().server, peer.host_spec() + " * comment");
    form_->OnSearch();  // Alt+E while the lookup runs: nothing new starts
    EXPECT_EQ(w_.lookups.size(), 1u);
    w_.completeLookup(w_.lastLookup());
    ASSERT_TRUE(form_->Pending());
    EXPECT_EQ(w_.caption, peer.host_spec() + " - 4s");
    form_->OnSearch();  // nor while the query is pending
    EXPECT_EQ(w_.lookups.size(), 1u);
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    EXPECT_NE(request.text().find("MATCH(20,20,20,0,S)/emacs"), std::string::npos) << request.text();
    EXPECT_EQ(request.text().find("changed.example"), std::string::npos);
    send_reply(peer, request, "NONE-FOUND\n");
    w_.run_events();
    EXPECT_EQ(message_texts(), V{"No Matches Found"});
    expect_idle("done");
}

// Late answers: of a lookup aborted, of a lookup replaced by a newer one.
TEST_F(Form, LateLookupAnswersAreIgnored) {
    CannedServer server([](const std::string&, int) { return "NONE-FOUND\n"; });
    w_.chooseServer(server.host_spec());
    form_->OnSearch();
    const int first = w_.lastLookup();
    form_->OnAbort();
    EXPECT_EQ(w_.cancelled, std::vector<int>{first});
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
    w_.completeLookup(first);  // the lookup could not really be cancelled
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));
    EXPECT_TRUE(w_.captions.empty() || w_.caption == "Vestigor Client");

    form_->OnSearch();
    const int second = w_.lastLookup();
    form_->OnAbort();
    form_->OnSearch();
    const int third = w_.lastLookup();
    w_.completeLookup(second);  // stale: the third is outstanding
    EXPECT_TRUE(form_->Resolving());
    EXPECT_FALSE(w_.IsControlEnabled(ctl::Search));
    w_.completeLookup(third);
    w_.run_events();
    EXPECT_EQ(server.requests().size(), 1u);
    expect_idle("the third search");
}

// Abort while pending: the server receives the abort packet; late socket
// and timer reports are dropped.
TEST_F(Form, AbortWhilePending) {
    UdpPeer peer;
    search(peer.host_spec(), "emacs");
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    const int old_timer = form_->TimerId();
    form_->OnAbort();
    Datagram abort;
    ASSERT_TRUE(peer.receive(&abort));
    EXPECT_EQ(abort.header_length(), ARDP_HDR_ABORT);
    EXPECT_EQ(abort.cid_net(), request.cid_net());
    EXPECT_EQ(abort.bytes[12], ARDP_OPT_ABORT);
    EXPECT_EQ(w_.caption, "Vestigor Client");
    expect_idle("aborted");
    EXPECT_TRUE(form_->Aborted());

    form_->OnGotPacket(0);
    form_->OnTimerMessage(old_timer);
    form_->OnTimerTick(old_timer);
    EXPECT_TRUE(w_.messages.empty());
    expect_idle("late reports");
}

// While a search runs only Abort (and the five value lines) can be used;
// the focus moves to Abort and back to Search.
TEST_F(Form, FormIsDisabledWhileASearchRuns) {
    const int all[] = {ctl::Search,      ctl::Advanced, ctl::Substring, ctl::SubstringCase, ctl::Exact,
                       ctl::Regex,       ctl::ExactFirst, ctl::Server,  ctl::SearchFor,     ctl::Domain,
                       ctl::Path,        ctl::Hosts,    ctl::Files,     ctl::Directories,   ctl::FileName};
    const int always[] = {ctl::Size, ctl::Mode, ctl::Date, ctl::ArchieDate, ctl::HostAddress};
    UdpPeer peer;
    w_.focus = ctl::SearchFor;
    search(peer.host_spec(), "emacs", 2);
    ASSERT_TRUE(form_->Pending());
    for (int id : all) EXPECT_FALSE(w_.IsControlEnabled(id)) << id;
    for (int id : always) EXPECT_TRUE(w_.IsControlEnabled(id)) << id;
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Abort));
    EXPECT_EQ(w_.focus, ctl::Abort);
    form_->OnAbort();
    for (int id : all) EXPECT_EQ(w_.IsControlEnabled(id), id != ctl::ExactFirst) << id;  // Exact is chosen
    EXPECT_FALSE(w_.IsControlEnabled(ctl::Abort));
    EXPECT_EQ(w_.focus, ctl::Search);
}

// Reports after the search completed change nothing.
TEST_F(Form, LateReportsAfterCompletion) {
    CannedServer server([](const std::string&, int) { return kTreeReply; });
    search(server.host_spec(), "gnu");
    w_.run_events();
    const size_t captions = w_.captions.size();
    const V hosts = w_.texts(ctl::Hosts);
    form_->OnGotPacket(0);
    form_->OnTimerMessage(1);
    form_->OnTimerTick(1);
    form_->OnTimerMessage(2);
    EXPECT_EQ(w_.captions.size(), captions);
    EXPECT_EQ(w_.texts(ctl::Hosts), hosts);
    EXPECT_TRUE(w_.messages.empty());
    expect_idle("late reports");
}

// Every way out of waiting leaves no timer, no watch, no request.
TEST_F(Form, EveryExitStopsTimersWatchAndRequest) {
    struct Case {
        const char* name;
        std::function<void(UdpPeer&)> exit;
    };
    const Case cases[] = {
        {"abort", [this](UdpPeer&) { form_->OnAbort(); }},
        {"socket error",
         [this](UdpPeer&) {
             form_->OnGotPacket(10054);
             EXPECT_EQ(message_texts(), V{"WINSOCK ERROR: ECONNRESET"});
         }},
        {"window closed", [this](UdpPeer&) { EXPECT_TRUE(form_->OnDestroy()); }},
        {"reply",
         [this](UdpPeer& peer) {
             Datagram request;
             ASSERT_TRUE(peer.receive(&request));
             send_reply(peer, request, "NONE-FOUND\n");
             w_.run_events();
         }},
        {"server refuses",
         [this](UdpPeer& peer) {
             Datagram request;
             ASSERT_TRUE(peer.receive(&request));
             ReplyHeader h;
             h.cid_net = request.cid_net();
             h.seq = 0;
             h.total = 0;
             h.flags = 0;
             h.option = 1;  // refused
             peer.send(reply_packet(h, ""), request.from);
             w_.run_events();
         }},
        {"retries exhausted", [this](UdpPeer&) { w_.run_events(400, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        UdpPeer peer;
        search(peer.host_spec(), "emacs");
        ASSERT_TRUE(form_->Pending());
        c.exit(peer);
        expect_idle(c.name, std::string(c.name) != "window closed");
    }
}

TEST_F(Form, WatchThatCannotStartEndsTheRequest) {
    w_.watchError = 10055;
    UdpPeer peer;
    search(peer.host_spec(), "emacs");
    EXPECT_EQ(message_texts(), V{"WINSOCK ERROR: ENOBUFS: No or insufficient buffer space is available"});
    expect_idle("no watch");
}

TEST_F(Form, TimerThatCannotBeArmedClosesTheProgram) {
    w_.timerFails = true;
    UdpPeer peer;
    search(peer.host_spec(), "emacs");
    EXPECT_EQ(message_texts(), V{"Failed to set ARDP timer"});
    EXPECT_EQ(w_.closeRequests, 1);
    EXPECT_TRUE(form_->OnDestroy());
    w_.timerFails = false;
    EXPECT_TRUE(w_.timers.empty());
    EXPECT_EQ(w_.watchedFd, -1);
    EXPECT_EQ(active_queue, nullptr);
}

// A forward: the first reply is read (reply_reading is given) but the query
// goes on with a new request, whose answer must still be taken.
TEST_F(Form, ForwardedQueryIsFollowedToTheEnd) {
    UdpPeer peer;
    search(peer.host_spec(), "gnu");
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    send_reply(peer, request, "FORWARDED INTERNET-D " + peer.host_spec() + " ASCII 'ARCHIE/MATCH(20,20,20,0,S)/gnu' 5 0\n");
    ASSERT_TRUE(w_.readable(1000));
    form_->OnGotPacket(0);
    // The forward was read; the new request is waited for like the first.
    EXPECT_FALSE(form_->Completed());
    ASSERT_TRUE(form_->Pending());
    EXPECT_EQ(w_.watchedFd, ardp_socket);
    EXPECT_EQ(w_.watchCount, 2);
    EXPECT_FALSE(w_.timers.empty());
    Datagram forwarded;
    ASSERT_TRUE(peer.receive(&forwarded));
    EXPECT_NE(forwarded.cid_net(), request.cid_net());
    send_reply(peer, forwarded, kTreeReply);
    w_.run_events();
    EXPECT_EQ(w_.texts(ctl::Hosts), (V{"ftp.x", "ftp.x.org", "ftp.y.org"}));
    EXPECT_TRUE(w_.messages.empty());
    expect_idle("forwarded and completed");
}

std::string forward_line(const std::string& host) {
    return "FORWARDED INTERNET-D " + host + " ASCII 'ARCHIE/MATCH(20,20,20,0,S)/gnu' 5 0\n";
}

// A forward to a host given by name: the name is looked up in the
// background like the server's (never by a blocking call), nothing is
// watched or timed meanwhile, and the query then goes on to that host.
TEST_F(Form, ForwardToANamedHostIsLookedUpInTheBackground) {
    UdpPeer first;
    UdpPeer second;
    search(first.host_spec(), "gnu");
    Datagram request;
    ASSERT_TRUE(first.receive(&request));
    send_reply(first, request, forward_line("localhost(" + std::to_string(second.port()) + ")"));
    ASSERT_TRUE(w_.readable(1000));
    form_->OnGotPacket(0);
    ASSERT_TRUE(form_->ResolvingForward());
    ASSERT_EQ(w_.lookups.size(), 2u);
    EXPECT_EQ(w_.lookups.back().name, "localhost");
    EXPECT_FALSE(form_->Pending());
    EXPECT_TRUE(w_.timers.empty());
    EXPECT_EQ(w_.watchedFd, -1);
    EXPECT_TRUE(second.drain().empty());
    EXPECT_FALSE(w_.IsControlEnabled(ctl::Search));
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Abort));
    form_->OnGotPacket(0);  // stray reports while the name is looked up
    form_->OnTimerMessage(form_->TimerId());
    EXPECT_TRUE(form_->ResolvingForward());

    w_.completeLookup(w_.lastLookup());  // localhost: 127.0.0.1
    EXPECT_FALSE(form_->ResolvingForward());
    ASSERT_TRUE(form_->Pending());
    EXPECT_EQ(w_.watchedFd, ardp_socket);
    EXPECT_FALSE(w_.timers.empty());
    Datagram forwarded;
    ASSERT_TRUE(second.receive(&forwarded));
    send_reply(second, forwarded, kTreeReply);
    w_.run_events();
    EXPECT_EQ(w_.texts(ctl::Hosts), (V{"ftp.x", "ftp.x.org", "ftp.y.org"}));
    EXPECT_EQ(message_texts(), V{});
    expect_idle("forwarded to localhost");
}

// Every way the lookup of a forwarded-to host can end badly leaves nothing
// behind: an unknown name and a lookup that cannot start end the query with
// their errors; Abort and closing cancel the lookup, whose late answer is
// ignored.
TEST_F(Form, ForwardLookupThatFailsOrIsCancelled) {
    struct Case {
        const char* name;
        int startError;  // the lookup cannot start
        std::function<void(int handle)> then;
        V messages;
        bool enabled;
    };
    // One message: what happened, the protocol's text, the network error.
    const std::string passed_on = " passed the search on to a host whose name could not be resolved.\n\n"
                                  "Vestigor Client: Can't resolve hostname (ardp)\n\n";
    const Case cases[] = {
        {"unknown name", 0, [this](int handle) { w_.completeLookup(handle, NET_HOST_NOT_FOUND); },
         {passed_on + "WINSOCK ERROR: HOST_NOT_FOUND"}, true},
        {"lookup cannot start", NET_ENOBUFS, [](int) {},
         {passed_on + "WINSOCK ERROR: ENOBUFS: No or insufficient buffer space is available"}, true},
        {"abort",
         0,
         [this](int handle) {
             form_->OnAbort();
             EXPECT_EQ(w_.cancelled, std::vector<int>{handle});
             EXPECT_EQ(w_.caption, "Vestigor Client");
             w_.completeLookup(handle);  // too late
         },
         {},
         true},
        {"window closed",
         0,
         [this](int handle) {
             EXPECT_TRUE(form_->OnDestroy());
             EXPECT_EQ(w_.cancelled, std::vector<int>{handle});
             w_.completeLookup(handle);
         },
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        UdpPeer peer;
        search(peer.host_spec(), "gnu");
        Datagram request;
        ASSERT_TRUE(peer.receive(&request));
        send_reply(peer, request, forward_line("no-such-host.invalid(1525)"));
        w_.lookupStartError = c.startError;
        ASSERT_TRUE(w_.readable(1000));
        form_->OnGotPacket(0);
        if (c.startError == 0) {
            ASSERT_TRUE(form_->ResolvingForward());
            EXPECT_EQ(w_.lookups.back().name, "no-such-host.invalid");
        }
        c.then(w_.lastLookup());
        EXPECT_FALSE(form_->ResolvingForward());
        V expected = c.messages;
        for (std::string& m : expected)
            if (m.rfind(" passed", 0) == 0) m = "The server " + peer.host_spec() + m;
        EXPECT_EQ(message_texts(), expected);
        expect_idle(c.name, c.enabled);
        EXPECT_TRUE(peer.drain().empty());  // nothing more was sent anywhere
    }
}

// While a reply is read the event pump runs: an unread datagram must not be
// reported over and over, and a click on Abort or a close waits until the
// reply has been read.
TEST_F(Form, EventsWhileAReplyIsRead) {
    UdpPeer peer;
    search(peer.host_spec(), "gnu");
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    std::string reply;
    for (int i = 0; i < 50; ++i) reply += link_line("f" + std::to_string(i), "ftp.x.org", "/pub/f" + std::to_string(i));
    send_reply(peer, request, reply);
    send_reply(peer, request, reply);  // a duplicate stays unread in the socket
    pump_step = &FakeQueryWindow::pump_step_hook;
    FakeQueryWindow::pumping = &w_;
    w_.queued.push_back([this] { form_->OnAbort(); });
    w_.queued.push_back([this] { EXPECT_FALSE(form_->OnDestroy()); });
    w_.queued.push_back([this] { w_.completeLookup(99); });  // a stray lookup answer
    ASSERT_TRUE(w_.readable(1000));
    form_->OnGotPacket(0);
    EXPECT_GT(w_.pumpTurns, 0);
    EXPECT_TRUE(w_.queued.empty());
    EXPECT_EQ(w_.readableDuringPump, 0);
    // The reply was read whole; the abort came too late to matter.
    EXPECT_TRUE(form_->Completed());
    EXPECT_EQ(w_.ListCount(ctl::Hosts), 1);
    EXPECT_EQ(w_.ListCount(ctl::Files), 50);
    EXPECT_EQ(w_.closeRequests, 1);  // the close is asked for again
    expect_idle("read");
    EXPECT_TRUE(form_->OnDestroy());
    w_.run_events(10, 0);
    EXPECT_EQ(w_.watchedFd, -1);
}

// An abort clicked while a forwarded reply is read takes effect when the
// read ends: the follow-on request is abandoned.
TEST_F(Form, AbortDuringAForwardedReplyAbandonsTheNextRequest) {
    UdpPeer peer;
    search(peer.host_spec(), "gnu");
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    send_reply(peer, request, "FORWARDED INTERNET-D " + peer.host_spec() + " ASCII 'X' 5 0\n");
    pump_step = &FakeQueryWindow::pump_step_hook;
    FakeQueryWindow::pumping = &w_;
    w_.queued.push_back([this] { form_->OnAbort(); });
    ASSERT_TRUE(w_.readable(1000));
    form_->OnGotPacket(0);
    Datagram forwarded, abort;
    ASSERT_TRUE(peer.receive(&forwarded));
    EXPECT_NE(forwarded.text().find("DIRECTORY ASCII X\n"), std::string::npos) << forwarded.text();
    ASSERT_TRUE(peer.receive(&abort));
    EXPECT_EQ(abort.header_length(), ARDP_HDR_ABORT);
    EXPECT_EQ(abort.cid_net(), forwarded.cid_net());
    EXPECT_TRUE(form_->Aborted());
    expect_idle("aborted after the forward");
}

// --- Directory expansion ------------------------------------------------------------

// The directory a listing request asks for (its quotes taken out: the
// names here hold none of their own), or "" for a search.
std::string listed_directory(const std::string& request) {
    const std::string key = "DIRECTORY ASCII ";
    const size_t at = request.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    std::string dir = request.substr(from, request.find('\n', from) - from);
    dir.erase(std::remove(dir.begin(), dir.end(), '\''), dir.end());
    return dir.rfind("ARCHIE/HOST/", 0) == 0 ? dir : "";
}

// A listing: the directory's "new" entry, and gnu.tar again for /pub/gnu.
std::string listing_reply(const std::string& request) {
    const std::string dir = listed_directory(request);
    if (dir.empty()) return kTreeReply;
    const std::string rest = dir.substr(12);
    const std::string host = rest.substr(0, rest.find('/'));
    std::string path = rest.substr(host.size());
    if (path == "/") path.clear();
    std::string reply = link_line("new", host, path + "/new");
    if (path == "/pub/gnu") reply += link_line("gnu.tar", host, "/pub/gnu/gnu.tar");
    return reply;
}

// Which directory Expand, and Retrieve on a directory entry, list; and what
// is selected afterwards.
TEST_F(Form, ExpansionListsTheRightDirectoryAndSelectsIt) {
    struct Case {
        const char* name;
        const char* host;
        const char* directory;
        const char* file;
        bool retrieve;  // else Expand
        const char* listed;
        const char* selected;
        V files;
    };
    const Case cases[] = {
        {"a file in /pub/gnu", "ftp.x.org", "/pub/gnu", "gnu.tar", false, "ARCHIE/HOST/ftp.x.org/pub/gnu", "/pub/gnu",
         {"gnu.tar", "new", "other.tar"}},
        {"a directory entry, opened", "ftp.y.org", "/pub", "x11", true, "ARCHIE/HOST/ftp.y.org/pub/x11", "/pub/x11",
         {"new"}},
        {"a directory entry, its directory", "ftp.y.org", "/pub", "x11", false, "ARCHIE/HOST/ftp.y.org/pub", "/pub",
         {"new", "x11"}},
        {"a top-level entry", "ftp.x", "/", "top", false, "ARCHIE/HOST/ftp.x/", "/", {"new", "top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        CannedServer server([](const std::string& request, int) { return listing_reply(request); });
        search(server.host_spec(), "gnu");
        w_.run_events();
        w_.userSelects(ctl::Hosts, c.host);
        w_.userSelects(ctl::Directories, c.directory);
        w_.userSelects(ctl::Files, c.file);
        ASSERT_EQ(w_.selectedText(ctl::Files), c.file);
        EXPECT_TRUE(form_->IsCommandEnabled(command::Expand));
        EXPECT_TRUE(form_->IsCommandEnabled(command::Retrieve));
        if (c.retrieve) form_->OnRetrieve();
        else form_->OnExpand();
        w_.run_events();
        // Asked of the search's own server, port and all.
        const V requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(listed_directory(requests[1]), c.listed) << requests[1];
        EXPECT_TRUE(w_.ftpShown.empty());  // a directory is listed, never fetched
        EXPECT_EQ(message_texts(), V{});
        EXPECT_EQ(w_.selectedText(ctl::Hosts), c.host);
        EXPECT_EQ(w_.selectedText(ctl::Directories), c.selected);
        EXPECT_EQ(w_.texts(ctl::Files), c.files);
        EXPECT_FALSE(form_->Expanding());
        expect_idle(c.name);
    }
}

// The real server on a port of its own, two hosts with the same paths: a
// listing of one host's directory adds that host's entries even where the
// other host has an entry of the same name, and adds nothing twice.
TEST_F(Form, ExpansionMergesByHostAndName) {
    TempDir trees;
    for (const char* d : {"a", "a/pub", "b", "b/pub"}) ASSERT_EQ(mkdir(trees.file(d).c_str(), 0755), 0);
    trees.write("a/pub/README", "a");
    trees.write("a/pub/data.a", "a");
    trees.write("b/pub/README", "b");
    trees.write("b/pub/data.b", "b");
    ServerProcess server({"--tree", "hosta=" + trees.file("a"), "--tree", "hostb=" + trees.file("b")});
    search(server.host_spec(), "data");
    w_.run_events();
    ASSERT_EQ(w_.texts(ctl::Hosts), (V{"hosta", "hostb"}));
    for (const char* host : {"hosta", "hostb"}) {
        SCOPED_TRACE(host);
        w_.userSelects(ctl::Hosts, host);
        form_->OnExpand();
        w_.run_events();
        EXPECT_EQ(message_texts(), V{});
        EXPECT_EQ(w_.selectedText(ctl::Directories), "/pub");
        EXPECT_EQ(w_.texts(ctl::Files), (V{std::string("data.") + host[4], "README"}));
        expect_idle(host);
    }
    w_.userSelects(ctl::Hosts, "hosta");
    EXPECT_EQ(w_.texts(ctl::Files), (V{"data.a", "README"}));
    // Expanding again adds nothing.
    form_->OnExpand();
    w_.run_events();
    int links = 0;
    for (const VLINK* l = form_->Search().query.results; l != nullptr; l = l->next) ++links;
    EXPECT_EQ(links, 4);
    EXPECT_EQ(w_.texts(ctl::Files), (V{"data.a", "README"}));
    // The filter finds the entries the listings added as well.
    form_->SetFilter("readme");
    EXPECT_EQ(w_.texts(ctl::Hosts), (V{"hosta", "hostb"}));
    EXPECT_EQ(w_.texts(ctl::Files), V{"README"});
    form_->SetFilter("hostb readme");
    EXPECT_EQ(w_.texts(ctl::Hosts), V{"hostb"});
    EXPECT_EQ(w_.texts(ctl::Files), V{"README"});
}

// One request at a time: while a search looks up its server or an expansion
// waits, nothing else starts, nothing is freed under a record and no timer
// is left behind; Abort and a failed listing leave the results as they were.
TEST_F(Form, OneRequestAtATime) {
    UdpPeer peer;
    search(peer.host_spec(), "gnu");
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    send_reply(peer, request, kTreeReply);
    w_.run_events();
    const V hosts = w_.texts(ctl::Hosts);
    w_.userSelects(ctl::Hosts, "ftp.x.org");
    const V files = w_.texts(ctl::Files);

    form_->OnExpand();
    ASSERT_TRUE(form_->Expanding());
    EXPECT_EQ(w_.watchedMessage, UM_GOTEXPAND);
    EXPECT_EQ(w_.caption, peer.host_spec() + " - 4s");
    EXPECT_FALSE(w_.IsControlEnabled(ctl::Search));
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Abort));
    Datagram listing;
    ASSERT_TRUE(peer.receive(&listing));
    const long requests = rreqs_allocated;
    for (int id : {command::Expand, command::Retrieve}) EXPECT_FALSE(form_->IsCommandEnabled(id)) << id;
    for (int id : {command::Save, command::CopyResult}) EXPECT_TRUE(form_->IsCommandEnabled(id)) << id;
    form_->OnExpand();    // a second expansion
    form_->OnRetrieve();  // or a retrieval
    form_->OnSearch();    // or a search (its button is greyed)
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(rreqs_allocated, requests);
    EXPECT_EQ(w_.timers.size(), 1u);
    EXPECT_EQ(w_.lookups.size(), 1u);

    const int timer = form_->TimerId();
    form_->OnAbort();
    Datagram abort;
    ASSERT_TRUE(peer.receive(&abort));
    EXPECT_EQ(abort.cid_net(), listing.cid_net());
    EXPECT_FALSE(form_->Expanding());
    form_->OnTimerMessage(timer);
    form_->OnGotExpand(0);
    expect_idle("expansion aborted");
    EXPECT_EQ(w_.texts(ctl::Hosts), hosts);
    EXPECT_EQ(w_.texts(ctl::Files), files);

    // A listing the server refuses leaves the results as they were.
    form_->OnExpand();
    ASSERT_TRUE(peer.receive(&listing));
    send_reply(peer, listing, "FAILURE NOT-FOUND no such directory\n");
    w_.run_events();
    EXPECT_EQ(message_texts(), V{"The server does not know what was asked for: no such directory\n\n"
                                 "Vestigor Client: Not found (prospero server) - no such directory"});
    EXPECT_EQ(w_.texts(ctl::Hosts), hosts);
    EXPECT_EQ(w_.texts(ctl::Files), files);
    expect_idle("listing refused");

    // While a new search looks up its server, nothing can be expanded.
    form_->OnSearch();
    ASSERT_TRUE(form_->Resolving());
    EXPECT_FALSE(form_->IsCommandEnabled(command::Expand));
    form_->OnExpand();
    form_->OnRetrieve();
    EXPECT_FALSE(form_->Expanding());
    EXPECT_TRUE(peer.drain().empty());
    form_->OnAbort();
    expect_idle("lookup aborted");
}

// --- Save and copy -----------------------------------------------------------------------

TEST_F(Form, SaveAndCopyTheListing) {
    CannedServer server([](const std::string&, int) { return kTreeReply; });
    EXPECT_FALSE(form_->IsCommandEnabled(command::Save));
    EXPECT_FALSE(form_->IsCommandEnabled(command::CopyResult));
    search(server.host_spec(), "gnu");
    w_.run_events();
    ASSERT_TRUE(form_->IsCommandEnabled(command::Save));
    const VLINK* results = form_->Search().query.results;

    w_.saveName = dir_.file("result.txt");
    form_->OnSave();
    EXPECT_EQ(w_.saveSuggested, "gnu.txt");  // named after the search
    EXPECT_EQ(dir_.read("result.txt"), listing_of(results, false));
    EXPECT_NE(dir_.read("result.txt").find("Host ftp.x.org\n"), std::string::npos);
    w_.saveName.clear();  // Cancel
    form_->OnSave();
    EXPECT_EQ(w_.saveDialogs, 2);
    w_.saveName = dir_.file("missing/result.txt");
    form_->OnSave();
    EXPECT_EQ(message_texts(), V{"Failed to open result.txt"});

    form_->OnCopyResult();
    form_->OnCopyResult();
    ASSERT_EQ(w_.clipboard.size(), 2u);
    EXPECT_EQ(w_.clipboard[0], w_.clipboard[1]);
    EXPECT_EQ(w_.clipboard[0], listing_of(results, true));
    EXPECT_EQ(w_.clipboard[0].rfind("\r\nHost ", 0), 0u);

    w_.userSelects(ctl::Hosts, "ftp.x.org");
    w_.userSelects(ctl::Directories, "/pub/gnu");
    w_.userSelects(ctl::Files, "other.tar");
    form_->OnCopyFile();
    form_->OnCopyDirectory();
    form_->OnCopyHost();
    EXPECT_EQ(V(w_.clipboard.begin() + 2, w_.clipboard.end()), (V{"other.tar", "/pub/gnu", "ftp.x.org"}));
}

// --- FTP launcher ---------------------------------------------------------------------------

std::vector<std::string> read_record(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    std::string field;
    while (std::getline(in, field, '\0')) out.push_back(field);
    return out;
}

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

// Retrieve against a stand-in FTP program that records its arguments and
// working directory: hostile names reach it as single arguments, exactly,
// and nothing they spell is carried out; what must not be run is refused.
TEST_F(Form, RetrieveRunsTheWordsWithoutAShell) {
    TempDir ftp;
    ASSERT_EQ(symlink(VESTIGOR_ARGV_RECORDER, ftp.file("recorder").c_str()), 0);
    ftp.write("y", "keep me");
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    VLINK* link = vl_alloc();  // the selected Files entry, a file
    struct Case {
        const char* name;
        std::string host, directory, file, command;
        V args;               // after the program's own name
        std::string refusal;  // else: nothing is started
        bool dialog;          // the FTP Command dialog was shown
        std::function<bool(std::string*)> edit;
    };
    const auto ok = [](std::string*) { return true; };
    const Case cases[] = {
        {"command substitution", "h", "/pub", "$(touch x)", "./recorder %h %d %f", {"h", "/pub", "$(touch x)"}, "", true, ok},
        {"back quotes", "h", "/pub/`id`", "f", "./recorder %d/%f", {"/pub/`id`/f"}, "", true, ok},
        {"a second command", "h", "/pub", ";rm -rf y", "./recorder %f", {";rm -rf y"}, "", true, ok},
        {"quotes", "h", "/pub", "a'b\"c", "./recorder %f", {"a'b\"c"}, "", true, ok},
        {"a percent sign in a name", "h", "/", "x%py", "./recorder %f %u %p", {"x%py", "someone", "secret"}, "", true, ok},
        {"an address", "-h", "/pub", "$(touch x)", "./recorder --user %u:%p ftp://%h%d/%f",
         {"--user", "someone:secret", "ftp://-h/pub/%24%28touch%20x%29"}, "", true, ok},
        {"an option for a file name", "h", "/pub", "--output=/tmp/z", "./recorder %h %f", {},
         "The FTP command was not started: the file name would start an argument with '-'.", false, ok},
        {"a host that is an option", "-oProxyCommand=touch x", "/pub", "f", "./recorder %h %f", {},
         "The FTP command was not started: the host name would start an argument with '-'.", false, ok},
        {"a newline in a name", "h", "/pub", "a\nb", "./recorder %f", {},
         "The FTP command was not started: the file name holds a control character.", false, ok},
        {"a name as the program", "recorder", "/pub", "f", "%h %f", {},
         "The FTP command was not started: the host name would become the program name.", false, ok},
        {"the user's edit", "h", "/pub", "f", "./recorder %f",
         {"-v", "f"}, "", true, [](std::string* text) {
             text->insert(11, "-v ");
             return true;
         }},
        {"cancelled", "h", "/pub", "f", "./recorder %f", {}, "", true, [](std::string*) { return false; }},
        {"no such program", "h", "/pub", "f", "no-such-program %f", {},
         "FAILED to start FTP transfer.\nThe program \"no-such-program\" was not found on PATH.\nInstall it, or name "
         "another program (or its full path)\nin the command of the FTP setup dialog.",
         true, ok},
        {"a bare name is not looked for in the FTP directory", "h", "/pub", "f", "recorder %f", {},
         "FAILED to start FTP transfer.\nThe program \"recorder\" was not found on PATH.\nInstall it, or name "
         "another program (or its full path)\nin the command of the FTP setup dialog.",
         true, ok},
        {"the settings file's name", "h", "/pub", "vestigor.ini", "./recorder %f", {},
         "The FTP command was not started: the file name is the settings file's name: the program would save it "
         "under that name.",
         false, ok},
    };
    // Retrieve starts the FTP program rather than the built-in download.
    ASSERT_TRUE(settings_write_int(dir_.file("vestigor.ini"), "FTP", "Download", 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpSettings f;
        f.command = c.command;
        f.user_name = "someone";
        f.password = "secret";
        f.directory = ftp.path();
        ASSERT_TRUE(settings_save_ftp(dir_.file("vestigor.ini"), f));
        std::remove(ftp.file("argv.rec").c_str());
        w_.messages.clear();
        w_.ftpShown.clear();
        w_.started.clear();
        w_.ftpEdit = c.edit;
        w_.lists[ctl::Hosts] = {{{c.host, nullptr}}, 0};
        w_.lists[ctl::Directories] = {{{c.directory, nullptr}}, 0};
        w_.lists[ctl::Files] = {{{c.file, link}}, 0};
        EXPECT_TRUE(form_->IsCommandEnabled(command::Retrieve));
        form_->OnRetrieve();
        ASSERT_EQ(w_.ftpShown.size(), c.dialog ? 1u : 0u);
        if (c.dialog) EXPECT_EQ(w_.ftpShown[0].find("secret"), std::string::npos) << w_.ftpShown[0];
        if (c.refusal.empty() && !c.args.empty()) {
            EXPECT_EQ(message_texts(), V{});
            const V record = read_record(ftp.file("argv.rec"));
            ASSERT_GE(record.size(), 2u);
            EXPECT_EQ(real_path(record[0]), real_path(ftp.path()));
            EXPECT_EQ(record[1], ftp.file("recorder"));
            EXPECT_EQ(V(record.begin() + 2, record.end()), c.args);
        } else {
            EXPECT_EQ(message_texts(), c.refusal.empty() ? V{} : V{c.refusal});
            EXPECT_FALSE(std::ifstream(ftp.file("argv.rec")).good());
            if (c.refusal.rfind("FAILED", 0) != 0) EXPECT_TRUE(w_.started.empty());
        }
    }
    // Nothing the names spelled was carried out, and this program stayed
    // where it was.
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(after), std::string(here));
    for (const std::string& d : {ftp.path(), dir_.path(), std::string(here)})
        EXPECT_FALSE(std::ifstream(d + "/x").good()) << d;
    EXPECT_EQ(ftp.read("y"), "keep me");
    vl_free(link);
}

// The FTP directory must exist: otherwise nothing starts. A directory
// entry is expanded instead of fetched (ExpansionListsTheRightDirectory...).
TEST_F(Form, RetrieveNeedsTheFtpDirectory) {
    FtpSettings f;
    f.command = "recorder %f";
    f.directory = dir_.file("no-such-directory");
    ASSERT_TRUE(settings_save_ftp(dir_.file("vestigor.ini"), f));
    ASSERT_TRUE(settings_write_int(dir_.file("vestigor.ini"), "FTP", "Download", 0));  // the FTP program
    VLINK* link = vl_alloc();
    w_.lists[ctl::Hosts] = {{{"h", nullptr}}, 0};
    w_.lists[ctl::Directories] = {{{"/pub", nullptr}}, 0};
    w_.lists[ctl::Files] = {{{"f", link}}, 0};
    form_->OnRetrieve();
    EXPECT_EQ(message_texts(), V{"Error: Attempt to change directory failed\nPlease check that the directory "
                                 "specified in\nthe directory box of the FTP setup dialog exists"});
    EXPECT_TRUE(w_.started.empty());
    vl_free(link);
}

// FTP Setup starts from the file (or the defaults) and writes the four
// values on OK only.
TEST_F(Form, FtpSetupEditsTheFourSettings) {
    form_->OnFtpSetup();
    ASSERT_EQ(w_.ftpSetupShown.size(), 1u);
    const FtpSettings& shown = w_.ftpSetupShown[0];
    const char* search_path = std::getenv("PATH");
    const std::string machine_default = ftp_default_command(search_path != nullptr ? search_path : "");
    EXPECT_EQ(shown.command, machine_default);
    EXPECT_EQ(shown.user_name, "anonymous");
    EXPECT_EQ(shown.password, "guestid@");
    EXPECT_EQ(shown.directory, ".");
    w_.ftpSetupEdit = [](FtpSettings* f) {
        f->command = "ftp %h";
        f->password = "p@ss";
        return false;  // Cancel
    };
    form_->OnFtpSetup();
    EXPECT_EQ(ftp_settings_load(dir_.file("vestigor.ini"), "").command, machine_default);
    w_.ftpSetupEdit = [](FtpSettings* f) {
        f->command = "ftp %h";
        f->password = "p@ss";
        return true;
    };
    form_->OnFtpSetup();
    const FtpSettings saved = ftp_settings_load(dir_.file("vestigor.ini"), "");
    EXPECT_EQ(saved.command, "ftp %h");
    EXPECT_EQ(saved.user_name, "anonymous");
    EXPECT_EQ(saved.password, "p@ss");
    EXPECT_EQ(saved.directory, ".");
}

// The internal-error handler stops the timers and the watch before its box.
TEST_F(Form, InternalErrorStopsEverythingBeforeItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UdpPeer peer;
    search(peer.host_spec(), "emacs");
    ASSERT_TRUE(form_->Pending());
    EXPECT_DEATH(internal_error("p__req", 42, "Out of Memory"), "\\[box\\] p__req:42 - Out of Memory \\[timers 0, watch 0\\]");
    form_->OnAbort();
}

// Advanced changes the limits of this run's following searches, never the
// settings file; it cannot be opened while a search runs.
TEST_F(Form, AdvancedLimitsApplyToTheFollowingSearches) {
    const std::string before = dir_.read("vestigor.ini");
    form_->OnAdvanced();  // Cancel
    ASSERT_EQ(w_.advancedOpened.size(), 1u);
    EXPECT_EQ(w_.advancedOpened[0], (std::vector<int>{20, 20, 20}));
    w_.advancedUser = [](int* hits, int* perMatch, int* matches) {
        *hits = 5;
        *perMatch = 6;
        *matches = 1000;
        return true;
    };
    form_->OnAdvanced();
    EXPECT_EQ(form_->Limits(0), 5);
    EXPECT_EQ(form_->Limits(1), 6);
    EXPECT_EQ(form_->Limits(2), 1000);
    EXPECT_EQ(dir_.read("vestigor.ini"), before);

    // A peer that answers only when told, so the search is still running.
    UdpPeer peer;
    search(peer.host_spec(), "emacs");
    ASSERT_TRUE(form_->Pending());
    form_->OnAdvanced();  // the button is greyed while the search runs
    EXPECT_EQ(w_.advancedOpened.size(), 2u);
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    EXPECT_NE(request.text().find("MATCH(5,1000,6,0,S)/emacs"), std::string::npos) << request.text();
    send_reply(peer, request, kTreeReply);
    w_.run_events();
    EXPECT_TRUE(form_->Completed());
    form_->OnAdvanced();
    EXPECT_EQ(w_.advancedOpened.back(), (std::vector<int>{5, 6, 1000}));
}

// User Preferences starts from the file, writes it on OK and leaves the
// running form as it is; a file that cannot be written is reported.
TEST_F(Form, UserPreferencesWriteTheFileOrSayWhyNot) {
    dir_.write("vestigor.ini", std::string(kSettings) + "UserID=jo\nArchie=archie.example.org\n");
    form_->OnUserPreferences();  // Cancel
    ASSERT_EQ(w_.preferencesOpened.size(), 1u);
    EXPECT_EQ(w_.preferencesOpened[0].user_id, "jo");
    EXPECT_EQ(w_.preferencesOpened[0].server, "archie.example.org");
    EXPECT_EQ(w_.preferencesOpened[0].servers, V{"archie.example.org"});
    EXPECT_EQ(w_.preferencesOpened[0].num_privp, 0);

    w_.preferencesUser = [](Settings* s) {
        s->search_type = 3;
        s->exact_first = 1;
        s->user_id = "someone";
        s->max_hits = 300;
        s->max_match = 400;
        s->non_privp = 4000;
        s->num_privp = 9;
        return true;
    };
    form_->OnUserPreferences();
    const Settings saved = settings_load(dir_.file("vestigor.ini"));
    EXPECT_EQ(saved.search_type, 3);
    EXPECT_EQ(saved.exact_first, 1);
    EXPECT_EQ(saved.user_id, "someone");
    EXPECT_EQ(saved.max_hits, 300);
    EXPECT_EQ(saved.max_hits_pm, 20);
    EXPECT_EQ(saved.max_match, 400);
    EXPECT_EQ(saved.non_privp, 4000);
    EXPECT_EQ(saved.num_privp, 9);
    EXPECT_EQ(saved.server, "archie.example.org");
    EXPECT_EQ(saved.x_size, 640);  // the other keys stay
    EXPECT_TRUE(w_.messages.empty());
    // The running form keeps its values until the next start.
    EXPECT_TRUE(w_.IsChecked(ctl::Substring));
    EXPECT_EQ(form_->Limits(0), 20);

    // A settings file whose folder cannot be made (a plain file is in its way).
    dir_.write("blocker", "not a folder");
    form_->OnDestroy();
    attach(dir_.file("blocker/vestigor.ini"));
    form_->OnUserPreferences();
    ASSERT_EQ(w_.messages.size(), 1u);
    EXPECT_EQ(w_.messages[0].text,
              "The preferences could not be saved in " + dir_.file("blocker/vestigor.ini") + ": Not a directory.");
    EXPECT_EQ(w_.messages[0].icon, MessageIcon::Stop);
    EXPECT_EQ(dir_.read("blocker"), "not a folder");
}

// The enabling of every command before a search, while it runs and after it.
TEST_F(Form, CommandsAreEnabledAfterEveryChangeOfState) {
    UdpPeer peer;  // answers only when told
    const int ids[] = {command::Save,     command::Retrieve,        command::Expand,   command::CopyResult,
                       command::CopyFile, command::CopyDirectory,   command::CopyHost, command::UserPreferences,
                       command::AppAbout, command::HelpIndex};
    auto states = [&] {
        std::string out;
        for (int id : ids) out += form_->IsCommandEnabled(id) ? '1' : '0';
        return out;
    };
    //                      S R E C F D H P A I
    EXPECT_EQ(states(), "0000000110") << "before any search";
    search(peer.host_spec(), "gnu");
    EXPECT_EQ(states(), "0000000110") << "waiting for the reply";
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));
    send_reply(peer, request, kTreeReply);
    w_.run_events();
    EXPECT_EQ(states(), "1111111110") << "with results";
    w_.userSelects(ctl::Hosts, "ftp.y.org");
    EXPECT_EQ(states(), "1111111110") << "another host";

    // The next search: while its name is looked up the old results are
    // still there, but no second request can be started.
    w_.searchFor = "again";
    form_->OnSearch();
    ASSERT_TRUE(form_->Resolving());
    EXPECT_EQ(states(), "1001111110") << "looking up the name";
    form_->OnAbort();
    EXPECT_EQ(states(), "1111111110") << "aborted";
    w_.completeLookup(w_.lastLookup());  // a late answer changes nothing
    EXPECT_EQ(states(), "1111111110") << "late answer";

    CannedServer empty([](const std::string&, int) { return "NONE-FOUND\n"; });
    search(empty.host_spec(), "nothing");
    w_.run_events();
    EXPECT_EQ(states(), "0000000110") << "no matches";
}

// The texts the tree takes from a link, malformed names included.
TEST(ResultTree, LinkTexts) {
    struct Case {
        const char* target;
        const char* host;
        const char* hsoname;
        const char* host_text;
        const char* directory;
        const char* entry;
        const char* path;  // the directory joined with the entry's name
    };
    const Case cases[] = {
        {"FILE", "ftp.x", "/pub/gnu/file.tar", "ftp.x", "/pub/gnu", "file.tar", "/pub/gnu/file.tar"},
        {"FILE", "ftp.x", "/file", "ftp.x", "/", "file", "/file"},
        {"FILE", "ftp.x", "file", "ftp.x", "/", "file", "/file"},
        {"DIRECTORY", "archie", "ARCHIE/HOST/h.org/pub/x11", "h.org", "/pub", "x11", "/pub/x11"},
        {"DIRECTORY", "archie", "ARCHIE/HOST/h.org/x11", "h.org", "/", "x11", "/x11"},
        {"DIRECTORY", "archie", "ARCHIE/HOST/h.org/pub/x11/", "h.org", "/pub/x11", "", "/pub/x11"},
        // Malformed: the link's host and "/".
        {"DIRECTORY", "archie", "ARCHIE/HOST/h.org", "archie", "/", "h.org", "/h.org"},
        {"DIRECTORY", "archie", "ARCHIE/HOST/", "archie", "/", "", "/"},
        {"DIRECTORY", "archie", "ARCHIE/HOST", "archie", "ARCHIE", "HOST", "ARCHIE/HOST"},
        {"DIRECTORY", "archie", "ARCHIE/HO", "archie", "ARCHIE", "HO", "ARCHIE/HO"},
        {"DIRECTORY", "archie", "ARCHIE/HOST//pub", "archie", "/", "pub", "/pub"},
        {"DIRECTORY", "archie", "", "archie", "/", "", "/"},
        {"DIRECTORY", "archie", nullptr, "archie", "/", "", "/"},
        {"DIRECTORY", nullptr, "x", "", "/", "x", "/x"},
        // The prefix counts at the start only.
        {"DIRECTORY", "archie", "/mirror/ARCHIE/HOST/h/pub/x", "archie", "/mirror/ARCHIE/HOST/h/pub", "x", "/mirror/ARCHIE/HOST/h/pub/x"},
        {"FILE", "ftp.x", "/mirror/ARCHIE/HOST/h/f", "ftp.x", "/mirror/ARCHIE/HOST/h", "f", "/mirror/ARCHIE/HOST/h/f"},
        // A file named like an Archie host path keeps its own host.
        {"FILE", "ftp.x", "ARCHIE/HOST/h/pub/f", "ftp.x", "/pub", "f", "/pub/f"},
        {nullptr, "ftp.x", "ARCHIE/HOST/h/pub/f", "ftp.x", "/pub", "f", "/pub/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hsoname != nullptr ? c.hsoname : "(none)");
        VLINK* link = vl_alloc();
        st_release(link->target);
        link->target = c.target != nullptr ? stcopy(c.target) : nullptr;
        if (c.host != nullptr) link->host = stcopy(c.host);
        if (c.hsoname != nullptr) link->hsoname = stcopy(c.hsoname);
        EXPECT_EQ(HostOfLink(link), c.host_text);
        EXPECT_EQ(DirectoryOfLink(link), c.directory);
        EXPECT_EQ(EntryNameOfLink(link), c.entry);
        EXPECT_EQ(PathOfLink(link), c.path);
        vl_free(link);
    }
}

TEST(ResultTree, HostComparison) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {{"ftp.x.org", "FTP.X.ORG", true}, {"ftp.x", "ftp.x.org", false},
                          {"ftp.x.org", "ftp.x", false},    {"", "", true},
                          {"a", "", false},                 {"ftp.y", "ftp.x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SameHost(c.a, c.b), c.same);
        EXPECT_EQ(HostKey(c.a) == HostKey(c.b), c.same);
    }
}

// Making the transport ready for a new request frees the requests nobody
// holds, and never the one a query record still waits on.
TEST(QueryTransport, PrepareFreesOnlyOrphans) {
    FakeClock clock;
    UdpPeer peer;
    ardp_port_range = 0;
    resolved_host = nullptr;
    ARCHIE_QUERY held;
    SearchValues values;
    values.server = peer.host_spec();
    values.search_for = "emacs";
    fill_search_query(&held, values);
    ASSERT_EQ(archie_query(&held, AQ_KEEP_ORDER | AQ_NONBLOCKING), AQ_PENDING);
    RREQ* mine = query_request(&held);
    ASSERT_NE(mine, nullptr);
    Datagram request;
    ASSERT_TRUE(peer.receive(&request));

    RREQ* orphan = rreq_alloc();  // finished, never collected
    orphan->status = RQ_COMPLETE;
    orphan->prev = orphan;
    complete_queue = orphan;
    const long before = rreqs_allocated;

    ARCHIE_QUERY* records[] = {&held};
    transport_prepare(records, 1, 2050, 0, 0, nullptr);
    EXPECT_EQ(rreqs_allocated, before - 1);
    EXPECT_EQ(complete_queue, nullptr);
    EXPECT_EQ(active_queue, mine);
    EXPECT_EQ(mine->status, RQ_ACTIVE);

    transport_abandon(&held);  // the server hears of it, the record lets go
    Datagram abort;
    ASSERT_TRUE(peer.receive(&abort));
    EXPECT_EQ(abort.header_length(), ARDP_HDR_ABORT);
    EXPECT_EQ(abort.cid_net(), request.cid_net());
    EXPECT_EQ(active_queue, nullptr);
    EXPECT_EQ(query_request(&held), nullptr);
    EXPECT_EQ(rreqs_allocated, before - 2);
    archie_query_reset(&held);
    transport_finish();
    EXPECT_EQ(ardp_socket, -1);
    ardp_port_range = ARDP_DEFAULT_PORT_RANGE;
}

// Retrieve hands a file to the built-in download when the settings choose
// it, File > Download always does; a directory entry is expanded, never
// fetched.
TEST_F(Form, RetrieveAndDownloadHandFilesToTheBuiltInDownload) {
    CannedServer server([](const std::string&, int) { return kTreeReply; });
    search(server.host_spec(), "gnu", 0, true);
    w_.run_events();
    w_.userSelects(ctl::Hosts, "ftp.x.org");
    w_.userSelects(ctl::Directories, "/pub/gnu");
    w_.userSelects(ctl::Files, "gnu.tar");
    EXPECT_TRUE(form_->IsCommandEnabled(command::Download));
    form_->OnRetrieve();  // "Download" is 1 when missing
    form_->OnDownload();
    ASSERT_EQ(w_.downloads.size(), 2u);
    for (const auto& d : w_.downloads) {
        EXPECT_EQ(d.host, "ftp.x.org");
        EXPECT_EQ(d.directory, "/pub/gnu");
        EXPECT_EQ(d.file, "gnu.tar");
    }
    EXPECT_TRUE(w_.ftpShown.empty());

    DownloadSettings program;
    program.use_download = 0;
    ASSERT_TRUE(settings_save_download(dir_.file("vestigor.ini"), program));
    w_.ftpEdit = [](std::string*) { return false; };  // the user cancels the FTP command
    form_->OnRetrieve();
    EXPECT_EQ(w_.ftpShown.size(), 1u);
    form_->OnDownload();
    EXPECT_EQ(w_.downloads.size(), 3u);

    w_.userSelects(ctl::Hosts, "ftp.y.org");
    EXPECT_EQ(w_.detail(ctl::FileName), "DIRECTORY: x11");
    form_->OnDownload();
    w_.run_events();
    EXPECT_FALSE(form_->RequestRunning());
    EXPECT_EQ(w_.downloads.size(), 3u);
    // The second request to the server lists the directory.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[1].find("pub/x11"), std::string::npos) << server.requests()[1];
    w_.userSelects(ctl::Hosts, "ftp.x.org");
    w_.userSelects(ctl::Hosts, "ftp.y.org");
    ASSERT_EQ(w_.detail(ctl::FileName), "DIRECTORY: x11");
    form_->OnRetrieve();  // the same for Retrieve
    w_.run_events();
    EXPECT_EQ(w_.downloads.size(), 3u);
    EXPECT_EQ(server.requests().size(), 3u);
}
