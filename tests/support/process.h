// Child processes for tests: the built programs run for real, with their
// output captured in files and a bounded wait for their end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    // Starts program with args in directory cwd (empty: the current one).
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "");
    ~ChildProcess();
    pid_t pid() const { return pid_; }
    // Waits up to timeout_ms; the exit code, 128 + signal, or -1 on time-out.
    int wait(int timeout_ms = 20000);
    void signal(int sig);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string out_path_, err_path_;
};

// vestigor-server on a free loopback port.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess();
    int port() const { return port_; }
    std::string host_spec() const { return "127.0.0.1(" + std::to_string(port_) + ")"; }
    std::string log() const { return child_.err(); }
    // Waits until the log holds text (bounded); true when it came.
    bool wait_for_log(const std::string& text, int timeout_ms = 5000) const;
    ChildProcess& child() { return child_; }

private:
    ChildProcess child_;
    int port_ = 0;
};

// Waits (bounded) for child to print "PORT <n>" on its output and gives n;
// 0 when it did not.
int wait_for_port_line(const ChildProcess& child, int timeout_ms = 20000);

// A loopback TCP port nobody listens on now (the system picks it); 0 when
// none could be had.
int free_tcp_port();

std::string server_binary();
std::string search_binary();
