/*
 * Reads an optional .env file into the process environment at start-up. find_env_file walks from
 * the working directory up to the root and returns the first regular file named .env.
 * read_env_file reads it only when the current user owns it and neither group nor others can write
 * it. EnvParser then hands out KEY=VALUE pairs one at a time. Each pair is set only when the
 * variable is not already in the environment. Any failure along the way ends the load silently,
 * and pairs read before a bad line stay applied.
 */
#include "env_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"

namespace qm {

namespace {

struct EnvPair {
    std::string key;
    std::string value;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Keys may hold digits and dots after the first character, so "A.B1" is a key but "1A" is not.
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// KEY=VALUE lines as the usual .env files write them: blank and comment lines, an optional
// "export", unquoted values (a blank before "#" starts a comment), 'literal' and "escaped" values
// (both may span lines). next() gives the pairs in order and stops at the end or a bad line.
class EnvParser {
public:
    // The parser keeps only a view, so the text must outlive it; load_env_file keeps the string
    // alive for the whole loop. A leading three-byte marker is skipped so the first key is read
    // from after it.
    explicit EnvParser(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    }

    std::optional<EnvPair> next() {
        // Leading blanks are skipped first, so an indented "# note" is still a comment and an
        // indented key is still read.
        while (skip_blanks(), !at_end()) {
            if (peek() == '#') skip_line();
            if (end_of_line()) continue;
            return pair();
        }
        return std::nullopt;
    }

private:
    std::optional<EnvPair> pair() {
        // "export" is dropped only when a blank follows it. For example, "exportFOO=1" keeps the
        // key "exportFOO". The bounds check keeps the lookahead inside the text.
        if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && is_blank(text_[pos_ + 6])) {
            pos_ += 6;
            skip_blanks();
        }
        EnvPair out;
        if (at_end() || !is_key_start(peek())) return fail();
        while (!at_end() && is_key_char(peek())) out.key += text_[pos_++];
        skip_blanks();
        if (at_end() || peek() != '=') return fail();
        ++pos_;
        skip_blanks();
        std::optional<std::string> value;
        // The first character after "=" and any blanks picks the value form: a quote, or anything
        // else read unquoted.
        if (!at_end() && peek() == '\'') value = single_quoted();
        else if (!at_end() && peek() == '"') value = double_quoted();
        else value = unquoted();
        if (!value) return fail();
        // After the value, only blanks and a comment may follow on the line. For example, K='a'b
        // fails and stops the parse.
        skip_blanks();
        if (!at_end() && peek() == '#') skip_line();
        if (!end_of_line()) return fail();
        out.value = std::move(*value);
        return out;
    }

    std::string unquoted() {
        std::string value;
        while (!at_end() && peek() != '\n' && peek() != '\r') {
            // "#" starts a comment only at the start of the value or after a blank. K=a#b gives
            // "a#b", K=a #b gives "a", and K=#b gives "".
            if (peek() == '#' && (value.empty() || is_blank(value.back()))) break;
            value += text_[pos_++];
        }
        while (!value.empty() && is_blank(value.back())) value.pop_back();
        return value;
    }

    std::optional<std::string> single_quoted() {
        // No escapes apply here: the first closing quote ends the value, and line breaks inside it
        // are kept. A missing closing quote fails the pair.
        std::size_t close = text_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string value(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        return value;
    }

    std::optional<std::string> double_quoted() {
        std::string value;
        for (++pos_; !at_end(); ++pos_) {
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return value;
            }
            // A backslash that is the last character is kept as it is; the loop then ends without
            // a closing quote and the value fails.
            if (c != '\\' || pos_ + 1 == text_.size()) {
                value += c;
                continue;
            }
            value += unescape(text_[++pos_]);
        }
        return std::nullopt;
    }

    static std::string unescape(char c) {
        switch (c) {
            case 'n': return "\n";
            case 'r': return "\r";
            case 't': return "\t";
            case '\\':
            case '"':
            case '\'':
            case '$': return std::string(1, c);
            // Unknown escapes keep their backslash, so \x stays as the two characters backslash
            // and x.
            default: return std::string{'\\', c};
        }
    }

    // Consumes a line end; true at a line end or the end of the text.
    bool end_of_line() {
        if (at_end()) return true;
        // For CRLF, the \r is stepped over so that the \n below is consumed. A lone \r is not a
        // line end.
        if (peek() == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        if (peek() != '\n') return false;
        ++pos_;
        return true;
    }

    std::optional<EnvPair> fail() {
        // Moving the cursor to the end makes every later next() return none, so parsing stops at
        // the first bad line.
        pos_ = text_.size();
        return std::nullopt;
    }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }
    void skip_line() {
        while (!at_end() && peek() != '\n') ++pos_;
    }
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    // Callers check at_end() before peek(); there is no bound check here.
    [[nodiscard]] char peek() const { return text_[pos_]; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<std::filesystem::path> find_env_file() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    for (;;) {
        std::filesystem::path candidate = dir / ".env";
        struct stat st {};
        // stat follows links, and S_ISREG skips a directory named .env so the search keeps going
        // upward.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        // At the root, has_relative_path() is false, so the root is the last directory checked.
        if (!dir.has_relative_path()) return std::nullopt;
        dir = dir.parent_path();
    }
}

// The file's text, when this user owns it and nobody else can change it.
std::optional<std::string> read_env_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO. The type and owner checks use fstat on
    // this same descriptor, so they describe the file that is actually read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The owner is compared with the real user id.
        if (st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            fmt::print(stderr, "Warning: Skipping {}: not owned by the current user or writable by group or others\n",
                       path.string());
        } else {
            text.emplace();
            char buffer[4096];
            ssize_t n;
            // A read interrupted by a signal (EINTR) is retried. The loop ends at end of file (0)
            // or on another error.
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0) text->append(buffer, static_cast<std::size_t>(n));
            // Any read error drops the whole text, so nothing is applied.
            if (n < 0) text.reset();
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

void load_env_file() {
    auto path = find_env_file();
    if (!path) return;
    auto text = read_env_file(*path);
    if (!text) return;
    auto& process = platform::process();
    EnvParser parser(*text);
    // get_env is checked before each set, so values already in the environment win over the file.
    while (auto pair = parser.next())
        if (!process.get_env(pair->key)) process.set_env(pair->key, pair->value);
}

}  // namespace qm
