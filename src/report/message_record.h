// What the scan takes from one message before it touches the tables: the
// header fields it needs and the sums of the writer's lines, the tearlines
// and the address of the text. Reading a message into a record needs only
// the message's area object, so records can be read in other threads and
// applied to the tables in message order.
#ifndef KELMAR_REPORT_MESSAGE_RECORD_H_
#define KELMAR_REPORT_MESSAGE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelmar/util/dates.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::report {

struct MessageRecord {
  std::int32_t number = 0;  // MsgNumber after LoadHeader
  bool deleted = false;     // passed over: nothing else is filled
  bool covered = false;     // the fields below are filled only when true
  util::YmdDate date;
  std::string from;
  std::string to;
  std::string subject;
  std::int32_t hour = -1;  // HourOfTimeText of the time text
  // KeyHash of from and to (names' keys) and of subject (subjects' keys),
  // so that applying the record in the tables' thread need not hash.
  std::uint64_t fromHash = 0;
  std::uint64_t toHash = 0;
  std::uint64_t subjectHash = 0;
  // The counted lines of the text and, of these, the quoted ones.
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  std::uint64_t quotedLines = 0;
  std::uint64_t quotedBytes = 0;
  // The tearlines in text order: the first tearlineCount entries (the
  // vector keeps its strings from record to record).
  std::vector<std::string> tearlines;
  std::vector<std::uint64_t> tearlineHashes;  // KeyHash of each tearline
  std::size_t tearlineCount = 0;
  bool addressFound = false;
  util::FidoAddr address;
  // When asked for: the character set the first CHRS or CHARSET control
  // line names, "" without one.
  std::string charset;
};

// A writer's sums of the lines and bytes of one more text, into the run's
// entry or a batch's tally of that writer.
template <class User>
void AddTextSums(User& user, const MessageRecord& rec) {
  user.lines += rec.lines;
  user.bytes += rec.bytes;
  user.quotedLines += rec.quotedLines;
  user.quotedBytes += rec.quotedBytes;
}

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_MESSAGE_RECORD_H_
