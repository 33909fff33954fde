#include "platform/huge_page_heap.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(__GLIBC__)
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#endif

void restartWithHugePageHeap([[maybe_unused]] char **argv) {
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    constexpr const char *variable = "GLIBC_TUNABLES";
    constexpr const char *tunable = "glibc.malloc.hugetlb";
    const char *given = std::getenv(variable);
    // Told already (by the restart, or by whoever started the program): never a second restart.
    if (given && std::strstr(given, tunable))
        return;
    // "always" gives huge pages without asking, "never" not even then.
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    if (mode.find("[madvise]") == std::string::npos)
        return;
    const std::string before = given ? given : "";
    const std::string told = (before.empty() ? "" : before + ":") + tunable + "=1";
    if (setenv(variable, told.c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Not started over: the programs this one starts get the environment it was given.
    if (given)
        setenv(variable, before.c_str(), 1);
    else
        unsetenv(variable);
#endif
}
