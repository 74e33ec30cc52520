/*
 * Starts the Python FTP server script as a child process, passing the served root and any extra
 * options. It then waits for the port line the script prints, and throws with the script's error
 * log when none comes. The destructor sends SIGTERM and waits up to five seconds.
 */
#include "tests/support/ftp_server.h"

#include <signal.h>

#include <stdexcept>

FtpServer::FtpServer(const std::string& root, const std::vector<std::string>& options) {
    std::vector<std::string> args = {VESTIGOR_FTP_SERVER_SCRIPT, "--root", root};
    args.insert(args.end(), options.begin(), options.end());
    child_ = std::make_unique<ChildProcess>(VESTIGOR_PYTHON, args);
    port_ = wait_for_port_line(*child_);
    if (port_ == 0) throw std::runtime_error("the FTP server did not start: " + child_->err());
}

FtpServer::~FtpServer() {
    child_->signal(SIGTERM);
    child_->wait(5000);
}
