/*
 * Speaks the client side of NNTP over a socket handed in by Reset, one command and one answer at a
 * time. Command sends a line and reads its answer, and Article and Post build on it. Received
 * bytes collect in pending_, from which ReadLine cuts lines, so what arrives beyond one line waits
 * for the next call. Failures come back as code 0 with the reason in the status text. Each answer
 * has to be read to its end before the next command, because ReadResponse takes the next line in
 * the stream as the status line.
 */
#include "testing/nntp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "testing/subprocess.h"

namespace kelmar::testing {
namespace {

// The code alone decides whether lines follow. 211 is absent, so the answer to GROUP ends with its
// status line; a code wrongly listed here would make ReadResponse wait for a closing "." that
// never comes.
bool IsMultiLine(int code) {
  switch (code) {
    case 100:
    case 101:
    case 215:
    case 220:
    case 221:
    case 222:
    case 224:
    case 225:
    case 230:
    case 231:
    case 282:
      return true;
    default:
      return false;
  }
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// An absent header and a header with an empty value both give "".
std::string NntpArticle::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

std::vector<std::string> NntpArticle::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) out.push_back(value);
  }
  return out;
}

std::vector<std::string> NntpArticle::TextLines() const {
  const std::string type = Header("Content-Type");
  if (type.find("format=flowed") == std::string::npos) return body;
  std::vector<std::string> out;
  bool joining = false;
  for (std::string line : body) {
    if (!line.empty() && line[0] == ' ') line.erase(0, 1);  // stuffing
    // joining is set only after a line has been stored, so out.back() exists here. "Hello "
    // followed by the stuffed " world" becomes "Hello world".
    if (joining) {
      out.back() += line;
    } else {
      out.push_back(line);
    }
    // A line ending in a blank is broken softly, except the "-- " marker.
    joining = !line.empty() && line.back() == ' ' && line != "-- ";
  }
  return out;
}

NntpClient::~NntpClient() { Close(); }

// fd must not be the socket already held, since Close would close it first.
void NntpClient::Reset(int fd, int timeoutMs) {
  Close();
  fd_ = fd;
  timeoutMs_ = timeoutMs;
}

void NntpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

// Bytes received but not yet read as lines are dropped, so the new owner sees only what arrives
// later.
int NntpClient::Release() {
  const int fd = fd_;
  fd_ = -1;
  pending_.clear();
  return fd;
}

bool NntpClient::SendLine(const std::string& line) {
  if (fd_ < 0) return false;
  const std::string data = line + "\r\n";
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a broken connection
    // into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n =
        ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The time limit starts afresh for each line. On failure *line is untouched, and a partial line
// stays in pending_.
bool NntpClient::ReadLine(std::string* line) {
  const Deadline deadline(timeoutMs_);
  for (;;) {
    // Searching all of pending_ also finds a CR LF whose two bytes came in separate reads. With
    // "200 hi\r\n340" buffered, end is 6: the line is "200 hi" and "340" stays for later.
    const std::size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      line->assign(pending_, 0, end);
      pending_.erase(0, end + 2);
      return true;
    }
    if (fd_ < 0) return false;
    const int left = deadline.LeftMs();
    if (left == 0) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[8192];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(got));
  }
}

NntpResponse NntpClient::ReadResponse(bool multiLineAllowed) {
  NntpResponse response;
  std::string line;
  if (!ReadLine(&line)) {
    response.status = "no answer within " + std::to_string(timeoutMs_) +
                      " ms or the connection broke";
    return response;
  }
  response.status = line;
  // Checking for three digits first also keeps std::stoi below from throwing.
  if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
      !std::isdigit(static_cast<unsigned char>(line[1])) ||
      !std::isdigit(static_cast<unsigned char>(line[2]))) {
    return response;  // code 0: not a status line
  }
  response.code = std::stoi(line.substr(0, 3));
  if (!multiLineAllowed || !IsMultiLine(response.code)) return response;
  for (;;) {
    if (!ReadLine(&line)) {
      // Code 0 keeps callers that test for 220 from taking a partial answer as whole; the lines
      // read so far remain.
      response.code = 0;
      response.status = "multi-line answer cut short: " + response.status;
      return response;
    }
    // The end test must come before the unstuffing: a sent ".." becomes the text line ".", which
    // would otherwise end the answer early.
    if (line == ".") break;
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    response.lines.push_back(line);
  }
  return response;
}

