// The smoke test's stream line reader on arbitrary bytes cut into arbitrary chunks: it never crashes,
// a text it finds is non-blank valid UTF-8, and for ASCII input where the cuts cannot split a
// character, cutting the stream differently never changes whether a text is found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/smoke.h"
#include "support/text.h"

namespace {

std::optional<std::string> read_all(const std::vector<std::string_view>& chunks) {
  agents::SmokeStreamReader reader;
  for (const std::string_view chunk : chunks) {
    if (auto found = reader.feed(chunk)) return found;
  }
  return reader.finish();
}

void check_text(const std::optional<std::string>& text) {
  if (!text) return;
  if (text->empty() || !support::is_valid_utf8(*text) || support::is_blank(*text)) std::abort();
  if (support::trim(*text).size() != text->size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the chunk lengths; the rest is the stream.
  unsigned seed = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> chunks;
  for (std::size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = 1 + (seed >> 16) % 23;
    chunks.push_back(stream.substr(at, length));
    at += length;
  }
  const auto cut = read_all(chunks);
  const auto whole = read_all({stream});
  check_text(cut);
  check_text(whole);

  bool ascii = true;
  for (const char c : stream) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && cut != whole) std::abort();

  for (std::size_t start = 0; start <= stream.size();) {
    const std::size_t lf = stream.find('\n', start);
    check_text(agents::extract_stream_text_delta(stream.substr(start, lf == std::string_view::npos ? lf : lf - start)));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return 0;
}
