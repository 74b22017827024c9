#include "support/time_format.h"

#include <cctype>
#include <ctime>

#include <date/date.h>

namespace qm {

std::string format_local_time(WallTime t, const char* format) {
    std::time_t seconds = static_cast<std::time_t>(to_unix_seconds(t));
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[128];
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string format_local_now(const char* format) { return format_local_time(clock().wall_now(), format); }

namespace {

std::string fraction_text(std::int64_t nanos) {
    if (nanos == 0) return {};
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string format_utc(WallTime t, std::string_view zone) {
    using namespace std::chrono;
    auto ns = time_point_cast<nanoseconds>(t);
    auto day = date::floor<date::days>(ns);
    date::year_month_day ymd{day};
    date::hh_mm_ss<nanoseconds> tod{ns - day};
    std::int64_t nanos = (tod.to_duration() - floor<seconds>(tod.to_duration())).count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                       fraction_text(nanos), zone);
}

bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string format_rfc3339_utc(WallTime t) { return format_utc(t, "+00:00"); }
std::string format_rfc3339_utc_z(WallTime t) { return format_utc(t, "Z"); }

Result<WallTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    Error invalid("invalid RFC 3339 date-time");
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, day))
        return invalid;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return invalid;
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, second))
        return invalid;
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return invalid;
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om) || oh > 23 ||
            om > 59)
            return invalid;
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return invalid;
    }
    if (pos != text.size()) return invalid;
    date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                             date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return invalid;
    auto t = date::sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + nanoseconds(nanos) -
             minutes(offset_minutes);
    return WallTime(duration_cast<WallTime::duration>(t.time_since_epoch()));
}

}  // namespace qm