NntpResponse NntpClient::Command(const std::string& line) {
  if (!SendLine(line)) {
    NntpResponse failed;
    failed.status = "cannot send \"" + line + "\": not connected";
    return failed;
  }
  return ReadResponse(true);
}

NntpArticle NntpClient::Article(const std::string& group, int number) {
  NntpArticle article;
  const NntpResponse selected = Command("GROUP " + group);
  // Without a selected group the article number has no meaning, so the refusal of GROUP is
  // returned as the article's result.
  if (selected.code != 211) {
    article.code = selected.code;
    article.status = selected.status;
    return article;
  }
  const NntpResponse r = Command("ARTICLE " + std::to_string(number));
  article.code = r.code;
  article.status = r.status;
  if (r.code != 220) return article;
  std::size_t i = 0;
  for (; i < r.lines.size() && !r.lines[i].empty(); ++i) {
    const std::string& h = r.lines[i];
    // h is not empty here, because the loop stops at the first empty line. "Subject: a" followed
    // by "\tb" gives the value "a b".
    if ((h[0] == ' ' || h[0] == '\t') && !article.headers.empty()) {
      const std::size_t start = h.find_first_not_of(" \t");
      article.headers.back().second +=
          " " + (start == std::string::npos ? std::string() : h.substr(start));
      continue;
    }
    // Only the first colon separates: "Subject: Re: x" gives "Subject" and "Re: x".
    const std::size_t colon = h.find(':');
    if (colon == std::string::npos) {
      article.headers.emplace_back(h, "");
      continue;
    }
    std::string value = h.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    article.headers.emplace_back(h.substr(0, colon), value);
  }
  // When no blank line was found, i equals the size and the body stays empty.
  if (i < r.lines.size()) ++i;  // the blank line
  article.body.assign(r.lines.begin() + static_cast<std::ptrdiff_t>(i),
                      r.lines.end());
  return article;
}

NntpResponse NntpClient::Post(
    const std::string& group, const std::string& from,
    const std::string& subject, const std::vector<std::string>& bodyLines,
    const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  // The article may be sent only after the server has answered 340; any other answer is returned
  // as the result.
  NntpResponse start = Command("POST");
  if (start.code != 340) return start;
  auto given = [&extraHeaders](const char* name) {
    for (const auto& h : extraHeaders) {
      if (SameName(h.first, name)) return true;
    }
    return false;
  };
  // Once one send fails, ok short-circuits the remaining ones, so nothing follows a broken line.
  bool ok = true;
  if (!given("Newsgroups")) ok = ok && SendLine("Newsgroups: " + group);
  if (!given("From")) ok = ok && SendLine("From: " + from);
  if (!given("Subject")) ok = ok && SendLine("Subject: " + subject);
  for (const auto& [name, value] : extraHeaders) {
    ok = ok && SendLine(name + ": " + value);
  }
  ok = ok && SendLine("");
  for (const std::string& line : bodyLines) {
    // A leading dot is doubled, so ".sig" travels as "..sig" and a body line "." cannot end the
    // article.
    ok = ok && SendLine(!line.empty() && line[0] == '.' ? "." + line : line);
  }
  ok = ok && SendLine(".");
  if (!ok) {
    NntpResponse failed;
    failed.status = "connection broke while posting";
    return failed;
  }
  return ReadResponse(false);
}

}  // namespace kelmar::testing
