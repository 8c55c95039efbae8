// A plain model of the line reader, for the fuzz targets: the common rules,
// and each of the rules a format may set apart.
#ifndef KELMAR_FUZZ_LINE_MODEL_H_
#define KELMAR_FUZZ_LINE_MODEL_H_

#include <cstddef>
#include <string>

namespace kelmar::fuzz {

// The line reader's steps, written out plainly over a text in memory: the
// reference that the line reader is checked against.
struct LineModel {
  const std::string& text;
  // The rules a format sets apart (msgbase::LineRules): a 0 byte is a
  // character of its line; the end is told by the read after a last line
  // without CR (Hudson); a read at the end marks the line wrapped (*.MSG).
  bool zeroInLine = false;
  bool endAfterLastLine = false;
  bool wrappedAtEnd = false;
  std::size_t position = 0;
  bool atEnd = false;
  bool wrapped = false;

  char Next() {
    if (position >= text.size()) {
      atEnd = true;
      return 0;
    }
    return text[position++];
  }

  std::string ReadLine(unsigned width) {
    if (width > 255) width = 255;
    if (atEnd && !endAfterLastLine) {
      if (wrappedAtEnd) wrapped = true;
      return {};
    }
    // Width 0 asks for nothing: the reader leaves even lineWrapped alone
    // (the plain steps would set it and fetch a character only to give it
    // back).
    if (width == 0) return {};
    if (endAfterLastLine) return ReadLineWithoutLookAhead(width);
    std::string line;
    bool ended = false;
    std::size_t cutLength = 0;
    std::size_t cutPosition = position;
    bool skipBlank = wrapped;
    wrapped = true;
    std::size_t before = position;
    char c = Next();
    while (!atEnd && line.size() < width && !ended) {
      const auto code = static_cast<unsigned char>(c);
      if ((code == 0 && !zeroInLine) || code == 10 || code == 0x8D) {
        // ignored
      } else if (code == 13) {
        ended = true;
        wrapped = false;
      } else if (code == 32) {
        if (skipBlank && line.empty()) {
          skipBlank = false;
        } else {
          line.push_back(c);
          cutLength = line.size();
          cutPosition = position;
        }
      } else {
        line.push_back(c);
      }
      if (!ended) {
        before = position;
        c = Next();
      }
    }
    if (ended || atEnd) return line;
    if (cutLength == 0) {
      position = before;
      return line;
    }
    position = cutPosition;
    return line.substr(0, cutLength);
  }

  // The steps of Hudson programs: the characters are taken by position up
  // to the width, without a character read ahead; the end is told by the
  // read that finds no character left (or only characters no line takes),
  // never with a line that holds any.
  std::string ReadLineWithoutLookAhead(unsigned width) {
    if (position >= text.size()) {
      atEnd = true;
      wrapped = true;
      return {};
    }
    bool skipBlank = wrapped;
    wrapped = true;
    std::string line;
    bool ended = false;
    std::size_t cutLength = 0;
    std::size_t cutPosition = 0;
    while (position < text.size() && line.size() < width) {
      const auto code = static_cast<unsigned char>(text[position]);
      ++position;
      if (code == 13) {
        ended = true;
        wrapped = false;
        break;
      }
      if ((code == 0 && !zeroInLine) || code == 10 || code == 0x8D) continue;
      if (code == 32 && skipBlank && line.empty()) {
        skipBlank = false;
        continue;
      }
      line.push_back(static_cast<char>(code));
      if (code == 32) {
        cutLength = line.size();
        cutPosition = position;
      }
    }
    if (ended || position >= text.size()) {
      if (!ended && line.empty()) atEnd = true;
      return line;
    }
    if (cutLength == 0) return line;
    position = cutPosition;
    return line.substr(0, cutLength);
  }
};

}  // namespace kelmar::fuzz

#endif  // KELMAR_FUZZ_LINE_MODEL_H_
