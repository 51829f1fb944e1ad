// The kernel release text, read the way the library's callers expect of
// sysctlbyname("kern.osrelease"), and its parsing; split so each branch can be tested.
#pragma once

#include <cstddef>
#include <cstdio>

// Copies the kernel release text (NUL-terminated, cut to fit) into `buffer`. Returns 0 or an
// error number.
int readKernelOsRelease(char* buffer, size_t size);

// The parsing of qmh_util_os_version_major over a read result: `readError` is what the read
// returned and `text` the buffer it filled. Diagnostics go to `log`.
int parseOsVersionMajor(int readError, char* text, long* major, FILE* log);
