// The major version of the running kernel, from its release text ("10.8.0" gives 10).
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

extern "C" {

// Returns 0 with *major set, or an error number after one diagnostic line on standard error:
// the release read's error, or 22 (EINVAL) when the text has no dot or no digits before it;
// 34 (ERANGE) when the number does not fit. A failed conversion still stores what it made of
// the text (0, or LONG_MAX out of range). Where the release cannot be read because the entry
// does not exist, *major is 8. A null `major` gives 22 with nothing read or written.
int qmh_util_os_version_major(long* major);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
