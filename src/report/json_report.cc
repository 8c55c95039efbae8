/*
 * Turns a finished scan, held in a RunState, into one JSON text, and writes such a text to a file.
 * JsonReport reads plain counters straight from the run but ranks copies of the lists, so the run
 * stays unchanged for later use. User and UserRanking give the three rankings of people one shape.
 * Values that do not exist, such as the period of an empty run, come out as null, while a
 * percentage of nothing is 0.
 */
#include "report/json_report.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "fileio/output_file.h"
#include "kelmar/util/fido_addr.h"
#include "report/rankings.h"
#include "report/report_writer.h"
#include "util/calendar.h"

namespace kelmar::report {

namespace {

// Members in the order the user guide lists them, "schema" first.
using json = nlohmann::ordered_json;

constexpr std::array<const char*, 7> kDayNames = {
    "Sunday",   "Monday", "Tuesday", "Wednesday",
    "Thursday", "Friday", "Saturday"};

// A whole of 0 gives 0: the division would give NaN, which the library writes as null instead of a
// number.
double Percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

// "yyyy-mm-dd", or null for a date that is no day of the calendar (a
// message dated "05 Xyz 26" has month 0): JSON readers take the text for
// a date.
json IsoDate(const util::YmdDate& date) {
  // The month is tested first, so DaysInMonth is asked only about months 1 to 12. 30 February 1995
  // fails on its day, 30 being above 28.
  if (date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > util::DaysInMonth(date.year, date.month)) {
    return nullptr;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{date.year},
                unsigned{date.month}, unsigned{date.day});
  return text;
}

std::string HourText(std::size_t hour, const char* minutes) {
  char text[8];
  std::snprintf(text, sizeof text, "%02zu:%s", hour, minutes);
  return text;
}

// Takes quoteRatio as stored, so ComputeQuoteRatios must have run on the users before. `position`
// counts from 1.
json User(const UserRec& user, std::size_t position, std::uint64_t covered) {
  json entry;
  entry["position"] = position;
  entry["name"] = user.spelling;
  entry["address"] = user.address.zone != 0
                         ? json(util::AddrToText(user.address))
                         : json(nullptr);
  entry["written"] = user.written;
  entry["writtenPercent"] = Percent(user.written, covered);
  entry["received"] = user.received;
  entry["receivedPercent"] = Percent(user.received, covered);
  entry["lines"] = user.lines;
  entry["quotedLines"] = user.quotedLines;
  entry["bytes"] = user.bytes;
  entry["quotedBytes"] = user.quotedBytes;
  entry["quotedLinesPercent"] = Percent(user.quotedLines, user.lines);
  entry["quotedBytesPercent"] = Percent(user.quotedBytes, user.bytes);
  entry["quoteRatioPercent"] = user.quoteRatio * 100.0;
  // Somebody who only received has no average; null says so where 0 would read as a size.
  entry["bytesPerMessage"] = user.written != 0
                                 ? json(static_cast<double>(user.bytes) /
                                        static_cast<double>(user.written))
                                 : json(nullptr);
  return entry;
}

// A ranking of people: its first `count` entries, the /T cut as "shown".
json UserRanking(const std::vector<UserRec>& users, std::size_t count,
                 const RunState& run) {
  // An explicit array, so that an empty ranking is written as [] and not as null. `count` must not
  // exceed users.size(), as users[i] is unchecked.
  json entries = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(User(users[i], i + 1, run.CoveredMessages));
  }
  // A braced list of pairs that each start with a string becomes a JSON object; `entries` is moved
  // in after its last use.
  return json{{"count", count},
              {"shown", ApplyListLimit(count, run.ListLimit)},
              {"entries", std::move(entries)}};
}

}  // namespace

