#pragma once
// The user's profile folder and the current directory.
//
// On Windows the profile folder is the known folder of the user's profile.
// On Linux it is the platform's own record of the user's home: HOME when it
// is set and absolute, else the home field of the password database entry of
// the effective user.

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/expected.hpp"

namespace qel::platform {

[[nodiscard]] std::optional<std::filesystem::path> user_profile_dir(const Environment& env);

[[nodiscard]] Expected<std::filesystem::path, std::error_code> current_dir();

}  // namespace qel::platform
