// Stands in for the downloaded Windows installer: appends its arguments, one a line, then "END",
// to the file KESTRUN_ARGUMENT_LOG names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    const char *log = std::getenv("KESTRUN_ARGUMENT_LOG");
    if (!log)
        return 2;
    std::FILE *file = std::fopen(log, "ab");
    if (!file)
        return 3;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    std::fprintf(file, "END\n");
    return std::fclose(file) == 0 ? 0 : 4;
}
