// The text console the driver and the report writer draw on: clear screen,
// colours, writing within the current row, moving to a column of that row.
//
// Texts handed to Write are code page 437 bytes, as the message bases store
// them and as the program draws its rules and bars. Texts handed to
// WriteGiven, and error lines, are the program's own words and what the
// user gave (paths, area strings): they are shown as given, in the
// terminal's own character set (see GivenShown). Both consoles show them as
// UTF-8 (176, 196, 219 and 254 become ░ ─ █ ■, the rest of the upper half its
// code page 437 letter), or, where the locale's character set is not UTF-8, as
// ASCII (- . # * for those four,
// '?' for the rest of the upper half); the codes 0-31 and 127 are shown as
// '?', so that a name holding an escape sequence never reaches the terminal
// as one.
//
// Two renderings: on a terminal, ANSI sequences with the current row redrawn
// at most every 50 ms and whenever a row ends (so the final state of a pass
// line is exact); anywhere else (pipes, cron, files, TERM=dumb, a terminal
// too narrow for the progress line), plain lines: no escape sequences, no
// redraws, each row written once when it ends, in its final state.
//
// Error lines go to their own sink (standard error) when a console has one,
// so that a cron job that throws standard output away still mails them.
#ifndef KELMAR_REPORT_CONSOLE_H_
#define KELMAR_REPORT_CONSOLE_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmar::report {

// The sixteen text colours of the console, by their DOS numbers.
inline constexpr int kBlack = 0;
inline constexpr int kLightGrey = 7;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;

class Console {
 public:
  virtual ~Console() = default;

  // Clears the screen; the cursor goes to column 1 of row 1.
  virtual void ClearScreen() = 0;
  // Colour numbers 0..15 (DOS order: 0 black, 7 light grey, 14 yellow);
  // others are taken modulo 16. They apply to what is written next.
  virtual void SetTextColor(int color) = 0;
  virtual void SetBackground(int color) = 0;
  // Writes at the cursor, overwriting what the row holds there; the cursor
  // moves past the text.
  virtual void Write(std::string_view text) = 0;
  // As Write, for a text shown as given (GivenShown) instead of as code
  // page 437.
  virtual void WriteGiven(std::string_view text) { Write(text); }
  // Ends the current row; the cursor goes to column 1 of the next one.
  virtual void EndLine() = 0;
  // Moves the cursor to `column` (1 is the first) of the current row; a row
  // shorter than that is filled with blanks when something is written
  // there. Columns below 1 are taken as 1.
  virtual void GotoColumn(int column) = 0;
  // The current row, counted from 1 since the last ClearScreen.
  virtual int CurrentRow() = 0;
  // The columns a row has before it wraps; 0 when not known.
  virtual int Columns() { return 0; }
  // Shows whatever is pending (a row not yet ended is ended). Call once
  // before the program ends.
  virtual void Flush() = 0;
  // Whether what is written to the row now would be shown before the row
  // ends. A caller redrawing progress after every step may skip the steps
  // for which it is not, as long as it writes the final state before it
  // ends the row.
  virtual bool RedrawDue() { return true; }
  // One line of an error message, shown as given. A row in hand is ended
  // first. Shown with the other lines unless the console has an error sink.
  virtual void ErrorLine(std::string_view text) {
    WriteGiven(text);
    EndLine();
  }
};

// Where a console's bytes go.
using ConsoleSink = std::function<void(std::string_view bytes)>;

// Code page 437 text shown as UTF-8 (see the top of this file).
std::string Cp437ToUtf8(std::string_view text);
// Code page 437 text shown as ASCII (see the top of this file).
std::string Cp437ToAscii(std::string_view text);
// A text as given shown on the console: its UTF-8 characters whole (a
// path "bericht-\u00FC.txt" stays so); control codes (0-31, 127, and
// U+0080..U+009F) as '?', so that nothing given can reach the terminal as
// a control sequence. Bytes that are not UTF-8 are '?' on a UTF-8 console;
// on an `ascii` one (its locale's set is not UTF-8) the bytes 160-255 stay
// as they are, in the locale's own set, and 128-159 are '?'.
std::string GivenShown(std::string_view text, bool ascii);

// How a console shows what it is given.
struct ConsoleOptions {
  // Where error lines go, as plain text lines ("\n"); none: with the rest.
  ConsoleSink errors;
  // ASCII instead of UTF-8.
  bool ascii = false;
  // The width of the terminal or window, 0 when not known (Columns). An
  // ANSI console redraws no row wider than that (it is drawn once, when it
  // ends).
  int columns = 0;
  // ANSI only: colour sequences and the screen clear.
  bool colors = true;
  bool clearScreen = true;
  // ANSI only: told whether the terminal's current line holds text, each
  // time that changes (for a restore that ends the line).
  std::function<void(bool)> lineOpen;
};

