/*
 * Converts between raw fuzz bytes and message records. Decoding cuts the input at the separators,
 * then peels five header lines off each piece; encoding writes the same layout back.
 */
#include "fuzz/scan_input.h"

#include <string_view>

#include "fuzz/fuzz_support.h"

namespace kelmar::fuzz {

std::vector<ScanMessageInput> DecodeScanInput(const std::uint8_t* data,
                                              std::size_t size) {
  std::vector<ScanMessageInput> messages;
  for (std::string_view piece : SplitInput(data, size)) {
    ScanMessageInput m;
    std::string* fields[] = {&m.fromName, &m.toName, &m.subject, &m.dateText,
                             &m.timeText};
    for (std::string* field : fields) {
      std::size_t end = piece.find('\n');
      if (end == std::string_view::npos) end = piece.size();
      field->assign(piece.substr(0, end));
      // Stepping over the line feed only when there is one keeps the cut inside the piece. "A\nB"
      // gives sender "A", recipient "B" and empty fields after that.
      piece.remove_prefix(end < piece.size() ? end + 1 : end);
    }
    m.text.assign(piece);
    messages.push_back(std::move(m));
  }
  return messages;
}

std::string EncodeScanInput(const std::vector<ScanMessageInput>& messages) {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ScanMessageInput& m = messages[i];
    if (i > 0) out += kFileSeparator;
    // Nothing is escaped, so a line feed inside a header field would shift the later fields on
    // decoding.
    out += m.fromName + '\n' + m.toName + '\n' + m.subject + '\n' + m.dateText +
           '\n' + m.timeText + '\n' + m.text;
  }
  return out;
}

}  // namespace kelmar::fuzz
