#include "fileio/thread_files.h"

#include <sched.h>

namespace kelmar::fileio {

bool OwnDescriptorTable() {
#ifdef CLONE_FILES
  return ::unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}

}  // namespace kelmar::fileio
