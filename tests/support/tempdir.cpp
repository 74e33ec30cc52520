/*
 * Creates a uniquely named directory under the system's temporary path and removes it with all its
 * contents on destruction, ignoring errors. InDirectory changes the working directory and changes
 * back when it ends. The remaining helpers read a whole file and list the entry names in a
 * directory.
 */
#include "tests/support/tempdir.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/vestigor-test-XXXXXX";
    // mkdtemp fills in the X's in place, so path_ takes the name that was actually created.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::vector<std::string> file_names(const std::string& dir) {
    std::vector<std::string> names;
    // Names are sorted because directory_iterator gives no defined order.
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

InDirectory::InDirectory(const std::string& dir) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd");
    saved_ = cwd;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
}

InDirectory::~InDirectory() {
    // Failing to change back aborts the process; otherwise the rest of the run would go on in dir.
    if (chdir(saved_.c_str()) != 0) std::abort();
}
