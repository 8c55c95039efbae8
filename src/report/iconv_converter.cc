#include "report/iconv_converter.h"

#include <errno.h>
#include <iconv.h>

#include <cstddef>
#include <new>

namespace kelmar::report {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// A character of a single-byte set takes at most 3 UTF-8 bytes, one of a
// multi-byte set never more than 4 per input byte.
constexpr std::size_t kBytesPerInput = 4;

iconv_t Descriptor(void* descriptor) {
  return static_cast<iconv_t>(descriptor);
}

}  // namespace

std::unique_ptr<IconvConverter> IconvConverter::Open(
    const std::string& charset) {
  const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::unique_ptr<IconvConverter> converter(new (std::nothrow)
                                                IconvConverter(cd));
  if (!converter) ::iconv_close(cd);
  return converter;
}

IconvConverter::~IconvConverter() { ::iconv_close(Descriptor(descriptor_)); }

std::string IconvConverter::ToUtf8(std::string_view bytes) {
  const iconv_t cd = Descriptor(descriptor_);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state
  std::string out(bytes.size() * kBytesPerInput + kBytesPerInput, '\0');
  // iconv's interface takes a non-const input pointer but never writes
  // through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::size_t used = 0;
  while (true) {
    char* to = out.data() + used;
    std::size_t toLeft = out.size() - used;
    const std::size_t result = ::iconv(cd, &in, &inLeft, &to, &toLeft);
    used = out.size() - toLeft;
    if (result != static_cast<std::size_t>(-1)) {
      // The end of the input: whatever state a stateful set is left in
      // ends here.
      if (::iconv(cd, nullptr, nullptr, &to, &toLeft) !=
          static_cast<std::size_t>(-1)) {
        used = out.size() - toLeft;
        break;
      }
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (no character of the set) or EINVAL (a sequence cut short by
    // the end): the byte stands for itself as U+FFFD.
    if (inLeft == 0) break;
    out.resize(used);
    out += kReplacement;
    out.resize(out.size() + inLeft * kBytesPerInput + kBytesPerInput, '\0');
    used += kReplacement.size();
    ++in;
    --inLeft;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

}  // namespace kelmar::report
