#include "report/message_scan.h"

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

// Reads the loaded text line by line, as a reader that stops when
// AtTextEnd turns true does: the line in hand at that moment is not looked
// at. Every line feeds the address capture and the counts of `writer`,
// except the continuation pieces of a cut control or seen-by line. With
// `charset` the first character set control line is kept there, and each
// new tearline entry gets its whole line as its (still undecoded) spelling.
void ReadWriterText(RunState& run, std::size_t writer, std::string* charset) {
  msgbase::MsgBase& area = *run.Area;
  // Some formats take the writer's address from the origin line alone; of
  // several areas, the format of the one that holds the message counts.
  AddressCapture capture(msgbase::MsgIdGivesWriterAddress(
      run.chain != nullptr ? run.chain->CurrentAreaString() : run.AreaString));
  bool inSkippedLine = false;  // the last piece belongs to an ignored line
  area.LoadText();
  std::string& line = run.lineBuffer;
  area.ReadLineInto(kScanLineWidth, line);
  while (!area.AtTextEnd()) {
    const bool cut = area.LastLineWrapped();
    if (!inSkippedLine) {
      const std::size_t tearlines = run.tables.tearlines.size();
      const LineKind kind = AnalyseLine(run.tables, line, writer);
      if (charset != nullptr) {
        if (kind == LineKind::kControl && charset->empty()) {
          CharsetOfControlLine(line, charset);
        } else if (run.tables.tearlines.size() > tearlines) {
          run.tables.tearlines.back().spelling = line;
        }
      }
      // Only a control line or an origin line can give the address.
      if (kind == LineKind::kControl || kind == LineKind::kOrigin) {
        capture.Look(line);
      }
      inSkippedLine =
          cut && (kind == LineKind::kControl || kind == LineKind::kSeenBy);
    } else {
      inSkippedLine = cut;
    }
    area.ReadLineInto(kScanLineWidth, line);
  }
  capture.StoreInto(run.tables.users[writer].address);
}

// The table sizes before a message: the entries past them are its own.
struct TableSizes {
  std::size_t users;
  std::size_t subjects;
  std::size_t tearlines;
};

// Decodes the spellings of the entries that the message added, once its
// text has told its character set.
void SpellNewEntries(RunState& run, const TableSizes& before,
                     std::size_t writer, const std::string& from,
                     const std::string& to, const std::string& subject,
                     const std::string& charset) {
  Tables& tables = run.tables;
  TextDecoder& decoder = *run.decoder;
  for (std::size_t i = before.users; i < tables.users.size(); ++i) {
    tables.users[i].spelling =
        decoder.Spelling(i == writer ? from : to, charset, kNameKeyLength);
  }
  if (tables.subjects.size() > before.subjects) {
    tables.subjects.back().spelling =
        decoder.Spelling(subject, charset, kSubjectKeyLength);
  }
  for (std::size_t i = before.tearlines; i < tables.tearlines.size(); ++i) {
    std::string& spelling = tables.tearlines[i].spelling;
    spelling = decoder.Spelling(spelling, charset, kTearlineKeyLength);
  }
}

}  // namespace

std::size_t FindOrAddUser(Tables& tables, const std::string& name) {
  const auto textOf = [](const UserRec& rec) -> const std::string& {
    return rec.name;
  };
  const std::size_t found = tables.userIndex.Find(tables.users, name, textOf);
  if (found != KeyIndex::kNotFound) return found;
  UserRec rec;
  rec.name = name.substr(0, kNameKeyLength);
  tables.users.push_back(std::move(rec));
  tables.userIndex.Insert(tables.users.back().name, tables.users.size() - 1);
  return tables.users.size() - 1;
}

void AddSubject(Tables& tables, const std::string& subject) {
  const auto textOf = [](const SubjectRec& rec) -> const std::string& {
    return rec.text;
  };
  const std::size_t found =
      tables.subjectIndex.Find(tables.subjects, subject, textOf);
  if (found != KeyIndex::kNotFound) {
    ++tables.subjects[found].count;
    return;
  }
  tables.subjects.push_back(
      SubjectRec{subject.substr(0, kSubjectKeyLength), 1, {}});
  tables.subjectIndex.Insert(tables.subjects.back().text,
                             tables.subjects.size() - 1);
}

void CountHour(Tables& tables, const std::string& timeText) {
  // Two digits, the form nearly every message has, need no conversion.
  const std::int32_t hour =
      timeText.size() >= 2 && IsDigit(timeText[0]) && IsDigit(timeText[1])
          ? (timeText[0] - '0') * 10 + (timeText[1] - '0')
          : util::TextToNumber(timeText.substr(0, 2));
  if (hour < 0 || hour >= kHoursPerDay) return;
  ++tables.HourCounts[static_cast<std::size_t>(hour / 2)];
}

bool ScanMessage(RunState& run) {
  msgbase::MsgBase& area = *run.Area;
  area.LoadHeader();
  // Formats that keep deleted messages in their walk tell them here; they
  // are no part of the area's statistics.
  if (area.IsDeleted()) return false;
  ++run.ProcessedMessages;
  const util::YmdDate date = util::ParseDateText(area.DateText());
  const std::string from = area.FromName();
  if (!util::DateOnOrAfter(date, run.CutoffDate) ||
      (run.endDateGiven && !util::DateOnOrAfter(run.EndDate, date)) ||
      from.empty() || IsDigit(from[0])) {
    return true;
  }
  ++run.CoveredMessages;

  Tables& tables = run.tables;
  util::DayNum day = 0;
  if (util::TryDayNumber(date.year, date.month, date.day, &day)) {
    ++tables.WeekdayCounts[static_cast<std::size_t>(util::WeekdayOf(day))];
  }

  const TableSizes before{tables.users.size(), tables.subjects.size(),
                          tables.tearlines.size()};
  const std::size_t writer = FindOrAddUser(tables, from);
  ++tables.users[writer].written;
  const std::string to = area.ToName();
  const std::size_t receiver = FindOrAddUser(tables, to);
  ++tables.users[receiver].received;

  if (util::DateOnOrAfter(run.EarliestDate, date)) run.EarliestDate = date;
  if (util::DateOnOrAfter(date, run.LatestDate)) run.LatestDate = date;

  CountHour(tables, area.TimeText());
  const std::string subject = area.Subject();
  AddSubject(tables, subject);
  if (run.decoder == nullptr) {
    ReadWriterText(run, writer, nullptr);
  } else {
    std::string charset;
    ReadWriterText(run, writer, &charset);
    SpellNewEntries(run, before, writer, from, to, subject, charset);
  }
  return true;
}

}  // namespace kelmar::report
