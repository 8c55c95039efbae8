#include "report/message_scan.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "kelmar/util/dates.h"
#include "report/area_chain.h"
#include "report/text_analysis.h"
#include "util/calendar.h"
#include "util/strings.h"

namespace kelmar::report {

namespace {

constexpr int kHoursPerDay = 24;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The lines one ReadLineViews hands over: enough for most texts at once.
constexpr std::size_t kLinesAtOnce = 64;

// Reads the loaded text line by line, as a reader that stops when
// AtTextEnd turns true does: the line in hand at that moment is not looked
// at. Every line feeds the address capture and the line sums, except the
// continuation pieces of a cut control or seen-by line.
// The lines are views into the area's text; only a tearline is copied.
void ReadWriterText(msgbase::MsgBase& area, const ScanSettings& settings,
                    MessageRecord& rec) {
  AddressCapture capture(settings.searchMsgId);
  // The sums in locals, stored once: the compiler need not take the
  // lines' stores for stores into them.
  std::uint64_t counted = 0;
  std::uint64_t bytes = 0;
  std::uint64_t quotedLines = 0;
  std::uint64_t quotedBytes = 0;
  rec.tearlineCount = 0;
  rec.charset.clear();
  bool inSkippedLine = false;  // the last piece belongs to an ignored line
  area.LoadText();
  std::array<msgbase::TextLine, kLinesAtOnce> lines;
  do {
    const std::size_t count = area.ReadLineViews(kScanLineWidth, lines);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view line = lines[i].text();
      // Whether the line was cut matters only for the lines whose pieces
      // are passed over with them.
      if (inSkippedLine) {
        inSkippedLine = lines[i].wrapped;
        continue;
      }
      const LineKind kind = ClassifyLine(line);
      switch (kind) {
        case LineKind::kCounted:
          ++counted;
          bytes += line.size();
          if (IsQuotedLine(line)) {
            ++quotedLines;
            quotedBytes += line.size();
          }
          break;
        case LineKind::kTearline: {
          const std::uint64_t hash = KeyHash(line, kTearlineKeyLength);
          if (rec.tearlineCount < rec.tearlines.size()) {
            rec.tearlines[rec.tearlineCount].assign(line);
            rec.tearlineHashes[rec.tearlineCount] = hash;
          } else {
            rec.tearlines.emplace_back(line);
            rec.tearlineHashes.push_back(hash);
          }
          ++rec.tearlineCount;
          break;
        }
        case LineKind::kControl:
          if (settings.wantCharset && rec.charset.empty()) {
            CharsetOfControlLine(line, &rec.charset);
          }
          capture.Look(line);
          inSkippedLine = lines[i].wrapped;
          break;
        case LineKind::kOrigin:
          // Only a control line or an origin line can give the address.
          capture.Look(line);
          break;
        case LineKind::kSeenBy:
          inSkippedLine = lines[i].wrapped;
          break;
        default:
          break;
      }
    }
  } while (!area.AtTextEnd());
  rec.lines = counted;
  rec.bytes = bytes;
  rec.quotedLines = quotedLines;
  rec.quotedBytes = quotedBytes;
  util::FidoAddr none;
  rec.address = none;
  capture.StoreInto(rec.address);
  rec.addressFound = !(rec.address == none);
}

// What a covered record adds to `tables` and to the period from `earliest`
// to `latest` without a decoder, but for its day count: returns the day
// number of its date, 0 for none.
util::DayNum CountCovered(Tables& tables, util::YmdDate& earliest,
                          util::YmdDate& latest, const MessageRecord& rec) {
  const util::YmdDate& date = rec.date;
  // The same date as the message before has its day number (the first
  // lastDate, year 0, has none, as TryDayNumber finds).
  if (!(date == tables.lastDate)) {
    util::DayNum day = 0;
    util::TryDayNumber(date.year, date.month, date.day, &day);
    tables.lastDate = date;
    tables.lastDay = day;
  }
  const util::DayNum day = tables.lastDay;
  if (day != 0) {
    ++tables.WeekdayCounts[static_cast<std::size_t>(util::WeekdayOf(day))];
  }
  const std::size_t writer = FindOrAddUser(tables, rec.from, rec.fromHash);
  ++tables.users[writer].written;
  const std::size_t receiver = FindOrAddUser(tables, rec.to, rec.toHash);
  ++tables.users[receiver].received;

  if (util::DateOnOrAfter(earliest, date)) earliest = date;
  if (util::DateOnOrAfter(date, latest)) latest = date;

  const std::int32_t hour = rec.hour;
  if (hour >= 0 && hour < kHoursPerDay) {
    ++tables.HourOfDayCounts[static_cast<std::size_t>(hour)];
    ++tables.HourCounts[static_cast<std::size_t>(hour / 2)];
  }
  AddSubject(tables, rec.subject, rec.subjectHash);
  UserRec& user = tables.users[writer];
  AddTextSums(user, rec);
  for (std::size_t i = 0; i < rec.tearlineCount; ++i) {
    AddTearline(tables, rec.tearlines[i], rec.tearlineHashes[i]);
  }
  if (rec.addressFound) user.address = rec.address;
  return day;
}

// Decodes the spellings of the tearlines that the message added, once its
// text has told its character set.
void SpellNewTearlines(RunState& run, std::size_t before,
                       const std::string& charset) {
  Tables& tables = run.tables;
  for (std::size_t i = before; i < tables.tearlines.size(); ++i) {
    std::string& spelling = tables.tearlines[i].spelling;
    spelling = run.decoder->Spelling(spelling, charset, kTearlineKeyLength);
  }
}

// The entry of the person whose name is `name` in the message's bytes and
// `spelled` decoded, found by the decoded name.
std::size_t FindOrAddSpelledUser(Tables& tables, const std::string& name,
                                 const std::string& spelled) {
  const auto textOf = [](const UserRec& rec) -> const std::string& {
    return rec.spelling;
  };
  const std::size_t found =
      tables.userIndex.Find(tables.users, spelled, textOf);
  if (found != KeyIndex::kNotFound) return found;
  UserRec rec;
  rec.name = name.substr(0, kNameKeyLength);
  rec.spelling = spelled;
  tables.users.push_back(std::move(rec));
  tables.userIndex.Insert(spelled, tables.users.size() - 1);
  return tables.users.size() - 1;
}

void AddSpelledSubject(Tables& tables, const std::string& subject,
                       const std::string& spelled) {
  const auto textOf = [](const SubjectRec& rec) -> const std::string& {
    return rec.spelling;
  };
  const std::size_t found =
      tables.subjectIndex.Find(tables.subjects, spelled, textOf);
  if (found != KeyIndex::kNotFound) {
    ++tables.subjects[found].count;
    return;
  }
  tables.subjects.push_back(
      SubjectRec{subject.substr(0, kSubjectKeyLength), 1, spelled});
  tables.subjectIndex.Insert(spelled, tables.subjects.size() - 1);
}

}  // namespace

