// A real FTP server (pyftpdlib) on a free loopback port, serving a
// directory tree, for as long as the object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

class FtpServer {
public:
    // root: the tree served; options: see tests/support/ftp_server.py
    // ("--stall-after", "N", "--silent", "--user", "name:password").
    explicit FtpServer(const std::string& root, const std::vector<std::string>& options = {});
    ~FtpServer();
    int port() const { return port_; }
    // "127.0.0.1(port)", the way a host with its port is written.
    std::string host_spec() const { return "127.0.0.1(" + std::to_string(port_) + ")"; }
    std::string log() const { return child_->err(); }

private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};
