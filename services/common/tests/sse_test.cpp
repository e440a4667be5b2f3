/*
 * Compares complete server-sent event frames as strings, since readers depend on the exact field
 * lines and the closing blank line.
 */
#include <gtest/gtest.h>

#include "k27/sse.h"

using namespace k27;

TEST(SseFrame, SplitsEveryKindOfLineBreakIntoDataLines) {
  struct Row { const char* name; std::string data; std::string expected; };
  // CRLF is one break, so it must not add an empty data line, while a trailing LF does add one so
  // that readers get the line break back.
  const Row rows[] = {
      {"single line", R"({"a":1})", "event: x\nid: 7\ndata: {\"a\":1}\n\n"},
      {"empty data", "", "event: x\nid: 7\ndata: \n\n"},
      {"LF", "a\nb", "event: x\nid: 7\ndata: a\ndata: b\n\n"},
      {"CRLF", "a\r\nb", "event: x\nid: 7\ndata: a\ndata: b\n\n"},
      {"lone CR", "a\rb", "event: x\nid: 7\ndata: a\ndata: b\n\n"},
      {"trailing LF", "a\n", "event: x\nid: 7\ndata: a\ndata: \n\n"},
      {"blank line inside", "a\n\nb", "event: x\nid: 7\ndata: a\ndata: \ndata: b\n\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(sse_frame("x", 7, r.data), r.expected) << r.name;
}

TEST(SseFrame, CommentIsIgnoredByReaders) { EXPECT_EQ(sse_comment("keepalive"), ": keepalive\n\n"); }
