// A small NNTP client over a connected socket, for the tests that read and
// post through a news server: commands and their answers (multi-line ones
// unstuffed), articles split into headers and body, posting.
//
// Test support only.
#ifndef KELMAR_TESTING_NNTP_CLIENT_H_
#define KELMAR_TESTING_NNTP_CLIENT_H_

#include <string>
#include <utility>
#include <vector>

namespace kelmar::testing {

// One NNTP answer: "211 3 1 3 TEST.JAM Group selected" gives code 211 and
// that line as `status`; a multi-line answer (215, 220-224, 230, 231, 100,
// 101) has its lines in `lines`, without CR LF, dots unstuffed, the closing
// "." not included. Code 0 when nothing (or no well-formed line) came
// within the time limit or the connection broke; `status` then says why.
struct NntpResponse {
  int code = 0;
  std::string status;
  std::vector<std::string> lines;
};

// An article: the headers in order (continuation lines joined with one
// blank) and the body lines.
struct NntpArticle {
  int code = 0;  // 220 when found
  std::string status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> body;

  // The first header of that name (case-insensitive), "" when none.
  std::string Header(const std::string& name) const;
  // Every header of that name, in order.
  std::vector<std::string> Headers(const std::string& name) const;
  // The body as stored lines: when Content-Type says format=flowed, soft
  // breaks are joined and space stuffing removed; otherwise `body`.
  std::vector<std::string> TextLines() const;
};

class NntpClient {
 public:
  // Not connected until Reset.
  NntpClient() = default;
  ~NntpClient();  // closes the connection
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;

  // Takes over the connected socket `fd` (closing the one held before);
  // every answer is waited for at most `timeoutMs`.
  void Reset(int fd, int timeoutMs);
  void Close();
  // Gives the socket up without closing it; -1 when there is none.
  int Release();
  bool connected() const { return fd_ >= 0; }

  // One answer; multi-line when `multiLineAllowed` and its code is one of
  // those.
  NntpResponse ReadResponse(bool multiLineAllowed);
  // One command line (without CR LF) and its answer.
  NntpResponse Command(const std::string& line);
  // GROUP `group`, then ARTICLE `number`.
  NntpArticle Article(const std::string& group, int number);
  // POST of an article with the given headers (Newsgroups, From and
  // Subject are added first when not among them) and body lines (dots are
  // stuffed here). Answers the final response, 240 when posted.
  NntpResponse Post(const std::string& group, const std::string& from,
                    const std::string& subject,
                    const std::vector<std::string>& bodyLines,
                    const std::vector<std::pair<std::string, std::string>>&
                        extraHeaders = {});

 private:
  bool SendLine(const std::string& line);
  bool ReadLine(std::string* line);

  int fd_ = -1;
  int timeoutMs_ = 10000;
  std::string pending_;  // received bytes not yet consumed as lines
};

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_NNTP_CLIENT_H_
