/*
 * Builds rows of text in memory and sends them to a sink as UTF-8 or ASCII. Write takes code page
 * 437 text and WriteGiven takes bytes from the user, such as paths; both fill a row of cells that
 * remember their kind and colour, and conversion waits until the row is output. PlainConsole sends
 * a row once, when it ends, while AnsiConsole also redraws the open row in place, with a minimum
 * interval between draws. Both destructors still write, so whatever a sink refers to must outlive
 * the console. MakeStdoutConsole chooses between the two from the terminal, the environment and
 * the locale.
 */
#include "report/console.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fileio/interrupt_cleanup.h"

namespace kelmar::report {

namespace {

// Unicode code points of code page 437 bytes 128..255.
constexpr std::array<char32_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Three bytes are enough, as no entry of kCp437High lies above U+FFFF. 0x2500 becomes E2 94 80.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The cast matters where char is signed: byte 0xC4 would be negative and index outside the table.
// Control characters become '?', so text cannot move the cursor or break the row; even a '\n'
// passed to Write shows as '?', and rows end only through EndLine.
void AppendShown(char c, std::string* out) {
  const auto code = static_cast<unsigned char>(c);
  if (code < 32 || code == 127) {
    out->push_back('?');
  } else if (code < 128) {
    out->push_back(c);
  } else {
    AppendUtf8(kCp437High[code - 128], out);
  }
}

// The four characters the program draws keep a likeness in ASCII; other
// letters of the upper half have none.
void AppendAscii(char c, std::string* out) {
  const auto code = static_cast<unsigned char>(c);
  if (code < 32 || code == 127) {
    out->push_back('?');
  } else if (code < 128) {
    out->push_back(c);
  } else {
    // Horizontal line, light shade, full block, small square.
    constexpr std::array<std::pair<unsigned char, char>, 4> kLikeness = {
        {{0xC4, '-'}, {0xB0, '.'}, {0xDB, '#'}, {0xFE, '*'}}};
    char shown = '?';
    for (const auto& [cp437, ascii] : kLikeness) {
      if (cp437 == code) shown = ascii;
    }
    out->push_back(shown);
  }
}

// DOS colour numbers in the order of the ANSI colour numbers.
constexpr std::array<int, 8> kAnsiOfDos = {0, 4, 2, 6, 1, 5, 3, 7};

// The low three bits choose the hue and 8 adds brightness: colour 9 on background 0 gives 90 + 4
// and 40 + 0, "\x1b[0;94;40m". The leading 0 clears attributes left from before.
std::string Sgr(int color, int background) {
  const int fg = (color >= 8 ? 90 : 30) + kAnsiOfDos[color & 7];
  const int bg = (background >= 8 ? 100 : 40) + kAnsiOfDos[background & 7];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

}  // namespace

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendShown(c, &out);
  return out;
}

// Gives exactly one character for each byte, so columns stay aligned.
std::string Cp437ToAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendAscii(c, &out);
  return out;
}

