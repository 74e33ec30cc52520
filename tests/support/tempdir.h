// A temporary directory removed with everything in it, and a guard that
// works in another current directory for a while.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

class InDirectory {
public:
    explicit InDirectory(const std::string& dir);
    ~InDirectory();

private:
    std::string saved_;
};
