#pragma once

// A structure-aware mutation for targets whose input is JSON text: parse, change one value
// (its type, its content, a member dropped, added or renamed, a subtree copied elsewhere),
// write the text back. Byte mutation rarely turns a valid payload into a differently typed
// one; this does it in one step.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace brindlex::fuzz {

// Words that the targets' inputs use as keys and as string values.
struct JsonWords {
  std::vector<std::string_view> keys;
  std::vector<std::string_view> strings;
};

// Mutates text in place; false when it does not parse (the caller falls back to bytes).
inline bool mutate_json(std::string& text, std::mt19937& rng, const JsonWords& words) {
  Json root;
  if (!parse_json(text, root)) return false;
  // Every node, found without recursion.
  std::vector<Json*> nodes{&root};
  for (std::size_t i = 0; i < nodes.size() && nodes.size() < 4096; ++i) {
    Json& node = *nodes[i];
    if (node.is_structured())
      for (Json& child : node) nodes.push_back(&child);
  }
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  auto word = [&](const std::vector<std::string_view>& list, std::string_view fallback) {
    return std::string(list.empty() ? fallback : list[pick(list.size())]);
  };
  Json& target = *nodes[pick(nodes.size())];
  switch (pick(12)) {
    case 0:
      target = nullptr;
      break;
    case 1:
      target = pick(2) == 0;
      break;
    case 2: {
      static constexpr std::int64_t kNumbers[] = {
          0, 1, -1, 2, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, INT64_MAX, INT64_MIN};
      target = kNumbers[pick(std::size(kNumbers))];
      break;
    }
    case 3: {
      static constexpr double kFloats[] = {0.5, -0.0, 1e308, -1e308, 3.0, 1e-320};
      target = kFloats[pick(std::size(kFloats))];
      break;
    }
    case 4:
      target = word(words.strings, "");
      break;
    case 5:
      target = Json::array({target});
      break;
    case 6:
      target = Json::object({{word(words.keys, "k"), target}});
      break;
    case 7:
      if (target.is_object()) {
        Json value = word(words.strings, "");
        target[word(words.keys, "k")] = std::move(value);
      } else if (target.is_array()) {
        target.push_back(word(words.strings, ""));
      }
      break;
    case 8:
      if (target.is_object() && !target.empty()) {
        auto it = target.begin();
        std::advance(it, pick(target.size()));
        target.erase(it);
      } else if (target.is_array() && !target.empty()) {
        target.erase(pick(target.size()));
      }
      break;
    case 9:
      if (target.is_object() && !target.empty()) {
        auto it = target.begin();
        std::advance(it, pick(target.size()));
        Json moved = std::move(it.value());
        target.erase(it);
        target[word(words.keys, "k")] = std::move(moved);
      }
      break;
    case 10:
      // A copy of another node: shapes that the page might send where a scalar belongs.
      if (nodes.size() < 256) target = Json(*nodes[pick(nodes.size())]);
      break;
    default:
      if (target.is_string()) {
        std::string s = target.get<std::string>();
        s.insert(pick(s.size() + 1), word(words.strings, "x"));
        target = s;
      } else if (target.is_number_integer()) {
        // Wraps at the ends of the range on purpose.
        const auto n = static_cast<std::uint64_t>(target.get<std::int64_t>()) + pick(5) - 2;
        target = static_cast<std::int64_t>(n);
      }
  }
  text = to_json_text(root);
  return true;
}

}  // namespace brindlex::fuzz
