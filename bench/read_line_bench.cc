// ReadLine throughput on the texts echomail is made of: a reply with quoted
// lines (also with CR LF line ends), paragraphs typed without line ends
// that must be wrapped, and a
// text whose control lines (long SEEN-BY and PATH lines) outweigh it. The
// text is offered in runs, as a backend's read buffer offers it; the
// CharByChar variant offers none, which is what a backend without a buffer
// gets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "fuzz/text_base.h"

namespace {

std::string Words(std::mt19937& random, int count) {
  static const char* const kWords[] = {
      "the",  "message", "area",   "echo",   "point",  "node",  "sysop",
      "file", "mailer",  "tosser", "config", "reply",  "quote", "today",
      "with", "about",   "packet", "zone",   "answer", "think", "really"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kWords[random() % (sizeof kWords / sizeof kWords[0])];
  }
  return out;
}

std::string ReplyText() {
  std::mt19937 random(1);
  std::string t = "\x01MSGID: 2:280/5555.1 1a2b3c4d\r\x01REPLY: 2:280/1 5e6f\r";
  t += "Hello Jan!\r\r";
  for (int block = 0; block < 4; ++block) {
    for (int i = 0; i < 3; ++i) t += " JS> " + Words(random, 10) + "\r";
    t += "\r";
    for (int i = 0; i < 4; ++i) t += Words(random, 11) + "\r";
    t += "\r";
  }
  t += "Greetings, Piet\r\r--- GoldED+/LNX 1.1.5\r";
  t += " * Origin: The Dutch Connection (2:280/5555.1)\r";
  t += "SEEN-BY: 280/1 5555 5556\r\x01PATH: 280/1\r";
  return t;
}

std::string ParagraphText() {
  std::mt19937 random(2);
  std::string t;
  for (int p = 0; p < 6; ++p) t += Words(random, 60) + "\r\n\r\n";
  return t;
}

std::string ControlLineText() {
  std::mt19937 random(3);
  std::string t = "\x01MSGID: 1:2/3 4\r";
  t += Words(random, 40) + "\r";
  std::string seenBy = "SEEN-BY:";
  for (int i = 0; i < 400; ++i) {
    seenBy += ' ';
    seenBy += std::to_string(100 + i * 7);
  }
  t += seenBy + "\r";
  std::string path = "\x01PATH:";
  for (int i = 0; i < 60; ++i) {
    path += ' ';
    path += std::to_string(200 + i * 13);
  }
  t += path + "\r";
  return t;
}

// A reply as some editors store it, with CR LF line ends.
std::string CrLfReplyText() {
  std::string t;
  for (char c : ReplyText()) {
    t += c;
    if (c == '\r') t += '\n';
  }
  return t;
}

// Lines into one reused buffer (ReadLineInto), as the report reads a text.
void ReadAll(benchmark::State& state, const std::string& text,
             bool runs = true) {
  kelmar::fuzz::TextBase base(text);
  if (!runs) base.SetRunLimit(0);
  std::int64_t lines = 0;
  std::string line;
  for (auto _ : state) {
    base.LoadText();
    while (!base.AtTextEnd()) {
      base.ReadLineInto(80, line);
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines),
                                                 benchmark::Counter::kIsRate);
}

void BM_ReadLineReply(benchmark::State& state) { ReadAll(state, ReplyText()); }
void BM_ReadLineReplyCharByChar(benchmark::State& state) {
  ReadAll(state, ReplyText(), false);
}
void BM_ReadLineReplyCrLf(benchmark::State& state) {
  ReadAll(state, CrLfReplyText());
}
void BM_ReadLineParagraphs(benchmark::State& state) {
  ReadAll(state, ParagraphText());
}
void BM_ReadLineControlLines(benchmark::State& state) {
  ReadAll(state, ControlLineText());
}

BENCHMARK(BM_ReadLineReply);
BENCHMARK(BM_ReadLineReplyCharByChar);
BENCHMARK(BM_ReadLineReplyCrLf);
BENCHMARK(BM_ReadLineParagraphs);
BENCHMARK(BM_ReadLineControlLines);

}  // namespace
