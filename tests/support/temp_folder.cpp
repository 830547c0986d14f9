/*
 * Makes the folder with mkdtemp from a "<prefix>-XXXXXX" pattern and removes it recursively on
 * destruction; path_ stays empty when mkdtemp fails.
 */
#include "temp_folder.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace qel::testing {

TempFolder::TempFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).native();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name only when the call
  // succeeds.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Errors during removal are ignored, so a destructor can never throw.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace qel::testing