std::string JsonReport(const RunState& run) {
  const Tables& tables = run.tables;
  const std::uint64_t covered = run.CoveredMessages;
  json doc;
  doc["schema"] = kJsonSchemaVersion;
  doc["program"] = std::string("KELMAR ") + kVersion;
  doc["area"] = run.areaPath;
  doc["charset"] = run.decoder->defaultCharset();
  doc["cutoff"] = IsoDate(run.CutoffDate);
  doc["listLimit"] = run.ListLimit;
  doc["messages"] = {{"found", run.TotalMessages},
                     {"processed", run.ProcessedMessages},
                     {"covered", run.CoveredMessages}};
  doc["period"] = covered == 0 ? json(nullptr)
                               : json{{"from", IsoDate(run.EarliestDate)},
                                      {"to", IsoDate(run.LatestDate)}};

  // The people ranked three times in a row, as the text report does.
  std::vector<UserRec> users = tables.users;
  // Needed before the first UserRanking, as User prints the ratio; one call serves the three
  // rankings because they share this vector.
  ComputeQuoteRatios(users);
  std::size_t count = RankQuoters(users);
  doc["quoters"] = UserRanking(users, count, run);
  // Each ranking starts from the order the one before left, so another sequence, or a fresh copy
  // for each, could place equal entries differently from the text report.
  count = RankWriters(users);
  doc["writers"] = UserRanking(users, count, run);
  count = RankReceivers(users);
  doc["receivers"] = UserRanking(users, count, run);

  std::vector<SubjectRec> subjects = tables.subjects;
  count = RankSubjects(subjects);
  json entries = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back({{"position", i + 1},
                       {"subject", subjects[i].spelling},
                       {"messages", subjects[i].count}});
  }
  doc["subjects"] = {{"count", count},
                     {"shown", ApplyListLimit(count, run.ListLimit)},
                     {"entries", std::move(entries)}};

  json weekdays = json::array();
  for (std::size_t d = 0; d < tables.WeekdayCounts.size(); ++d) {
    weekdays.push_back(
        {{"day", kDayNames[d]},
         {"messages", tables.WeekdayCounts[d]},
         {"percent", Percent(tables.WeekdayCounts[d], covered)}});
  }
  doc["weekdays"] = std::move(weekdays);
  json hours = json::array();
  for (std::size_t k = 0; k < tables.HourCounts.size(); ++k) {
    // Slot k covers two hours: k = 7 gives 14:00 to 15:59.
    hours.push_back({{"from", HourText(2 * k, "00")},
                     {"to", HourText(2 * k + 1, "59")},
                     {"messages", tables.HourCounts[k]},
                     {"percent", Percent(tables.HourCounts[k], covered)}});
  }
  doc["hours"] = std::move(hours);
  json hoursOfDay = json::array();
  for (std::size_t h = 0; h < tables.HourOfDayCounts.size(); ++h) {
    hoursOfDay.push_back(
        {{"hour", h},
         {"messages", tables.HourOfDayCounts[h]},
         {"percent", Percent(tables.HourOfDayCounts[h], covered)}});
  }
  doc["hoursOfDay"] = std::move(hoursOfDay);
  json days = json::array();
  // The index is the day number. Slot 0 is passed over and days without messages are left out, so
  // the list can have gaps but stays in date order.
  for (std::size_t n = 1; n < tables.DayCounts.size(); ++n) {
    if (tables.DayCounts[n] == 0) continue;
    days.push_back(
        {{"date", IsoDate(util::DayNumberToDate(static_cast<util::DayNum>(n)))},
         {"messages", tables.DayCounts[n]}});
  }
  doc["days"] = std::move(days);

  std::vector<TearlineRec> tearlines = tables.tearlines;
  RankTearlines(tearlines);
  // The array was moved into "subjects" above and needs a new value before it is filled again.
  entries = json::array();
  for (std::size_t i = 0; i < tearlines.size(); ++i) {
    entries.push_back({{"position", i + 1},
                       {"tearline", tearlines[i].spelling},
                       {"count", tearlines[i].count}});
  }
  // "count" is the number of entries in the ranking, "lines" the run's own counter, which the
  // percentage sets against the covered messages.
  doc["tearlines"] = {
      {"count", tearlines.size()},
      {"shown", ApplyListLimit(tearlines.size(), run.ListLimit)},
      {"lines", tables.TearlineLines},
      {"linesPercent", Percent(tables.TearlineLines, covered)},
      {"entries", std::move(entries)}};
  // The spellings are valid UTF-8; the handler only makes sure that a
  // slip could never throw.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteJsonFile(const std::string& path, const std::string& document,
                   std::string* reason) {
  fileio::OutputFile out;
  if (!out.Create(path)) {
    *reason = out.reason();
    return false;
  }
  // A short count means that not everything was taken, as on a full disk; the unfinished file is
  // then discarded and not committed.
  if (std::fwrite(document.data(), 1, document.size(), out.stream()) !=
      document.size()) {
    *reason = "a write failed";
    out.Discard();
    return false;
  }
  if (!out.Commit()) {
    *reason = out.reason();
    return false;
  }
  return true;
}

}  // namespace kelmar::report
