// Small text helpers shared by the routes and the stores.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace k27 {

// Without leading and trailing blanks (spaces, tabs, line breaks).
inline std::string trimmed(std::string_view text) {
  auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace k27
