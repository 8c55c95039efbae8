// Descriptor tables of threads. All threads of a process share one table of
// open file descriptors, and every open and close takes that table's lock:
// threads that each open, read and close many small files (a *.MSG area)
// wait on one another there more than on the files. A thread may take a
// table of its own for such work.
#ifndef KELMAR_FILEIO_THREAD_FILES_H_
#define KELMAR_FILEIO_THREAD_FILES_H_

namespace kelmar::fileio {

// Gives the calling thread a descriptor table of its own, a copy of the
// shared one as it is now (unshare CLONE_FILES): what the thread opens from
// now on is its own and is closed when the thread ends, and what others
// open from now on it does not see. So a descriptor the thread opens after
// the call must be closed by the thread itself, never by another (the
// number there names another file or none), and the thread reaches only
// descriptors opened before the call. False where the system keeps one
// table (the thread then goes on sharing it).
bool OwnDescriptorTable();

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_THREAD_FILES_H_
