// Conversion of a text in one of the system's character sets to UTF-8,
// through the C library's iconv. The only file of the report that talks to
// iconv; everything else sees this plain interface.
#ifndef KELMAR_REPORT_ICONV_CONVERTER_H_
#define KELMAR_REPORT_ICONV_CONVERTER_H_

#include <memory>
#include <string>
#include <string_view>

namespace kelmar::report {

class IconvConverter {
 public:
  // A converter from the character set the C library knows as `charset`
  // ("IBM437", "CP1251", "UTF-8" ...) to UTF-8; empty when the library has
  // no such conversion.
  static std::unique_ptr<IconvConverter> Open(const std::string& charset);

  ~IconvConverter();
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  // `bytes` in UTF-8. Every byte that does not decode (not a character of
  // the set, or a sequence cut short at the end) becomes one U+FFFD and the
  // conversion goes on with the next byte: nothing is dropped.
  std::string ToUtf8(std::string_view bytes);

 private:
  explicit IconvConverter(void* descriptor) : descriptor_(descriptor) {}

  void* descriptor_;  // the iconv_t
};

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_ICONV_CONVERTER_H_
