#pragma once
// Stand-in for the base library's operating-system services.

#include <cstdio>
#include <string>

namespace ko {
namespace os {

struct timeval {
  long tv_sec;
  long tv_usec;
};

// Sets both fields to the current time; returns 0.
int gettimeofday(timeval* tv);

// Sleeps at least `ms` milliseconds.
void msleep(unsigned int ms);

// The variable's value, or the empty text when it is not set.
std::string getenv(const char* name);

// A private folder (mode 0700, owned by the user) made once per process and
// prefix under the system temporary folder, with a "tmp" folder inside it that
// is returned. The returned folder's parent is therefore private too: it is what
// the broker's file service exposes as "tmp", never the shared system folder.
std::string tmpdir(const char* prefix);

// fopen, or null when the file cannot be opened.
FILE* fopen(const char* path, const char* mode);

}  // namespace os
}  // namespace ko
