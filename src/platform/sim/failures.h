#pragma once
// Scripted failures of a simulated area: any call can be made to fail with a status code.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace qm::platform::sim {

template <typename Call>
class FailureSwitches {
public:
    // Every later call fails with the code until cleared.
    void set(Call call, std::uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_[call] = code;
    }
    void clear(Call call) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_.erase(call);
    }
    [[nodiscard]] std::optional<std::uint32_t> code(Call call) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = failing_.find(call);
        if (it == failing_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<Call, std::uint32_t> failing_;
};

}  // namespace qm::platform::sim
