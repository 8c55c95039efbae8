#include "fileio/thread_files.h"

#include <sched.h>

// ThreadSanitizer keeps one record of each descriptor number for the whole
// process: numbers in use in two tables at once would read to it as races.
#if defined(__SANITIZE_THREAD__)
#define KELMAR_SHARED_DESCRIPTORS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELMAR_SHARED_DESCRIPTORS 1
#endif
#endif

namespace kelmar::fileio {

bool OwnDescriptorTable() {
#if defined(CLONE_FILES) && !defined(KELMAR_SHARED_DESCRIPTORS)
  return ::unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}

}  // namespace kelmar::fileio
