// How the console's rules and the two pass rows fit the console's width: a
// console of 66 columns or more (or of unknown width) gets the full rows,
// a narrower one a shorter bar and count label, so that no row wraps.
#ifndef KELMAR_REPORT_PROGRESS_LAYOUT_H_
#define KELMAR_REPORT_PROGRESS_LAYOUT_H_

#include <string>

namespace kelmar::report {

// The narrowest console the pass rows fit: a bar of 4 positions.
inline constexpr int kNarrowestProgress = 30;

struct ProgressLayout {
  int ruleLength = 78;   // the banner's and the end's line
  int barLength = 40;    // the working pass's track, from column 20
  int countColumn = 62;  // the first of the count's 5 columns
  // The counting pass's label from column 20, its ':' 3 columns before the
  // count: "Number of messages in Area.............:" in full.
  std::string countLabel = "Number of messages in Area.............:";
};

// The layout for a console `columns` wide; 0 (unknown) gives the full one.
// The rule is cut to the width; the rows end in column 26 + the bar's
// length, which is 40 at most and 4 at least (a console narrower than
// kNarrowestProgress wraps them).
ProgressLayout LayoutFor(int columns);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_PROGRESS_LAYOUT_H_
