// Status numbers shared by the file layer and every message-base backend.
//
// They keep the DOS error numbers that message-base programs have always
// reported, so that a status seen in one backend means the same in the
// others. 0 is success. A backend's own codes live in its format header,
// each backend in a range of its own, so that every number means one thing
// in the whole library:
//   1..199      the system's numbers and the file layer's (below)
//   200..299    *.MSG
//   300..399    Squish
//   400..499    Ezycom
//   500..599    JAM
//   5000..5099  Hudson
//   8888        the file layer's whole-file read
//   9000..      the message-base interface (below)
#ifndef KELMAR_FILEIO_STATUS_H_
#define KELMAR_FILEIO_STATUS_H_

#include <cstdint>
#include <string>

namespace kelmar {

using Status = std::uint16_t;

inline constexpr Status kOk = 0;
// "Invalid function": what the system answers to a lock request when it has
// no file-sharing support. The lock helpers turn it into success.
inline constexpr Status kInvalidFunction = 1;
inline constexpr Status kFileNotFound = 2;
inline constexpr Status kPathNotFound = 3;
inline constexpr Status kTooManyOpenFiles = 4;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kInvalidHandle = 6;
inline constexpr Status kNoBuffer = 10;  // ExtendFile could not get memory
inline constexpr Status kLockViolation = 33;
// A read that had to fill its buffer found the file ending before it (the
// run-time library's "disk read error").
inline constexpr Status kShortRead = 100;
inline constexpr Status kShortWrite = 101;
inline constexpr Status kNoFileStatus = 8888;  // whole-file read, no file

// Statuses of the message-base interface itself, above the system's numbers
// and the backends' own codes.
// The format has no update lock: LockArea answers false with this status,
// which is not a failure to lock.
inline constexpr Status kNoUpdateLock = 9000;
// The operation needs a loaded message (LoadHeader found one) and there is
// none.
inline constexpr Status kNoMessageLoaded = 9001;
// A message number the format cannot store (a 16-bit field, a last-read
// record); nothing was stored.
inline constexpr Status kNumberOutOfRange = 9002;
// An area string whose type letter names no backend (or no letter at all).
inline constexpr Status kUnknownAreaType = 9003;

// A short English text for a status ("file not found", "Squish: base
// header damaged"), for messages to people; "status N" for a number that
// names nothing.
std::string StatusText(Status status);

}  // namespace kelmar

#endif  // KELMAR_FILEIO_STATUS_H_
