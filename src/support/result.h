#pragma once
// Errors are values: a chain of texts, outermost first.

#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace qm {

class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Puts a new outermost text around this error.
    [[nodiscard]] Error wrap(std::string outer) const& { return Error(std::move(outer), chain_.begin(), chain_.end()); }
    [[nodiscard]] Error wrap(std::string outer) && {
        return Error(std::move(outer), std::make_move_iterator(chain_.begin()), std::make_move_iterator(chain_.end()));
    }

    // The text a user sees.
    [[nodiscard]] const std::string& message() const { return chain_.front(); }
    // Every text, joined by ": ".
    [[nodiscard]] std::string full() const;
    [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

private:
    // A new chain built front to back (inserting at the front of a vector of strings draws a
    // false -Warray-bounds from GCC 12).
    template <typename It>
    Error(std::string outer, It first, It last) {
        chain_.reserve(static_cast<std::size_t>(std::distance(first, last)) + 1);
        chain_.push_back(std::move(outer));
        chain_.insert(chain_.end(), first, last);
    }

    std::vector<std::string> chain_;
};

inline std::string Error::full() const {
    std::string out;
    for (const auto& part : chain_) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

template <typename... Args>
[[nodiscard]] Error make_error(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : data_(std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const Error& error() const { return std::get<1>(data_); }

    // Wraps a failure in an outer text; a success passes through.
    Result<T> context(std::string outer) && {
        if (ok()) return std::move(*this);
        return std::get<1>(std::move(data_)).wrap(std::move(outer));
    }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

    Result<void> context(std::string outer) && {
        if (ok()) return {};
        return std::move(*error_).wrap(std::move(outer));
    }

private:
    std::optional<Error> error_;
};

[[nodiscard]] inline Result<void> ok_result() { return {}; }

}  // namespace qm
