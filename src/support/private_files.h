#pragma once
// Folders and files only their owner may open (0700 and 0600), with the mode given as they are
// created rather than narrowed afterwards, so no other user can open them in between.

#include <filesystem>

#include "support/result.h"

namespace qm {

// Creates the folder and its missing parents as 0700; an existing folder is narrowed to 0700.
// Errors are the system's texts ("Not a directory").
[[nodiscard]] Result<void> create_private_directories(const std::filesystem::path& folder);
// Creates an empty file as 0600 when it is missing; an existing one is narrowed to 0600.
[[nodiscard]] Result<void> ensure_private_file(const std::filesystem::path& file);
// Copies a file's bytes into `to`, created or replaced as 0600 (a plain copy would take the
// source's mode).
[[nodiscard]] Result<void> copy_private_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qm
