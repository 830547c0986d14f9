#pragma once
// A fresh private folder under the system's temporary folder, removed with
// all below it when the object is destroyed.

#include <filesystem>
#include <string_view>

namespace qel::testing {

class TempFolder {
 public:
  // The folder's name starts with `prefix`; ready() tells whether it was made.
  explicit TempFolder(std::string_view prefix = "qel-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] bool ready() const { return !path_.empty(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qel::testing
