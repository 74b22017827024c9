/*
 * Makes a unique directory under the system temporary path at construction and deletes it
 * recursively on destruction; copying is deleted so only one object removes it.
 */
#pragma once
// A fresh folder per test, removed at the end.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmate-test-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; failure throws with errno.
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // Removal errors are swallowed, so the destructor never throws.
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qm::testing
