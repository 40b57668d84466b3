// Answers for our URL parser in the differential test against Node's URL:
// reads one JSON array [input, base-or-null] per line from stdin and writes one
// JSON object per line with the parsed parts, or {"ok":false}.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/text.h"
#include "support/url.h"

namespace {

std::optional<support::Url> parse(const nlohmann::json& row) {
  const std::string input = row.at(0).get<std::string>();
  if (row.size() < 2 || row.at(1).is_null()) {
    auto url = support::Url::parse(input);
    if (!url) return std::nullopt;
    return std::move(url.value());
  }
  auto base = support::Url::parse(row.at(1).get<std::string>());
  if (!base) return std::nullopt;
  auto url = support::Url::parse(input, *base);
  if (!url) return std::nullopt;
  return std::move(url.value());
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    const std::optional<support::Url> url = parse(nlohmann::json::parse(line));
    if (!url) {
      out = "{\"ok\":false}";
    } else {
      out = "{\"ok\":true,\"href\":";
      support::append_json_quoted(out, url->href());
      out += ",\"host\":";
      support::append_json_quoted(out, url->host());
      out += ",\"pathname\":";
      support::append_json_quoted(out, url->pathname());
      out += ",\"search\":";
      support::append_json_quoted(out, url->search());
      out += ",\"hash\":";
      support::append_json_quoted(out, url->hash());
      out += "}";
    }
    out.push_back('\n');
    std::cout << out;
  }
  std::cout.flush();
  return 0;
}
