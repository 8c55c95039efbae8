// A C stream over a descriptor of an Env, so that code writing (or reading
// back) with stdio reaches its file through the Env, where a test's Env can
// fail any step.
#ifndef KELMAR_FILEIO_ENV_STREAM_H_
#define KELMAR_FILEIO_ENV_STREAM_H_

#include <cstdio>

#include "kelmar/fileio/status.h"

namespace kelmar::fileio {

class Env;

// The error number for the text of a failed Env call that was made with
// errno 0 ("No space left on device"): the system's own where the Env left
// one that agrees with the status (a file over the size limit is a short
// write too, but "File too large"), else the nearest of the status.
int ErrorNumberOf(Status status);

// A stream (stdio `mode`, such as "wb" or "w+b") whose reads, writes,
// seeks and close are those of `env` on `fd`; the stream owns `fd` and
// closes it when closed. A failed call sets errno and, when `firstError`
// is given and still 0, the error number there (it must outlive the
// stream). nullptr (errno set, `fd` closed) when no stream can be made.
std::FILE* OpenEnvStream(Env* env, int fd, const char* mode,
                         int* firstError = nullptr);

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_ENV_STREAM_H_
