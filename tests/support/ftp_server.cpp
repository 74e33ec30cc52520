#include "tests/support/ftp_server.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

FtpServer::FtpServer(const std::string& root, const std::vector<std::string>& options) {
    std::vector<std::string> args = {VESTIGOR_FTP_SERVER_SCRIPT, "--root", root};
    args.insert(args.end(), options.begin(), options.end());
    child_ = std::make_unique<ChildProcess>(VESTIGOR_PYTHON, args);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0 && std::chrono::steady_clock::now() < until) {
        const std::string out = child_->out();
        const size_t at = out.find("PORT ");
        const size_t end = out.find('\n', at);
        if (at != std::string::npos && end != std::string::npos)
            port_ = std::atoi(out.substr(at + 5, end - at - 5).c_str());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ == 0) throw std::runtime_error("the FTP server did not start: " + child_->err());
}

FtpServer::~FtpServer() {
    child_->signal(SIGTERM);
    child_->wait(5000);
}
