// The per-message step of the working pass: decides whether the current
// message of the area is covered by the report and, if so, adds it to the
// statistics tables of the run.
#ifndef KELMAR_REPORT_MESSAGE_SCAN_H_
#define KELMAR_REPORT_MESSAGE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelmar/msgbase/msg_base.h"
#include "kelmar/util/dates.h"
#include "report/message_record.h"
#include "report/run_state.h"
#include "report/tables.h"

namespace kelmar::report {

// The width of the lines the scan reads.
inline constexpr std::uint16_t kScanLineWidth = 80;

// Loads the header of run.Area's current message. A deleted message
// (IsDeleted) is passed over: false, nothing counted. Any other is counted
// in ProcessedMessages (true). A message is covered when its date is on or
// after CutoffDate and its sender name is neither empty nor begins with a
// digit; a covered message counts in CoveredMessages, the weekday and two-hour
// counts, the writer's and the receiver's entries, the subject table and
// the period, and its text is read once for the writer's address and line
// counts. REQUIRES: run.Area is open and IsFound.
//
// A date without a day number (month outside 1..12, before 1900 or after
// 2079-06-05) is covered but adds no weekday count. The continuation
// pieces of a control or seen-by line that ReadLine cut at width 80 (each
// piece after one that did not end at a carriage return) are ignored with
// the line, by the counts and by the address capture.
//
// With run.decoder (/U, /J) every entry that the message adds gets its
// spelling: the name, subject or tearline of this message decoded by the
// set its first CHRS or CHARSET control line names (the decoder's default
// without one), cut to 35, 60 and 35 characters.
bool ScanMessage(RunState& run);

// What ReadMessage needs of the run: the period covered, whether the
// message identifier gives the writer's address (MsgIdGivesWriterAddress of
// the area string) and whether the character set is wanted (run.decoder).
struct ScanSettings {
  util::YmdDate cutoffDate{1980, 1, 1};
  bool endDateGiven = false;
  util::YmdDate endDate{2079, 12, 31};
  bool searchMsgId = true;
  bool wantCharset = false;
};
ScanSettings SettingsOf(const RunState& run);

// ScanMessage with SettingsOf(run) taken before (once for a whole walk).
bool ScanMessage(RunState& run, ScanSettings settings);

// ScanMessage in two steps. ReadMessage loads the header of `area`'s
// current message and, when it is covered, reads its text into `rec`; it
// touches nothing but `area` and `rec`. ApplyMessage then counts the record in
// the run's counters and tables and answers as ScanMessage. Records applied in
// message order give the tables of ScanMessage on each message in that order.
void ReadMessage(msgbase::MsgBase& area, const ScanSettings& settings,
                 MessageRecord& rec);
bool ApplyMessage(RunState& run, const MessageRecord& rec);

// The entry of `name` (by its first 35 characters, upper-cased), appended
// with all counts 0 when new. Returns its index in tables.users.
std::size_t FindOrAddUser(Tables& tables, const std::string& name);
// As above, `hash` being KeyHash(name, kNameKeyLength).
std::size_t FindOrAddUser(Tables& tables, const std::string& name,
                          std::uint64_t hash);

// Counts a subject by its first 60 characters, upper-cased.
void AddSubject(Tables& tables, const std::string& subject);
// As above, `hash` being KeyHash(subject, kSubjectKeyLength).
void AddSubject(Tables& tables, const std::string& subject, std::uint64_t hash);

// Counts the hour of a time text (its first two characters, blanks around
// them allowed, 0 when they are not a number) in HourCounts[hour / 2]. An
// hour outside 0..23 is not counted. The message is also counted by its
// hour and its date's day number `day` (0: none), CountActivity.
void CountHour(Tables& tables, const std::string& timeText,
               std::uint32_t day = 0);
// The same for the hour HourOfTimeText gave.
void CountHourNumber(Tables& tables, std::int32_t hour, std::uint32_t day);
// The hour CountHour takes from a time text (any number; outside 0..23 it
// is not counted).
std::int32_t HourOfTimeText(std::string_view timeText);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_MESSAGE_SCAN_H_