std::size_t FindOrAddUser(Tables& tables, const std::string& name) {
  return FindOrAddUser(tables, name, KeyHash(name, kNameKeyLength));
}

std::size_t FindOrAddUser(Tables& tables, const std::string& name,
                          std::uint64_t hash) {
  const auto textOf = [](const UserRec& rec) -> const std::string& {
    return rec.name;
  };
  const std::size_t found =
      tables.userIndex.Find(tables.users, name, hash, textOf);
  if (found != KeyIndex::kNotFound) return found;
  UserRec rec;
  rec.name = name.substr(0, kNameKeyLength);
  tables.users.push_back(std::move(rec));
  tables.userIndex.Insert(hash, tables.users.size() - 1);
  return tables.users.size() - 1;
}

void AddSubject(Tables& tables, const std::string& subject) {
  AddSubject(tables, subject, KeyHash(subject, kSubjectKeyLength));
}

void AddSubject(Tables& tables, const std::string& subject,
                std::uint64_t hash) {
  const auto textOf = [](const SubjectRec& rec) -> const std::string& {
    return rec.text;
  };
  const std::size_t found =
      tables.subjectIndex.Find(tables.subjects, subject, hash, textOf);
  if (found != KeyIndex::kNotFound) {
    ++tables.subjects[found].count;
    return;
  }
  tables.subjects.push_back(
      SubjectRec{subject.substr(0, kSubjectKeyLength), 1, {}});
  tables.subjectIndex.Insert(hash, tables.subjects.size() - 1);
}

std::int32_t HourOfTimeText(std::string_view timeText) {
  // Two digits, the form nearly every message has, need no conversion.
  return timeText.size() >= 2 && IsDigit(timeText[0]) && IsDigit(timeText[1])
             ? (timeText[0] - '0') * 10 + (timeText[1] - '0')
             : util::TextToNumber(timeText.substr(0, 2));
}

void CountHour(Tables& tables, const std::string& timeText, std::uint32_t day) {
  CountHourNumber(tables, HourOfTimeText(timeText), day);
}

void CountHourNumber(Tables& tables, std::int32_t hour, std::uint32_t day) {
  CountActivity(tables, day, hour);
  if (hour < 0 || hour >= kHoursPerDay) return;
  ++tables.HourCounts[static_cast<std::size_t>(hour / 2)];
}

