// A stand-in FTP program for the launcher's tests: writes its working
// directory and every argument it was given, each ended by a NUL, into
// "argv.rec" in its working directory, and ends.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 2;
    std::FILE* out = std::fopen("argv.rec", "wb");
    if (out == nullptr) return 3;
    std::fwrite(cwd, 1, sizeof(char) * std::char_traits<char>::length(cwd) + 1, out);
    for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, out);
    return std::fclose(out) == 0 ? 0 : 4;
}
