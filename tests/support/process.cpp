/*
 * Runs test programs as forked children with stdout and stderr sent to temporary files, which
 * out() and err() read back whole on each call. The tests poll those files for announcements such
 * as a port number. ChildProcess kills and reaps a child that is still running when destroyed,
 * then removes its files. ServerProcess starts the server on port 0 and parses the port it logs.
 * Every wait is bounded by a deadline and sleeps between polls.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::string temp_file(const char* what) {
    std::string tmpl = std::string("/tmp/vestigor-") + what + "-XXXXXX";
    // mkstemp creates the file and fills in the X's. The descriptor is closed because the child
    // reopens the file by its path.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    return tmpl;
}

}  // namespace

std::string server_binary() { return VESTIGOR_SERVER_BIN; }
std::string search_binary() { return VESTIGOR_SEARCH_BIN; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
    : out_path_(temp_file("out")), err_path_(temp_file("err")) {
    // argv[0] is the program path. The pointers refer to program and args, which are still alive
    // at the exec in the child.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // O_TRUNC without O_CREAT works because temp_file has already created both files.
        const int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
        dup2(out, 1);
        dup2(err, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // Exit code 126 marks a failed chdir and 127 a failed exec, so wait reports those cases as
        // ordinary exit codes.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // A child that was never reaped is killed and waited for, so none is left running after the
    // object ends.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

int ChildProcess::wait(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reaped_) {
        // WNOHANG lets the loop check the deadline every 5 ms. Once the child is reaped, later
        // calls return the saved status without waiting.
        const pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // A death by signal maps to 128 + signal; for example, SIGTERM (15) gives 143.
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

void ChildProcess::signal(int sig) {
    // No signal is sent after reaping, since the pid no longer names this child.
    if (!reaped_) kill(pid_, sig);
}

std::string ChildProcess::out() const { return slurp(out_path_); }
std::string ChildProcess::err() const { return slurp(err_path_); }

int wait_for_port_line(const ChildProcess& child, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        const std::string out = child.out();
        const size_t at = out.find("PORT ");
        // The whole output is read again on each pass. The number between "PORT " and the next
        // newline is returned; for example, "PORT 2121\n" gives 2121. A missing "PORT " makes at
        // npos, so end is npos too.
        const size_t end = out.find('\n', at);
        if (at != std::string::npos && end != std::string::npos) return std::atoi(out.substr(at + 5, end - at - 5).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args)
    : child_(server_binary(), [&] {
          std::vector<std::string> a = args;
          a.insert(a.end(), {"--port", "0"});
          return a;
      }()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0 && std::chrono::steady_clock::now() < until) {
        const std::string out = child_.out();
        const size_t at = out.find("listening on ");
        const size_t colon = out.find(':', at);
        const size_t end = out.find('\n', at);
        if (at != std::string::npos && colon != std::string::npos && end != std::string::npos)
            port_ = std::atoi(out.substr(colon + 1, end - colon - 1).c_str());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (port_ == 0) throw std::runtime_error("vestigor-server did not start: " + child_.err());
}

ServerProcess::~ServerProcess() {
    child_.signal(SIGTERM);
    child_.wait(5000);
}

bool ServerProcess::wait_for_log(const std::string& text, int timeout_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Binding to loopback port 0 lets the system pick the port, and getsockname reads it back. The
// socket is closed before returning, so nothing listens on the port.
int free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}
