// EzyMsgBase: what a save shares with the other programs of the base. The
// semaphore file EZYMSG.NOW while a board is written, the lock on a board's
// word of MSGCOUNT.BBS while it is counted, and the side-file entries, with
// the mending of those that a save cut short (a killed process) left out.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ezycom/ezycom_msg_base.h"

namespace kelmar::ezycom {

using fileio::DataFile;
using fileio::ReadDenyNone;
using fileio::ReadWriteDenyNone;

namespace {

// Opens an existing side file for an update, sharing it with everyone.
bool OpenShared(DataFile& file, const std::string& path,
                std::uint16_t recordSize) {
  file.Bind(path);
  return fileio::OpenExistingRetry(file, ReadWriteDenyNone, recordSize);
}

// A removal that fails is tried again: a semaphore left behind would keep
// every writer of the base waiting until it is stale.
Status RemoveRetry(const std::string& path) {
  Status s = kOk;
  for (int tries = 0; tries < 3; ++tries) {
    s = fileio::RemoveFile(path);
    if (s == kOk || s == kFileNotFound) return kOk;
  }
  return s;
}

// The semaphore is made whole under a name of its own and then given its
// name, which never replaces a file: of two programs taking it at once, one
// gets it. What failed goes to *failure.
Status MakeSemaphoreFile(const std::string& dir, std::string* path,
                         std::int64_t* madeNs, Failure* failure) {
  Status why = kOk;
  *path = fileio::MakeTempName(dir, &why);
  if (path->empty()) {
    *failure = fileio::CallFailure(FileOperation::kCreate, dir, why);
    return kAccessDenied;
  }
  DataFile file;
  file.Bind(*path);
  Status s = file.Create(1);
  if (s != kOk) {
    *failure = file.failure();
    return s;
  }
  const std::uint8_t zero = 0;
  s = file.WriteAt(0, &zero, 1);
  const Status closed = file.Close();
  if (s == kOk) s = closed;
  if (s != kOk) *failure = file.failure();
  fileio::FileInfo info;
  if (s == kOk) {
    s = fileio::StatPath(*path, &info);
    *failure = fileio::CallFailure(FileOperation::kStat, *path, s);
  }
  if (s != kOk) {
    RemoveRetry(*path);
    return s;
  }
  // The file system's clock, the one the other programs' semaphores are
  // dated by.
  *madeNs = info.mtimeNs;
  return kOk;
}

}  // namespace

// --- EZYMSG.NOW ------------------------------------------------------------

Status EzyMsgBase::TakeSemaphore() {
  const std::string path = SidePath(kSemaphoreFileName);
  for (int tries = 0;; ++tries) {
    std::string made;
    std::int64_t nowNs = 0;
    Failure failure;
    Status s = MakeSemaphoreFile(baseDir_, &made, &nowNs, &failure);
    if (s != kOk) return FailedWith(s, failure);
    s = fileio::RenameFile(made, path);
    if (s == kOk) {
      semaphorePath_ = path;
      return kOk;
    }
    failure = fileio::CallFailure(FileOperation::kRename, path, s);
    RemoveRetry(made);
    fileio::FileInfo theirs;
    if (fileio::StatPath(path, &theirs) != kOk) {
      // Gone meanwhile: take it at once. A refusal with no semaphore there
      // is the directory's.
      if (s != kAccessDenied || tries >= kSemaphoreTries) {
        return FailedWith(s, failure);
      }
      continue;
    }
    // One that a program left when it died keeps nobody out; one that
    // cannot be removed is waited for like a fresh one.
    if (nowNs - theirs.mtimeNs > kStaleSemaphoreNs &&
        RemoveRetry(path) == kOk) {
      continue;
    }
    if (tries >= kSemaphoreTries) {
      return FailedWith(kEzyBaseBusy,
                        Failure{kEzyBaseBusy, FileOperation::kNone, path, 0});
    }
    fileio::CurrentEnv()->SleepMs(kSemaphorePauseMs);
  }
}

void EzyMsgBase::ReleaseSemaphore() {
  if (semaphorePath_.empty()) return;
  RemoveRetry(semaphorePath_);
  semaphorePath_.clear();
}

// --- Side files ------------------------------------------------------------

void EzyMsgBase::UpdateSideFiles(const EzyHeader& header, std::int32_t number) {
  // Each side file is opened only for the moment of its update; a missing
  // one is made, a refused one skipped. The count comes last: a save cut
  // short before it leaves the count behind, which the next save finds and
  // mends.
  if ((header.msgAttr & kMsgAttrReceived) == 0) {
    AppendFastEntry(header.toName, number);
  }
  const std::uint8_t exportBit = ExportBit();
  if (exportBit != 0 && (header.msgAttr & exportBit) != 0) MarkExport();
  UpdateCount(number);
}

void EzyMsgBase::AppendFastEntry(const std::string& toName,
                                 std::int32_t number) {
  EzyFastEntry entry;
  entry.toCrc = EzyNameCrc(toName);
  entry.board = board_;
  entry.number = static_cast<std::uint16_t>(number);
  std::uint8_t bytes[kFastEntrySize];
  EncodeFastEntry(entry, bytes);
  CreateSideFile(kFastFileName, 0);
  DataFile fast;
  fast.Bind(SidePath(kFastFileName));
  // Appended where the file ends at the moment of writing, as every
  // program appends: savers of other boards may append at the same time.
  if (fast.OpenForAppend(static_cast<std::uint16_t>(kFastEntrySize)) == kOk) {
    fast.WriteRecords(bytes, 1);
    fast.Close();
  }
}

void EzyMsgBase::MarkExport() {
  CreateSideFile(kExportFileName, LayoutOf(generation_).exportFileSize);
  DataFile exprt;
  if (OpenShared(exprt, SidePath(kExportFileName), 1)) {
    const std::uint8_t pending = kExportPending;
    exprt.WriteAt(ExportOffset(board_), &pending, 1);
    exprt.Close();
  }
}

void EzyMsgBase::UpdateCount(std::int32_t number) {
  CreateSideFile(kCountFileName, LayoutOf(generation_).countFileSize);
  DataFile count;
  if (!OpenShared(count, SidePath(kCountFileName),
                  static_cast<std::uint16_t>(kCountEntrySize))) {
    return;
  }
  // The other programs of the base lock a board's word while they change
  // it. Held elsewhere for longer than a save waits, the word is left
  // behind; the next save mends it.
  const std::int64_t at = CountOffset(board_);
  const auto length = static_cast<std::int64_t>(kCountEntrySize);
  if (fileio::LockRangeRetry(count, at, length) != kOk) {
    count.Close();
    return;
  }
  std::uint8_t word[kCountEntrySize] = {};
  std::size_t got = 0;
  // An entry beyond the end of a short file reads as 0; a read that fails
  // leaves the counter alone rather than restart it at 1.
  if (count.ReadAt(at, word, kCountEntrySize, &got) == kOk) {
    const std::uint16_t stored = DecodeCount(word);
    std::int32_t next = stored + 1;
    // Every save adds one, so the count reaches at least the number of the
    // message just saved. Below it, saves were cut short after their
    // headers (messages stored + 1 to number - 1): their side-file entries
    // are mended before the count says they are done.
    if (number <= UINT16_MAX && next < number) {
      MendSideFiles(std::max(next, number - kMaxMendedMessages), number - 1);
      next = number;
    }
    EncodeCount(static_cast<std::uint16_t>(next), word);
    count.WriteAt(at, word, kCountEntrySize);
  }
  fileio::UnlockRange(count, at, length);
  count.Close();
}

void EzyMsgBase::MendSideFiles(std::int32_t first, std::int32_t last) {
  std::vector<std::pair<std::int32_t, std::string>> unreceived;
  bool exportPending = false;
  for (std::int32_t m = first; m <= last; ++m) {
    EzyHeader header;
    if (ReadHeaderRecord(m, &header) != kOk) continue;
    if ((header.msgAttr & kMsgAttrDeleted) != 0) continue;
    if ((header.msgAttr & (kMsgAttrEchoExport | kMsgAttrNetExport)) != 0) {
      exportPending = true;
    }
    if ((header.msgAttr & kMsgAttrReceived) == 0) {
      unreceived.emplace_back(m, header.toName);
    }
  }
  if (!unreceived.empty()) {
    // Those whose entries are in MSGFAST.BBS already (the save was cut
    // after them) get no second one.
    DataFile fast;
    fast.Bind(SidePath(kFastFileName));
    if (fast.OpenExisting(ReadDenyNone, 1) == kOk) {
      constexpr std::size_t kChunk = 8192 * kFastEntrySize;
      std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow)
                                                std::uint8_t[kChunk]);
      std::int64_t at = 0;
      std::size_t got = 0;
      while (bytes != nullptr && !unreceived.empty() &&
             fast.ReadAt(at, bytes.get(), kChunk, &got) == kOk && got > 0) {
        for (std::size_t i = 0; i + kFastEntrySize <= got;
             i += kFastEntrySize) {
          const EzyFastEntry entry = DecodeFastEntry(bytes.get() + i);
          if (entry.board != board_) continue;
          std::erase_if(unreceived, [&](const auto& u) {
            return static_cast<std::uint16_t>(u.first) == entry.number;
          });
        }
        at += static_cast<std::int64_t>(got);
      }
      fast.Close();
    }
    for (const auto& [m, to] : unreceived) AppendFastEntry(to, m);
  }
  if (exportPending) MarkExport();
}

}  // namespace kelmar::ezycom
