#include "report/progress_layout.h"

#include <algorithm>

namespace kelmar::report {

namespace {

constexpr int kFullBar = 40;
constexpr int kFullRule = 78;
constexpr int kBarColumn = 20;
// Columns of a row besides the bar: 19 before it, a gap of 2, the count 5.
constexpr int kRowBesidesBar = 26;
constexpr int kNarrowestBar = kNarrowestProgress - kRowBesidesBar;

}  // namespace

ProgressLayout LayoutFor(int columns) {
  ProgressLayout layout;
  if (columns <= 0) return layout;
  layout.ruleLength = std::min(kFullRule, columns);
  const int bar = std::clamp(columns - kRowBesidesBar, kNarrowestBar, kFullBar);
  layout.barLength = bar;
  layout.countColumn = kBarColumn + bar + 2;
  // The label takes the bar's columns: the full words where a dot still
  // follows them, else the short one, cut where even that is too long.
  const std::string words = "Number of messages in Area";
  const std::size_t dots = static_cast<std::size_t>(bar - 1);
  std::string label = dots > words.size() ? words : "Messages";
  if (label.size() > dots) label.resize(dots);
  label.resize(dots, '.');
  layout.countLabel = label + ":";
  return layout;
}

}  // namespace kelmar::report
