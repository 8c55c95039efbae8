// A plain model of the shared line reader, for the fuzz targets.
#ifndef KELMAR_FUZZ_LINE_MODEL_H_
#define KELMAR_FUZZ_LINE_MODEL_H_

#include <cstddef>
#include <string>

namespace kelmar::fuzz {

// The line reader's steps, written out plainly over a text in memory: the
// reference that the shared ReadLine is checked against.
struct LineModel {
  const std::string& text;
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
    if (atEnd) return {};
    // Width 0 asks for nothing: the reader leaves even lineWrapped alone
    // (the plain steps would set it and fetch a character only to give it
    // back).
    if (width == 0) return {};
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
      if (code == 0 || code == 10 || code == 0x8D) {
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
};

}  // namespace kelmar::fuzz

#endif  // KELMAR_FUZZ_LINE_MODEL_H_
