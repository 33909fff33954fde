#pragma once

// On Linux with glibc, where the system gives transparent huge pages only to memory that asks for
// them, starts this program over (the same executable and arguments) with glibc's malloc told to
// ask. The start reads and decodes a saved feed into tens of megabytes of fresh memory, and on
// some machines (virtual ones above all) the first touch of each 4 KiB page costs tens of
// microseconds: in huge pages the first list comes about a third sooner. Returns only when it
// starts nothing over: elsewhere, when told already, or when the restart fails.
// Call it first in main(), before anything is started or opened.
void restartWithHugePageHeap(char **argv);
