// A temporary directory removed with everything in it, a guard that works
// in another current directory for a while, and reading files and folders
// back.
#pragma once

#include <string>
#include <vector>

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

// The whole content of the file at path; empty when it cannot be read.
std::string read_file(const std::string& path);

// The names in folder dir, sorted.
std::vector<std::string> file_names(const std::string& dir);
