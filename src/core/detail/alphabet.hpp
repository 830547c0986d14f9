#pragma once
// The reverse table of a text encoding's alphabet: for each byte, the value
// of its character, or kNotInAlphabet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::detail {

inline constexpr std::uint8_t kNotInAlphabet = 0xFF;

enum class LetterCase : std::uint8_t { Exact, Either };

// `alphabet` lists the characters in value order. With LetterCase::Either
// the lower-case form of each upper-case letter has the same value.
constexpr std::array<std::uint8_t, 256> alphabet_values(std::string_view alphabet, LetterCase letters) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    const auto c = static_cast<unsigned char>(alphabet[i]);
    table[c] = static_cast<std::uint8_t>(i);
    if (letters == LetterCase::Either && c >= 'A' && c <= 'Z') table[c - 'A' + 'a'] = static_cast<std::uint8_t>(i);
  }
  return table;
}

}  // namespace qel::detail
