#include "logging.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <pcre2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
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

// The byte length of the first n characters of a text.
std::size_t chars_prefix(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return pos;
}

std::string first_chars(std::string_view text, std::size_t n) { return std::string(text.substr(0, chars_prefix(text, n))); }

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
}

std::string labelled_uid(const Groups& g) { return cat({g[1], g[2], "..."}); }
std::string bare_word(const Groups& g) { return cat({g[1], "..."}); }
std::string labelled_token(const Groups& g) { return cat({g[1], first_chars(g[2], 8), "..."}); }
std::string json_token(const Groups& g) { return cat({g[1], first_chars(g[2], 8), "...\""}); }
std::string api_key(const Groups& g) { return cat({g[1], "***"}); }

// Applied in this order, each to the result of the one before, after the token and address scans.
std::array<MaskRule, 6> make_rules() {
    return {{
        {R"((?i)(uid[\x22\s:=]+)([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,}))", labelled_uid},
        {R"(\b([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,})\b)", bare_word},
        {R"((?i)(token[\x22\s:=]+)([a-zA-Z0-9_-]{12,}))", labelled_token},
        {R"((?i)(\x22refreshToken\x22\s*:\s*\x22)([^\x22]{12,})\x22)", json_token},
        {R"((?i)(\x22idToken\x22\s*:\s*\x22)([^\x22]{12,})\x22)", json_token},
        {R"((?i)(api[_-]?key[\x22\s:=]+)([a-zA-Z0-9_-]{20,}))", api_key},
    }};
}

// Compiled once; a pattern that does not compile is a broken invariant.
const std::array<MaskRule, 6>& rules() {
    static const auto* compiled = [] {
        auto* list = new std::array<MaskRule, 6>(make_rules());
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

// The two rules below are scans by hand: as patterns they backtrack quadratically over long runs
// of their own characters ("a.a.a…", "eyJaeyJa…"). Each failed start skips the run it read, so
// every character is looked at a bounded number of times.

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
bool is_base64url(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_local_part(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool is_domain(char c) { return is_alnum(c) || c == '.' || c == '-'; }

template <typename Pred>
std::size_t run_end(std::string_view text, std::size_t from, Pred pred) {
    while (from < text.size() && pred(text[from])) ++from;
    return from;
}

// Where a three-segment base64url token that starts at `at` ends, or npos; `resume` is where the
// next start may lie when it does not match (any start inside its first segment fails alike).
std::size_t jwt_end(std::string_view text, std::size_t at, std::size_t& resume) {
    std::size_t first = run_end(text, at + 3, is_base64url);
    resume = first;
    if (first == at + 3 || first >= text.size() || text[first] != '.') return std::string_view::npos;
    std::size_t second = run_end(text, first + 1, is_base64url);
    if (second == first + 1 || second >= text.size() || text[second] != '.') return std::string_view::npos;
    return run_end(text, second + 1, is_base64url);
}

// A JWT keeps its first 8 characters, wherever it stands (glued to a word, after "%3D").
std::string mask_jwts(std::string_view text) {
    std::string out;
    std::size_t copied = 0, from = 0;
    for (std::size_t at; (at = text.find("eyJ", from)) != std::string_view::npos;) {
        std::size_t resume = 0;
        std::size_t end = jwt_end(text, at, resume);
        if (end == std::string_view::npos) {
            from = std::max(resume, at + 1);
            continue;
        }
        out.append(text.substr(copied, at - copied)).append(text.substr(at, 8)).append("...");
        copied = from = end;
    }
    return out.append(text.substr(copied));
}

// The end of the longest domain "x.yy" that starts at `at`: up to the last dot that has a
// character before it and two letters after it, then every letter that follows; npos if none.
std::size_t domain_end(std::string_view text, std::size_t at) {
    std::size_t end = run_end(text, at, is_domain);
    std::size_t last_dot = std::string_view::npos;
    for (std::size_t i = at + 1; i + 2 < end; ++i) {
        if (text[i] == '.' && is_letter(text[i + 1]) && is_letter(text[i + 2])) last_dot = i;
    }
    if (last_dot == std::string_view::npos) return last_dot;
    return run_end(text, last_dot + 1, is_letter);
}

// An e-mail address keeps the first one or two characters of its local part and its domain.
std::string mask_emails(std::string_view text) {
    std::string out;
    std::size_t copied = 0, from = 0;
    while (from < text.size()) {
        std::size_t start = run_end(text, from, [](char c) { return !is_local_part(c); });
        std::size_t at = run_end(text, start, is_local_part);
        if (at == start || at >= text.size() || text[at] != '@') {
            from = std::max(at, start + 1);
            continue;
        }
        std::size_t end = domain_end(text, at + 1);
        if (end == std::string_view::npos) {
            from = at + 1;
            continue;
        }
        out.append(text.substr(copied, start - copied)).append(text.substr(start, std::min<std::size_t>(2, at - start)));
        out.append("***@").append(text.substr(at + 1, end - at - 1));
        copied = from = end;
    }
    return out.append(text.substr(copied));
}

// Longer lines are cut, which also bounds the cost of masking them.
constexpr std::size_t kMaxLineChars = 4096;

bool is_token_char(char c) { return is_local_part(c) || c == '@'; }

// A cut inside a token or an address moves back to its start, so no half of one escapes masking.
std::string capped(std::string_view message) {
    std::size_t cut = chars_prefix(message, kMaxLineChars);
    if (cut == message.size()) return std::string(message);
    if (is_token_char(message[cut])) {
        while (cut > 0 && is_token_char(message[cut - 1])) --cut;
    }
    return std::string(message.substr(0, cut)) + "\u2026";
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
    std::string text = mask_jwts(message);
    if (text.find("***@") == std::string::npos) text = mask_emails(text);
    for (const auto& rule : rules()) text = replace_all(rule, text);
    return text;
}

std::optional<std::filesystem::path> debug_log_path() {
    auto roaming = platform::shell().roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / "Orvex" / "Quillmate" / "config" / "debug.log";
}

void write_log_line(std::string_view message) {
    if (!debug_logging()) return;
    std::string masked = mask_sensitive(capped(message));
    std::lock_guard<std::mutex> lock(log_mutex());
    append_line_locked(elapsed_prefix(), masked);
}

void write_diagnostic_line(std::string_view message) {
    if (!debug_logging()) return;
    std::string masked = mask_sensitive(capped(message));
    std::lock_guard<std::mutex> lock(log_mutex());
    std::string prefix = elapsed_prefix();
    fmt::print(stderr, "{} {}\n", prefix, masked);
    append_line_locked(prefix, masked);
}

}  // namespace qm
