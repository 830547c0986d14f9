#pragma once
// A temporary profile folder (HOME) for the daemon tests, with the daemon's
// folder below it where the endpoint record and the owner record live. The
// folder and all below it are removed when the object is destroyed.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "daemon/daemon_client.hpp"
#include "platform/environment.hpp"
#include "temp_folder.hpp"

namespace qel::testing {

class Profile {
 public:
  // A fresh folder with an empty daemon folder; ready() tells whether it was made.
  Profile() {
    env_ = platform::Environment{{"HOME", root_.path().native()}};
    auto path = daemon::local_http_endpoint_record_path(env_);
    if (path.ok()) record_path_ = path.value();
    if (ready()) clear();
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  [[nodiscard]] bool ready() const { return root_.ready() && !record_path_.empty(); }
  [[nodiscard]] const platform::Environment& env() const { return env_; }
  [[nodiscard]] const std::filesystem::path& record_path() const { return record_path_; }
  [[nodiscard]] std::filesystem::path daemon_dir() const { return record_path_.parent_path(); }
  [[nodiscard]] std::filesystem::path file(std::string_view name) const { return daemon_dir() / name; }

  // Starts again from an empty daemon folder.
  void clear() const {
    std::error_code ignored;
    std::filesystem::remove_all(daemon_dir(), ignored);
    std::filesystem::create_directories(daemon_dir(), ignored);
  }
  void write(std::string_view name, std::string_view content) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void remove(std::string_view name) const { std::filesystem::remove_all(file(name)); }
  void fifo(std::string_view name) const {
    remove(name);
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
  }

 private:
  TempFolder root_{"qel-profile"};
  platform::Environment env_;
  std::filesystem::path record_path_;
};

}  // namespace qel::testing
