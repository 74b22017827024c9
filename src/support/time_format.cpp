/*
 * Formats wall-clock times as local strftime text or as RFC 3339 UTC text, and parses RFC 3339
 * back into times. Formatting splits a time into a calendar date and a time of day with the date
 * library, then writes the fraction with the fewest digits that show it exactly. Parsing goes
 * through read_rfc3339, a reader built from small helpers that share a cursor: each helper moves
 * it past what it reads and returns false when the text does not match. The reader returns whole
 * Unix seconds plus a nanosecond fraction; the two public parsers differ only in the range they
 * accept and whether they keep the fraction.
 */
#include "support/time_format.h"

#include <cctype>
#include <ctime>
#include <optional>

#include <date/date.h>

namespace qm {

std::string format_local_time(WallTime t, const char* format) {
    std::time_t seconds = static_cast<std::time_t>(to_unix_seconds(t));
    std::tm local{};
    // localtime_r fills the caller's struct, so concurrent calls share no static result.
    localtime_r(&seconds, &local);
    char buffer[128];
    // strftime returns 0 when the text does not fit the 128-byte buffer, and the result is then an
    // empty string.
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string format_local_now(const char* format) { return format_local_time(clock().wall_now(), format); }

namespace {

std::string fraction_text(std::int64_t nanos) {
    if (nanos == 0) return {};
    // For example, 123,000 nanoseconds is not a whole number of milliseconds but is a whole number
    // of microseconds, so it is written as ".000123".
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string format_utc(WallTime t, std::string_view zone) {
    using namespace std::chrono;
    auto ns = time_point_cast<nanoseconds>(t);
    // floor rounds toward the past, so times before 1970 still land on the right day: 1 ns before
    // the epoch is 1969-12-31 23:59:59.999999999.
    auto day = date::floor<date::days>(ns);
    date::year_month_day ymd{day};
    date::hh_mm_ss<nanoseconds> tod{ns - day};
    // This is the part of the time of day below whole seconds, between 0 and 999,999,999.
    std::int64_t nanos = (tod.to_duration() - floor<seconds>(tod.to_duration())).count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                       fraction_text(nanos), zone);
}

bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    // On failure pos is left as it was, but out may hold a partial value.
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

namespace {

struct Rfc3339Parts {
    std::int64_t seconds = 0;  // whole Unix seconds
    std::int64_t nanos = 0;    // the fraction, 0 to 999,999,999
};

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year. For 1970-01-01: y
    // becomes 1969, era 4, yoe 369, doy 306, doe 135,080, and 4 × 146,097 + 135,080 − 719,468 = 0.
    y -= m <= 2;
    // This makes the division floor toward negative infinity for years before 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool valid_date(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Four digits allow years 0 to 9999, and year 0 is refused here.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    return day <= kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

bool read_fraction(std::string_view text, std::size_t& pos, std::int64_t& nanos) {
    nanos = 0;
    // A missing fraction is accepted with nanos 0; a "." with no digits after it fails.
    if (pos >= text.size() || text[pos] != '.') return true;
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // Digits beyond the ninth are read past and dropped, so the fraction is truncated rather
        // than rounded.
        if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
    }
    // Short fractions are scaled up to nanoseconds: ".5" reads 5, is multiplied by 10 eight times
    // and becomes 500,000,000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    return digits > 0;
}

bool read_offset(std::string_view text, std::size_t& pos, int& offset_minutes) {
    offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
        return true;
    }
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    // Both offset fields must be two digits; "-00:00" yields offset 0, the same as "Z".
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om) || oh > 23 ||
        om > 59)
        return false;
    offset_minutes = sign * (oh * 60 + om);
    return true;
}

std::optional<Rfc3339Parts> read_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, day))
        return std::nullopt;
    // Besides "T" and "t", a blank is allowed between the date and the time.
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, second))
        return std::nullopt;
    Rfc3339Parts parts;
    int offset_minutes = 0;
    // pos must reach the end, so any trailing text makes the whole reading fail.
    if (!read_fraction(text, pos, parts.nanos) || !read_offset(text, pos, offset_minutes) || pos != text.size())
        return std::nullopt;
    // Second 60 is accepted and counted as a full 60 seconds, so "1999-12-31T23:59:60Z" reads the
    // same as 2000-01-01T00:00:00Z.
    if (!valid_date(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted to reach UTC: "1970-01-01T01:00:00+01:00" gives 3,600 − 3,600 = 0.
    parts.seconds = days * 86'400 + hour * 3'600 + minute * 60 + second - offset_minutes * 60;
    return parts;
}

}  // namespace

Result<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
    auto parts = read_rfc3339(text);
    if (!parts) return Error("invalid RFC 3339 date-time");
    return parts->seconds;
}

Result<WallTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    auto parts = read_rfc3339(text);
    if (!parts) return Error("invalid RFC 3339 date-time");
    // The wall clock counts in nanoseconds: beyond about 292 years from 1970 it cannot hold the time.
    constexpr std::int64_t kLimit = duration_cast<seconds>(WallTime::duration::max()).count() - 1;
    if (parts->seconds > kLimit || parts->seconds < -kLimit) return Error("RFC 3339 date-time out of range");
    return WallTime(duration_cast<WallTime::duration>(seconds(parts->seconds) + nanoseconds(parts->nanos)));
}

}  // namespace qm
