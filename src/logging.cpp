#include "logging.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <pcre2.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "support/clock.h"
#include "support/time_format.h"

namespace qm {

namespace {

using Groups = std::vector<std::string_view>;  // group 0 is the whole match
using Replacer = std::string (*)(const Groups&);

struct MaskRule {
    const char* pattern;
    Replacer replace;
    pcre2_code* code = nullptr;
};

// The first n characters (not bytes) of a text.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return std::string(text.substr(0, pos));
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
}

std::string keep_8(const Groups& g) { return first_chars(g[0], 8) + "..."; }
std::string email(const Groups& g) { return cat({g[1], "***@", g[2]}); }
std::string labelled_uid(const Groups& g) { return cat({g[1], g[2], "..."}); }
std::string bare_word(const Groups& g) { return cat({g[1], "..."}); }
std::string labelled_token(const Groups& g) { return cat({g[1], first_chars(g[2], 8), "..."}); }
std::string json_token(const Groups& g) { return cat({g[1], first_chars(g[2], 8), "...\""}); }
std::string api_key(const Groups& g) { return cat({g[1], "***"}); }

constexpr std::size_t kEmailRule = 1;

// Applied in this order, each to the result of the one before.
std::array<MaskRule, 8> make_rules() {
    return {{
        {R"((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)", keep_8},
        {R"(([a-zA-Z0-9._%+-]{1,2})[a-zA-Z0-9._%+-]*@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,}))", email},
        {R"((?i)(uid[\x22\s:=]+)([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,}))", labelled_uid},
        {R"(\b([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,})\b)", bare_word},
        {R"((?i)(token[\x22\s:=]+)([a-zA-Z0-9_-]{12,}))", labelled_token},
        {R"((?i)(\x22refreshToken\x22\s*:\s*\x22)([^\x22]{12,})\x22)", json_token},
        {R"((?i)(\x22idToken\x22\s*:\s*\x22)([^\x22]{12,})\x22)", json_token},
        {R"((?i)(api[_-]?key[\x22\s:=]+)([a-zA-Z0-9_-]{20,}))", api_key},
    }};
}

// Compiled once; a pattern that does not compile is a broken invariant.
const std::array<MaskRule, 8>& rules() {
    static const auto* compiled = [] {
        auto* list = new std::array<MaskRule, 8>(make_rules());
        for (auto& rule : *list) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            rule.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.pattern), PCRE2_ZERO_TERMINATED,
                                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
            if (!rule.code) {
                fmt::print(stderr, "Invalid masking pattern {} at {}\n", rule.pattern, offset);
                std::_Exit(1);
            }
        }
        return list;
    }();
    return *compiled;
}

Groups groups_of(std::string_view text, const PCRE2_SIZE* ovector, int count) {
    Groups groups;
    for (int i = 0; i < count; ++i) {
        PCRE2_SIZE start = ovector[2 * i];
        if (start == PCRE2_UNSET) groups.emplace_back();
        else groups.push_back(text.substr(start, ovector[2 * i + 1] - start));
    }
    return groups;
}

// Every leftmost, non-overlapping match replaced, scanning left to right.
std::string replace_all(const MaskRule& rule, std::string_view text) {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(rule.code, nullptr);
    std::string out;
    std::size_t copied = 0;
    std::size_t offset = 0;
    while (offset <= text.size()) {
        int rc = pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0, data,
                             nullptr);
        if (rc <= 0) break;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        if (ovector[1] <= ovector[0]) break;  // no rule matches empty text
        out.append(text.substr(copied, ovector[0] - copied));
        out += rule.replace(groups_of(text, ovector, rc));
        copied = offset = ovector[1];
    }
    pcre2_match_data_free(data);
    out.append(text.substr(copied));
    return out;
}

MonoTime start_instant() {
    static const MonoTime start = clock().mono_now();
    return start;
}

// Serialises writers so that standard error and the file keep one order and no line is split.
std::mutex& log_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::string local_timestamp() {
    WallTime now = clock().wall_now();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    if (millis < 0) millis += 1000;
    return fmt::format("{}.{:03}", format_local_time(now, "%Y-%m-%d %H:%M:%S"), millis);
}

// Appends one line; every failure leaves it unwritten, silently. The caller holds log_mutex.
void append_line_locked(std::string_view prefix, std::string_view masked) {
    std::string line = fmt::format("[{}] {} {}\n", local_timestamp(), prefix, masked);
    auto path = debug_log_path();
    if (!path) return;
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

void enable_debug_logging() { detail::debug_logging_flag.store(true); }

void mark_process_start() { (void)start_instant(); }

double process_start() { return std::chrono::duration<double>(clock().mono_now() - start_instant()).count(); }

std::string elapsed_prefix() { return fmt::format("[+{:.3f}s]", process_start()); }

std::string mask_sensitive(std::string_view message) {
    std::string text(message);
    const auto& list = rules();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == kEmailRule && text.find("***@") != std::string::npos) continue;
        text = replace_all(list[i], text);
    }
    return text;
}

std::optional<std::filesystem::path> debug_log_path() {
    auto roaming = platform::shell().roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / "Orvex" / "Quillmate" / "config" / "debug.log";
}

void write_log_line(std::string_view message) {
    if (!debug_logging()) return;
    std::string masked = mask_sensitive(message);
    std::lock_guard<std::mutex> lock(log_mutex());
    append_line_locked(elapsed_prefix(), masked);
}

void write_diagnostic_line(std::string_view message) {
    if (!debug_logging()) return;
    std::string masked = mask_sensitive(message);
    std::lock_guard<std::mutex> lock(log_mutex());
    std::string prefix = elapsed_prefix();
    fmt::print(stderr, "{} {}\n", prefix, masked);
    append_line_locked(prefix, masked);
}

}  // namespace qm
