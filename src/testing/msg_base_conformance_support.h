// What the test files of the MsgBase conformance suite share: messages to
// save, the flags, the file calls a save is failed at, an Env that refuses
// writing.
#ifndef KELMAR_TESTING_MSG_BASE_CONFORMANCE_SUPPORT_H_
#define KELMAR_TESTING_MSG_BASE_CONFORMANCE_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fileio/env.h"
#include "kelmar/msgbase/area_factory.h"
#include "testing/msg_base_conformance.h"

namespace kelmar::testing::conformance {

using msgbase::MsgBase;
using util::FidoAddr;

// Upper bound of any walk the suite makes: far more than it ever saves.
inline constexpr int kMaxSteps = 1000;

struct FlagAccess {
  std::uint32_t bit;
  const char* name;
  void (MsgBase::*set)(bool);
  bool (MsgBase::*get)();
};

inline constexpr FlagAccess kFlags[] = {
    {kFlagLocal, "Local", &MsgBase::SetLocalFlag, &MsgBase::IsLocal},
    {kFlagReceived, "Received", &MsgBase::SetReceivedFlag,
     &MsgBase::IsReceived},
    {kFlagPrivate, "Private", &MsgBase::SetPrivateFlag, &MsgBase::IsPrivate},
    {kFlagCrash, "Crash", &MsgBase::SetCrashFlag, &MsgBase::IsCrash},
    {kFlagKillSent, "KillSent", &MsgBase::SetKillSentFlag,
     &MsgBase::IsKillSent},
    {kFlagSent, "Sent", &MsgBase::SetSentFlag, &MsgBase::IsSent},
    {kFlagFileAttach, "FileAttach", &MsgBase::SetFileAttachFlag,
     &MsgBase::IsFileAttach},
    {kFlagReceiptReq, "ReceiptReq", &MsgBase::SetReceiptReqFlag,
     &MsgBase::IsReceiptReq},
    {kFlagAuditReq, "AuditReq", &MsgBase::SetAuditReqFlag,
     &MsgBase::IsAuditReq},
    {kFlagIsReceipt, "IsReceipt", &MsgBase::SetIsReceiptFlag,
     &MsgBase::IsReceipt},
    {kFlagFileReq, "FileReq", &MsgBase::SetFileReqFlag, &MsgBase::IsFileReq},
};

inline FidoAddr Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                     std::uint16_t point) {
  FidoAddr a;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  return a;
}

// Plain messages for walks: distinct subjects, no links.
inline ConformanceMessage Plain(int i, const std::string& to = "Joe User") {
  ConformanceMessage m;
  m.from = "Writer " + std::to_string(i);
  m.to = to;
  m.subject = "Subject " + std::to_string(i);
  m.date = "03-1" + std::to_string(i % 10) + "-24";
  m.time = "1" + std::to_string(i % 10) + ":0" + std::to_string(i % 10);
  m.orig = Addr(2, 240, static_cast<std::uint16_t>(10 + i), 0);
  m.dest = Addr(2, 240, 1, 0);
  m.lines = {"Line one of " + std::to_string(i), "", "Last line"};
  return m;
}

// A message using every field, and one with the opposite flags.
inline ConformanceMessage Full(std::uint32_t flags, std::int32_t link) {
  ConformanceMessage m;
  m.from = "Anna Sender";
  m.to = "Bert Receiver";
  m.subject = "Every field";
  m.date = "11-05-97";
  m.time = "23:59";
  m.orig = Addr(2, 2410, 77, 3);
  m.dest = Addr(1, 130, 5, 12);
  m.cost = 42;
  m.flags = flags;
  m.replyTo = link;
  m.seeAlso = link;
  m.kludges = {std::string("\x01") + "MSGID: 2:2410/77.3 1a2b3c4d"};
  m.lines = {"First line of the text", "  indented line", "",
             "A line with trailing blank ", "--- tearline"};
  return m;
}

inline std::string Cut(const std::string& s, std::size_t n) {
  return s.substr(0, n);
}

// The file calls a save is failed at in turn, each counted and failed by
// FaultEnv::FailStep: a write comes up short, half of it written; any other
// call is refused.
inline std::vector<FaultEnv::StepFault> EveryFileCall() {
  std::vector<FaultEnv::StepFault> faults;
  for (EnvOp op : {EnvOp::kOpen,        EnvOp::kOpenAnonymousTemp,
                   EnvOp::kClose,       EnvOp::kRead,
                   EnvOp::kSeek,        EnvOp::kSize,
                   EnvOp::kTruncate,    EnvOp::kSync,
                   EnvOp::kLockRange,   EnvOp::kUnlockRange,
                   EnvOp::kStat,        EnvOp::kRemove,
                   EnvOp::kRename,      EnvOp::kMakeDir,
                   EnvOp::kListDir,     EnvOp::kMakeTempName,
                   EnvOp::kDenyWrite,   EnvOp::kOpenUnnamed,
                   EnvOp::kLink,        EnvOp::kTell,
                   EnvOp::kCurrentDir,  EnvOp::kRenameReplacing,
                   EnvOp::kCreateUnique}) {
    faults.push_back({op, kAccessDenied});
  }
  faults.push_back({EnvOp::kWrite, kShortWrite, /*halfWritten=*/true});
  return faults;
}

inline const char* OpName(EnvOp op) {
  static const char* const kNames[] = {"Open",
                                       "OpenAnonymousTemp",
                                       "Close",
                                       "Read",
                                       "Write",
                                       "Seek",
                                       "Size",
                                       "Truncate",
                                       "Sync",
                                       "DenyWrite",
                                       "LockRange",
                                       "UnlockRange",
                                       "Stat",
                                       "Remove",
                                       "Rename",
                                       "MakeDir",
                                       "ListDir",
                                       "MakeTempName",
                                       "OpenUnnamed",
                                       "Link",
                                       "Tell",
                                       "CurrentDir",
                                       "RenameReplacing",
                                       "CreateUnique"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(EnvOp::kCount));
  auto i = static_cast<std::size_t>(op);
  return i < std::size(kNames) ? kNames[i] : "?";
}

// The names of the files whose bytes differ between two snapshots.
inline std::string Differences(const std::map<std::string, Bytes>& before,
                               const std::map<std::string, Bytes>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      out += " " + name + " (gone)";
    } else if (it->second != bytes) {
      out += " " + name + " (" + std::to_string(bytes.size()) + " -> " +
             std::to_string(it->second.size()) + " bytes)";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.find(name) == before.end()) out += " " + name + " (new)";
  }
  return out;
}

// A second object on the same area takes the update lock (and gives it
// back: every LockArea is matched by an UnlockArea, whatever it returned).
inline bool OtherCanLock(const std::unique_ptr<MsgBase>& other) {
  bool locked = other->LockArea();
  other->UnlockArea();
  return locked;
}

// The number of the current message. Some formats answer MsgNumber from the
// loaded header, so the header is loaded first.
inline std::int32_t LoadedNumber(MsgBase& area) {
  area.LoadHeader();
  return area.MsgNumber();
}

}  // namespace kelmar::testing::conformance

#endif  // KELMAR_TESTING_MSG_BASE_CONFORMANCE_SUPPORT_H_
