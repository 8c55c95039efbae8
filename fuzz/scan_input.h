// The input form of the report scan target: messages separated by
// kFileSeparator, each five header lines (sender, recipient, subject, date
// text "MM-DD-YY", time text "HH:MM") ended by line feeds, then the text.
// Missing lines are empty fields; any bytes decode to something.
#ifndef KELMAR_FUZZ_SCAN_INPUT_H_
#define KELMAR_FUZZ_SCAN_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmar::fuzz {

struct ScanMessageInput {
  std::string fromName;
  std::string toName;
  std::string subject;
  std::string dateText;
  std::string timeText;
  std::string text;
};

std::vector<ScanMessageInput> DecodeScanInput(const std::uint8_t* data,
                                              std::size_t size);
std::string EncodeScanInput(const std::vector<ScanMessageInput>& messages);

}  // namespace kelmar::fuzz

#endif  // KELMAR_FUZZ_SCAN_INPUT_H_