// Copies whole UTF-8 characters unchanged and replaces what could harm the display. A byte that
// starts no whole character is handled alone and the scan goes on with the next one, so C3
// followed by "A" gives "?A" on a UTF-8 console and the "A" is kept.
std::string GivenShown(std::string_view text, bool ascii) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead < 32 || lead == 127 ? '?' : static_cast<char>(lead));
      ++i;
      continue;
    }
    // A whole UTF-8 character: its length, its code point, no overlong
    // form, no surrogate, nothing past U+10FFFF.
    std::size_t length = 0;
    char32_t cp = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF. They and
    // stray continuation bytes leave length at 0, which marks them as not whole.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    }
    // A character cut off by the end of the text is not whole; this also keeps the loop from
    // reading past the end.
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 94 80 grows from 0x2 over 0x94 to 0x2500.
      cp = (cp << 6) | (next & 0x3F);
    }
    // Two-byte characters need no check here, as the lowest lead C2 already gives 0x80 or more.
    whole = whole &&
            !(length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
            !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (whole) {
      // U+009B, for one, can act on a terminal like ESC [. The whole character is replaced by a
      // single '?'.
      if (cp < 0xA0) {
        out.push_back('?');  // a C1 control code
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    // Not UTF-8: on a UTF-8 console a '?', in a locale of its own a byte
    // of that set, the C1 control codes excepted.
    out.push_back(ascii && lead >= 0xA0 ? static_cast<char>(lead) : '?');
    ++i;
  }
  return out;
}

// --- RowConsole ---------------------------------------------------------

void RowConsole::Write(std::string_view text) { Put(text, false); }

void RowConsole::WriteGiven(std::string_view text) { Put(text, true); }

// Stores one cell for each byte, so a given "ü" in UTF-8 takes two cells and moves column_ by two.
// Writing over existing cells replaces them.
void RowConsole::Put(std::string_view text, bool given) {
  for (char c : text) {
    const auto index = static_cast<std::size_t>(column_ - 1);
    // Fills the gap after a jump to the right: with three cells and column 10 the row grows to
    // ten, and the new ones take the current colours.
    if (cells_.size() <= index) {
      Cell blank;
      blank.color = static_cast<std::uint8_t>(color_);
      blank.background = static_cast<std::uint8_t>(background_);
      cells_.resize(index + 1, blank);
    }
    cells_[index] = Cell{c, static_cast<std::uint8_t>(color_),
                         static_cast<std::uint8_t>(background_), given};
    ++column_;
  }
  if (!text.empty()) rowDirty_ = true;
}

// A column below 1 would make column_ - 1 negative, which becomes a huge index in Put.
void RowConsole::GotoColumn(int column) { column_ = column < 1 ? 1 : column; }

std::string RowConsole::Shown(std::string_view text, bool given) const {
  if (given) return GivenShown(text, options_.ascii);
  return options_.ascii ? Cp437ToAscii(text) : Cp437ToUtf8(text);
}

// Neighbouring cells of one kind are converted together, because GivenShown must see all bytes of
// a UTF-8 character at once. For the same reason `from` and `to` must not fall inside such a
// character.
std::string RowConsole::ShownCells(std::size_t from, std::size_t to) const {
  std::string out;
  std::string run;
  bool given = false;
  for (std::size_t i = from; i < to; ++i) {
    const Cell& cell = cells_[i];
    if (cell.given != given && !run.empty()) {
      out += Shown(run, given);
      run.clear();
    }
    given = cell.given;
    run.push_back(cell.ch);
  }
  if (!run.empty()) out += Shown(run, given);
  return out;
}

// The text is treated as given, since error lines quote options and paths. Without an error sink
// it becomes an ordinary row of this console.
void RowConsole::ErrorLine(std::string_view text) {
  if (!options_.errors) {
    WriteGiven(text);
    EndLine();
    return;
  }
  // Ends the open row first, so that the error starts on a line of its own when both streams reach
  // the same terminal.
  if (!cells_.empty()) EndLine();
  options_.errors(Shown(text, true) + "\n");
}

int RowConsole::RowColumns() const {
  int columns = 0;
  for (const Cell& cell : cells_) {
    // Continuation bytes of given text take no column, so "ü" in two cells counts once. Code page
    // 437 cells count one each.
    if (!cell.given || (static_cast<unsigned char>(cell.ch) & 0xC0) != 0x80) {
      ++columns;
    }
  }
  return columns;
}

// The current colours are left as they are and carry over into the next row.
void RowConsole::NextRow() {
  cells_.clear();
  column_ = 1;
  ++row_;
  rowDirty_ = false;
}

// --- PlainConsole -------------------------------------------------------

PlainConsole::~PlainConsole() { Flush(); }

// What was already written to a file cannot be cleared, so the open row is completed and kept.
void PlainConsole::ClearScreen() {
  Flush();
  ResetRows();
}

void PlainConsole::EndLine() {
  std::string line = ShownCells(0, cells().size());
  line.push_back('\n');
  sink_(line);
  NextRow();
}

// An empty row writes nothing, so a second Flush, or the one in the destructor, adds no blank
// line.
void PlainConsole::Flush() {
  if (!cells().empty()) EndLine();
}

// --- AnsiConsole --------------------------------------------------------

AnsiConsole::AnsiConsole(ConsoleSink sink, Clock clock, ConsoleOptions options)
    : RowConsole(std::move(options)),
      sink_(std::move(sink)),
      clock_(std::move(clock)) {
  // MakeStdoutConsole passes an empty clock, and calling an empty std::function throws.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

AnsiConsole::~AnsiConsole() {
  // The row goes out first, because drawing it may set colours again.
  Flush();
  if (options().colors) sink_("\x1b[0m");  // the terminal's own colours again
}

void AnsiConsole::SetLineOpen(bool open) {
  // The callback hears only changes, not every redraw of a row that is already open.
  if (open == lineOpen_) return;
  lineOpen_ = open;
  if (options().lineOpen) options().lineOpen(open);
}

void AnsiConsole::ClearScreen() {
  if (options().clearScreen) {
    // Colours are set before the erase because many terminals fill the erased screen with the
    // current background.
    std::string out = options().colors ? Sgr(kLightGrey, 0) : std::string();
    out += "\x1b[2J\x1b[H";
    sink_(out);
  } else if (lineOpen_) {
    // Without clearing, the open line is only ended, so that the next row does not draw over it.
    sink_("\r\n");
  }
  SetLineOpen(false);
  ResetRows();
  rowDirty_ = false;
}

void AnsiConsole::Write(std::string_view text) {
  RowConsole::Write(text);
  MaybeRedraw();
}

void AnsiConsole::WriteGiven(std::string_view text) {
  RowConsole::WriteGiven(text);
  MaybeRedraw();
}

void AnsiConsole::EndLine() {
  // Draws what MaybeRedraw held back, so the finished row is complete on the screen.
  if (rowDirty_) Redraw();
  sink_("\r\n");
  SetLineOpen(false);
  NextRow();
}

void AnsiConsole::Flush() {
  if (rowDirty_) Redraw();
  if (!cells().empty()) {
    // Unlike EndLine, this restores the terminal's own colours before the line end, and it does
    // nothing for an empty row.
    sink_(options().colors ? "\x1b[0m\r\n" : "\r\n");
    SetLineOpen(false);
    NextRow();
  }
}

bool AnsiConsole::RedrawDue() {
  // The first draw is due at once; lastRedraw_ means nothing until everRedrawn_ is set.
  return !everRedrawn_ || clock_() - lastRedraw_ >= kRedrawInterval;
}

void AnsiConsole::MaybeRedraw() {
  // A row that wraps cannot be drawn again in place: it is drawn when it
  // ends.
  if (options().columns > 0 && RowColumns() > options().columns) return;
  const auto now = clock_();
  // Text skipped here is not lost: it stays in the cells with rowDirty_ set, and a later write,
  // EndLine or Flush draws it.
  if (everRedrawn_ && now - lastRedraw_ < kRedrawInterval) return;
  Redraw();
}

// Returns to the first column and draws the whole row over the old one, without a line end, so the
// cursor stays on the row.
void AnsiConsole::Redraw() {
  std::string out = "\r";
  // No real colour is -1, so the first stretch sets its colours whatever the terminal had before.
  int color = -1;
  int background = -1;
  const bool colors = options().colors;
  const std::vector<Cell>& row = cells();
  // Each stretch of one colour at once.
  for (std::size_t from = 0, to = 0; from < row.size(); from = to) {
    const Cell& first = row[from];
    to = from + 1;
    while (to < row.size() &&
           (!colors || (row[to].color == first.color &&
                        row[to].background == first.background))) {
      ++to;
    }
    if (colors && (first.color != color || first.background != background)) {
      color = first.color;
      background = first.background;
      out += Sgr(color, background);
    }
    out += ShownCells(from, to);
  }
  // A row as wide as the terminal leaves nothing to erase, and the erase
  // would take its last character (the cursor waits in the last column).
  if (options().columns <= 0 || RowColumns() < options().columns) {
    out += "\x1b[K";
  }
  sink_(out);
  SetLineOpen(!cells().empty());
  // Read after the output, so the interval runs from the end of a draw and a slow terminal is not
  // flooded.
  lastRedraw_ = clock_();
  everRedrawn_ = true;
  rowDirty_ = false;
}

Rendering ChooseRendering(bool isTerminal, const char* term,
                          const char* noColor, int columns, bool utf8Locale) {
  Rendering r;
  // A width of 0 means unknown and is accepted. A terminal known to be narrower than
  // kProgressWidth gets plain rows.
  r.ansi = isTerminal && term != nullptr && *term != '\0' &&
           std::strcmp(term, "dumb") != 0 &&
           (columns <= 0 || columns >= kProgressWidth);
  // NO_COLOR counts only when it is not empty.
  r.colors = r.ansi && (noColor == nullptr || *noColor == '\0');
  // ASCII is for plain output only; an ANSI terminal gets UTF-8 whatever the locale says.
  r.ascii = !r.ansi && !utf8Locale;
  return r;
}

namespace {

// The character set of the locale the environment names (LC_ALL, LC_CTYPE,
// LANG), without changing the process's own locale.
bool Utf8Locale() {
  // The empty name makes newlocale read the environment. It fails for a locale that is not
  // installed, which then counts as not UTF-8.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  const char* set = ::nl_langinfo_l(CODESET, loc);
  // `set` may point into the locale object, so it is compared before that is freed.
  const bool utf8 = set != nullptr && (::strcasecmp(set, "UTF-8") == 0 ||
                                       ::strcasecmp(set, "UTF8") == 0);
  ::freelocale(loc);
  return utf8;
}

// The terminal's width, or where it has none (not a terminal, or one that
// tells no width), COLUMNS; 0 when neither says.
int ConsoleColumns(bool terminal) {
  struct winsize size {};
  if (terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    return size.ws_col;
  }
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(columns, &end, 10);
  // The whole value must be a number: "80x" leaves a rest and an empty string has no digits. On
  // overflow strtol returns the largest long, which the upper limit refuses.
  return end != columns && *end == '\0' && value > 0 && value < 10000
             ? static_cast<int>(value)
             : 0;
}

}  // namespace

std::unique_ptr<Console> MakeStdoutConsole() {
  ConsoleSink sink = [](std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // An open row has no line end to trigger a flush, so without this it could stay in the buffer.
    std::fflush(stdout);
  };
  ConsoleOptions options;
  options.errors = [](std::string_view bytes) {
    // Standard output goes first, so that the two streams keep their order when they share a
    // terminal or file.
    std::fflush(stdout);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  };
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  options.columns = ConsoleColumns(terminal);
  const Rendering r =
      ChooseRendering(terminal, std::getenv("TERM"), std::getenv("NO_COLOR"),
                      terminal ? options.columns : 0, Utf8Locale());
  options.ascii = r.ascii;
  if (r.ansi) {
    options.colors = r.colors;
    // The screen is cleared only together with colours, so NO_COLOR also keeps what the terminal
    // already shows.
    options.clearScreen = r.colors;
    // Registers what puts the terminal right again after an interrupt, when the console's
    // destructor may not run: colours reset if they are used, and the cursor made visible.
    fileio::InterruptCleanup::SetTerminalRestore(
        STDOUT_FILENO, r.colors ? "\x1b[0m\x1b[?25h" : "\x1b[?25h");
    options.lineOpen = [](bool open) {
      fileio::InterruptCleanup::SetLineOpen(open);
    };
    return std::make_unique<AnsiConsole>(std::move(sink), AnsiConsole::Clock{},
                                         std::move(options));
  }
  // The plain console needs no terminal restore and no lineOpen callback, as it writes complete
  // rows without escape sequences.
  return std::make_unique<PlainConsole>(std::move(sink), std::move(options));
}

}  // namespace kelmar::report
