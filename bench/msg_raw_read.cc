// The floor of reading a *.MSG area: what a minimal reader of the same
// files costs, for scripts/bench to hold the report against. It lists the
// directory once (names and kinds from the entries, no look at a file),
// then opens each message file relative to the directory's descriptor,
// read-only, reads it in one read of up to 32 KB (most messages are
// smaller) and closes it: three system calls a message. With a thread
// count above 1 the files are shared out in runs of 1024 between threads.
//
//   msg_raw_read DIR [THREADS]
//
// Prints the number of files read and their bytes.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kRun = 1024;

// "<digits>.msg" in any case.
bool IsMessageName(const char* name) {
  std::size_t digits = 0;
  while (name[digits] >= '0' && name[digits] <= '9') ++digits;
  return digits > 0 && strcasecmp(name + digits, ".msg") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: msg_raw_read DIR [THREADS]\n");
    return 2;
  }
  const unsigned threads =
      argc == 3 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1;
  const int dirFd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::string> names;
  {
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (dir == nullptr) {
      std::perror(argv[1]);
      return 1;
    }
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      if (IsMessageName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned long long> bytes{0};
  std::atomic<std::size_t> filesRead{0};
  const auto work = [&] {
    std::vector<char> buffer(kWindow);
    unsigned long long mine = 0;
    std::size_t files = 0;
    for (;;) {
      const std::size_t from = next.fetch_add(kRun);
      if (from >= names.size()) break;
      const std::size_t to = std::min(names.size(), from + kRun);
      for (std::size_t i = from; i < to; ++i) {
        const int fd = ::openat(dirFd, names[i].c_str(),
                                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) mine += static_cast<unsigned long long>(got);
        ::close(fd);
        ++files;
      }
    }
    bytes += mine;
    filesRead += files;
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  std::printf("%zu files, %llu bytes\n", filesRead.load(), bytes.load());
  return 0;
}