ScanSettings SettingsOf(const RunState& run) {
  ScanSettings settings;
  settings.cutoffDate = run.CutoffDate;
  settings.endDateGiven = run.endDateGiven;
  settings.endDate = run.EndDate;
  settings.searchMsgId = msgbase::MsgIdGivesWriterAddress(run.AreaString);
  settings.wantCharset = run.decoder != nullptr;
  return settings;
}

void ReadMessage(msgbase::MsgBase& area, const ScanSettings& settings,
                 MessageRecord& rec) {
  area.LoadHeader();
  rec.number = area.MsgNumber();
  rec.covered = false;
  // Formats that keep deleted messages in their walk tell them here; they
  // are no part of the area's statistics.
  rec.deleted = area.IsDeleted();
  if (rec.deleted) return;
  rec.date = area.DateNumbers();
  // Into the record's own buffers: no allocation per message.
  rec.from.assign(area.FromNameView());
  if (!util::DateOnOrAfter(rec.date, settings.cutoffDate) ||
      (settings.endDateGiven &&
       !util::DateOnOrAfter(settings.endDate, rec.date)) ||
      rec.from.empty() || IsDigit(rec.from[0])) {
    return;
  }
  rec.covered = true;
  rec.to.assign(area.ToNameView());
  rec.hour = HourOfTimeText(area.TimeTextView());
  rec.subject.assign(area.SubjectView());
  rec.fromHash = KeyHash(rec.from, kNameKeyLength);
  rec.toHash = KeyHash(rec.to, kNameKeyLength);
  rec.subjectHash = KeyHash(rec.subject, kSubjectKeyLength);
  ReadWriterText(area, settings, rec);
}

bool ApplyMessage(RunState& run, const MessageRecord& rec) {
  if (rec.deleted) return false;
  ++run.ProcessedMessages;
  if (!rec.covered) return true;
  ++run.CoveredMessages;

  Tables& tables = run.tables;
  TextDecoder* const decoder = run.decoder.get();
  if (decoder == nullptr) {
    const util::DayNum day =
        CountCovered(tables, run.EarliestDate, run.LatestDate, rec);
    CountActivity(tables, day, -1);  // the hour is counted already
    return true;
  }
  const util::YmdDate& date = rec.date;
  util::DayNum day = 0;
  if (util::TryDayNumber(date.year, date.month, date.day, &day)) {
    ++tables.WeekdayCounts[static_cast<std::size_t>(util::WeekdayOf(day))];
  }

  const std::size_t tearlinesBefore = tables.tearlines.size();
  // Decoded, a name is known by what it reads: the same person written in
  // code page 437, LATIN-1 and UTF-8 is one entry, as is a subject.
  UseSpelledKeys(tables);
  const std::size_t writer = FindOrAddSpelledUser(
      tables, rec.from,
      decoder->Spelling(rec.from, rec.charset, kNameKeyLength));
  ++tables.users[writer].written;
  const std::size_t receiver = FindOrAddSpelledUser(
      tables, rec.to, decoder->Spelling(rec.to, rec.charset, kNameKeyLength));
  ++tables.users[receiver].received;

  if (util::DateOnOrAfter(run.EarliestDate, date)) run.EarliestDate = date;
  if (util::DateOnOrAfter(date, run.LatestDate)) run.LatestDate = date;

  CountHourNumber(tables, rec.hour, day);
  AddSpelledSubject(
      tables, rec.subject,
      decoder->Spelling(rec.subject, rec.charset, kSubjectKeyLength));
  UserRec& user = tables.users[writer];
  AddTextSums(user, rec);
  for (std::size_t i = 0; i < rec.tearlineCount; ++i) {
    const std::size_t known = tables.tearlines.size();
    AddTearline(tables, rec.tearlines[i], rec.tearlineHashes[i]);
    // A new entry keeps its whole line until the spellings are decoded.
    if (tables.tearlines.size() > known) {
      tables.tearlines.back().spelling = rec.tearlines[i];
    }
  }
  if (rec.addressFound) tables.users[writer].address = rec.address;
  SpellNewTearlines(run, tearlinesBefore, rec.charset);
  return true;
}

bool ScanMessage(RunState& run) { return ScanMessage(run, SettingsOf(run)); }

bool ScanMessage(RunState& run, ScanSettings settings) {
  // Of several areas, the format of the one that holds the message counts.
  if (run.chain != nullptr) {
    settings.searchMsgId =
        msgbase::MsgIdGivesWriterAddress(run.chain->CurrentAreaString());
  }
  ReadMessage(*run.Area, settings, run.scanRecord);
  return ApplyMessage(run, run.scanRecord);
}

}  // namespace kelmar::report
