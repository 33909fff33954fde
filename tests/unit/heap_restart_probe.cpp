// Calls restartWithHugePageHeap() as main() does, then prints how many times it began (a line is
// appended to the file of its first argument at each beginning), GLIBC_TUNABLES, and its arguments.
#include "platform/huge_page_heap.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    if (std::FILE *file = std::fopen(argv[1], "ab")) {
        std::fputs("began\n", file);
        std::fclose(file);
    }
    restartWithHugePageHeap(argv);
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("%s\n", tunables ? tunables : "(unset)");
    for (int i = 2; i < argc; ++i)
        std::printf("%s\n", argv[i]);
    return 0;
}