// The state both renderings share: one row of cells that writes and cursor
// moves change.
class RowConsole : public Console {
 public:
  void SetTextColor(int color) override { color_ = color & 15; }
  void SetBackground(int color) override { background_ = color & 15; }
  void Write(std::string_view text) override;
  void WriteGiven(std::string_view text) override;
  void GotoColumn(int column) override;
  int CurrentRow() override { return row_; }
  int Columns() override { return options_.columns; }
  void ErrorLine(std::string_view text) override;

 protected:
  explicit RowConsole(ConsoleOptions options) : options_(std::move(options)) {}
  // A text of the row's kind as the console shows it.
  std::string Shown(std::string_view text, bool given) const;
  const ConsoleOptions& options() const { return options_; }

  struct Cell {
    char ch = ' ';
    std::uint8_t color = 7;
    std::uint8_t background = 0;
    bool given = false;  // written by WriteGiven
  };
  // Cells [from, to) as the console shows them; given cells are shown
  // together, so that a character of several bytes stays whole.
  std::string ShownCells(std::size_t from, std::size_t to) const;
  const std::vector<Cell>& cells() const { return cells_; }
  // The columns the row's cells take (a character of several bytes
  // written as given takes one).
  int RowColumns() const;
  // Starts a fresh row (after it has been shown).
  void NextRow();
  void Put(std::string_view text, bool given);
  void ResetRows() {
    row_ = 1;
    cells_.clear();
    column_ = 1;
  }
  bool rowDirty_ = false;

 private:
  ConsoleOptions options_;
  std::vector<Cell> cells_;
  int column_ = 1;
  int row_ = 1;
  int color_ = 7;
  int background_ = 0;
};

// Plain lines: each row once, when it ends, as UTF-8 text and "\n".
class PlainConsole : public RowConsole {
 public:
  explicit PlainConsole(ConsoleSink sink, ConsoleOptions options = {})
      : RowConsole(std::move(options)), sink_(std::move(sink)) {}
  ~PlainConsole() override;
  void ClearScreen() override;
  void EndLine() override;
  void Flush() override;
  // Rows are shown once, in their final state.
  bool RedrawDue() override { return false; }

 private:
  ConsoleSink sink_;
};

// ANSI terminal: colours as SGR sequences, the row redrawn in place
// ("\r", the cells, erase to the end of the line).
class AnsiConsole : public RowConsole {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `clock` drives the throttle; the default is the steady clock.
  explicit AnsiConsole(ConsoleSink sink, Clock clock = {},
                       ConsoleOptions options = {});
  ~AnsiConsole() override;
  void ClearScreen() override;
  void Write(std::string_view text) override;
  void WriteGiven(std::string_view text) override;
  void EndLine() override;
  void Flush() override;
  bool RedrawDue() override;

  // Redraws closer together than this are left out.
  static constexpr std::chrono::milliseconds kRedrawInterval{50};

 private:
  void Redraw();
  void MaybeRedraw();
  void SetLineOpen(bool open);
  ConsoleSink sink_;
  Clock clock_;
  std::chrono::steady_clock::time_point lastRedraw_{};
  bool everRedrawn_ = false;
  bool lineOpen_ = false;
};

// The narrowest terminal the program draws rows in place on: the pass rows
// fit its width down to this (LayoutFor); a narrower one would scroll a new
// line at every redraw.
inline constexpr int kProgressWidth = 30;

// How the running program's console is rendered.
struct Rendering {
  bool ansi = false;    // ANSI sequences, rows redrawn in place
  bool colors = false;  // colours and the screen clear (ANSI only)
  bool ascii = false;   // ASCII instead of UTF-8 (plain only)
};
// The choice for standard output: ANSI on a terminal whose TERM is set and
// not "dumb" and that has at least kProgressWidth columns (`columns` 0:
// unknown, taken as wide enough), without colours and screen clear when
// NO_COLOR is set to a non-empty text; plain otherwise, in ASCII when the
// locale's character set is not UTF-8. `term` and `noColor` are the
// environment's values, nullptr when unset.
Rendering ChooseRendering(bool isTerminal, const char* term,
                          const char* noColor, int columns, bool utf8Locale);

// The console of the running program, rendered as ChooseRendering says for
// the process's environment and locale, as wide as the terminal says
// (TIOCGWINSZ) or, where there is no terminal or it tells no width, as
// COLUMNS says (a positive number): standard output for the rows,
// standard error for error lines. An ANSI console registers its restore
// (colours reset, cursor shown, line ended) with the file layer's
// InterruptCleanup.
std::unique_ptr<Console> MakeStdoutConsole();

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_CONSOLE_H_
