/*
 * Exercises the support library piece by piece: error chains in Result, lock poisoning in Guarded,
 * the many-producer Channel and the one-shot reply pair, hex coding, the JSON parsers'
 * duplicate-key, depth and error-text rules, RFC 3339 formatting and parsing with its year and
 * clock range, and UTF conversion and validation. Each test builds its own inputs inline, so they
 * share no state and need no order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "support/channel.h"
#include "support/guarded.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/nested_json.h"
#include "support/result.h"
#include "support/time_format.h"
#include "support/utf.h"

namespace qm {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// context wraps the error in a new outermost message. message() gives only that outermost text,
// while full() joins every level, outermost first, with ": ". On a successful Result, context
// leaves the value alone, so its text never appears anywhere.
TEST(Result, ErrorChainKeepsOutermostFirst) {
    Result<int> r = Error("no such table: mappings");
    r = std::move(r).context("Failed to prepare query");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to prepare query");
    EXPECT_EQ(r.error().full(), "Failed to prepare query: no such table: mappings");
    Result<int> good = 3;
    EXPECT_EQ(*std::move(good).context("unused"), 3);
}

// The guard is destroyed while the exception unwinds, and that marks the Guarded as poisoned. A
// later lock() then returns an error carrying kPoisonedLockText instead of the value, even though
// the write of 6 had finished.
TEST(Guarded, HolderLeavingByExceptionPoisonsTheLock) {
    Guarded<int> value(5);
    try {
        auto guard = value.lock();
        ASSERT_TRUE(guard.ok());
        **guard = 6;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    auto again = value.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), kPoisonedLockText);
}

// Leaving the block normally drops the guard without poisoning, so the next lock() succeeds.
TEST(Guarded, NormalReleaseDoesNotPoison) {
    Guarded<int> value(1);
    { auto g = value.lock(); ASSERT_TRUE(g.ok()); }
    EXPECT_TRUE(value.lock().ok());
}

TEST(Channel, ManyProducersOneConsumer) {
    Channel<int> ch;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&ch, p] { for (int i = 0; i < 100; ++i) ch.send(p * 1000 + i); });
    // Every producer is joined before draining, so all 4 × 100 = 400 sends have finished. That
    // lets try_recv stop at the first empty poll without missing any value.
    for (auto& t : producers) t.join();
    int count = 0;
    while (ch.try_recv()) ++count;
    EXPECT_EQ(count, 400);
    // After close, send is refused, and recv on the empty channel returns at once with no value
    // instead of blocking.
    ch.close();
    EXPECT_FALSE(ch.send(1));
    EXPECT_FALSE(ch.recv().has_value());
}

// make_one_shot returns a sender and a receiver for a single value. The first reply comes from
// another thread well inside the five-second wait. The second wait of one millisecond times out
// with nothing, yet the sender can still deliver once afterwards, and only that first send is
// accepted.
TEST(OneShot, ReplyBeforeDeadlineAndTimeout) {
    auto [tx, rx] = make_one_shot<int>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send(42); });
    EXPECT_EQ(rx.wait_for(std::chrono::seconds(5)), 42);
    t.join();
    auto [tx2, rx2] = make_one_shot<int>();
    EXPECT_FALSE(rx2.wait_for(std::chrono::milliseconds(1)).has_value());
    EXPECT_TRUE(tx2.send(1));
    EXPECT_FALSE(tx2.send(2));
}

// from_hex accepts either letter case and gives back the same bytes. An odd number of digits
// (three in abc) or a non-hex character makes it fail.
TEST(Hex, RoundTripAndRefusals) {
    Bytes b{0x00, 0xab, 0xff};
    EXPECT_EQ(to_hex(b), "00abff");
    EXPECT_EQ(*from_hex("00ABfF"), b);
    EXPECT_FALSE(from_hex("abc").ok());
    EXPECT_FALSE(from_hex("zz").ok());
}

// Duplicate keys are checked per object: the repeated c inside the nested object fails, and the
// error names the key. A cut-off document fails as well.
TEST(Json, StrictParseRefusesRepeatedKeys) {
    auto r = parse_json_strict(R"({"a":1,"b":{"c":1,"c":2}})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "duplicate field `c`");
    // The same key in sibling objects is fine.
    EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])").ok());
    EXPECT_FALSE(parse_json_strict("{").ok());
}

TEST(Json, EveryParseRefusesNestingDeeperThan64) {
    // The same inputs go through all three parsers, so the 64-level limit is held by each of them;
    // SCOPED_TRACE records which parser index failed.
    const std::vector<std::function<bool(std::string_view)>> parsers = {
        [](std::string_view t) { return parse_json(t).ok(); },
        [](std::string_view t) { return parse_json_strict(t).ok(); },
        [](std::string_view t) { return parse_ordered_json_strict(t).ok(); },
    };
    for (std::size_t i = 0; i < parsers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(parsers[i](testing::nested_json("[", "]", 64)));
        EXPECT_TRUE(parsers[i](testing::nested_json(R"({"a":)", "}", 64)));
        // Each repetition of [{"a": opens two levels, so 32 repetitions reach exactly 64 and pass,
        // while 33 reach 66 and fail. The one-level openers pass at 64 and fail at 65.
        EXPECT_TRUE(parsers[i](testing::nested_json(R"([{"a":)", "}]", 32)));
        EXPECT_FALSE(parsers[i](testing::nested_json("[", "]", 65)));
        EXPECT_FALSE(parsers[i](testing::nested_json(R"([{"a":)", "}]", 33)));
        // Far deeper, and never closed: refused without walking it.
        EXPECT_FALSE(parsers[i](std::string(200'000, '[')));
        // 25,000 unclosed object openers each leave a key pending, 25,000 levels deep; this input
        // must be refused too.
        std::string keys;
        for (int k = 0; k < 25'000; ++k) keys += R"({"a":)";
        EXPECT_FALSE(parsers[i](keys));
    }
    // The depth error has fixed text that names the limit.
    EXPECT_EQ(parse_json(testing::nested_json("[", "]", 65)).error().message(), "JSON nested deeper than 64 levels");
}

// Each input puts a marker word, or the overflowing number, right where the parser complains. The
// error from both parsers must name the kind of fault and a position, as a line and column or as a
// byte offset, but must never echo the marker or the number, so the error text carries no part of
// the parsed document.
TEST(Json, ErrorTextsKeepPositionAndKindButNoInput) {
    struct Case {
        const char* text;
        const char* kind;
    };
    const Case cases[] = {
        {R"({"replacement": hunter2})", "invalid literal"},
        {"{\"replacement\": \"hunter2\x01\"}", "control character"},
        {R"({"replacement": "hunter2)", "missing closing quote"},
        {R"({"replacement": "hunter2" "x"})", "unexpected string literal"},
        {R"(["hunter2", 1e999])", "number overflow"},
        {R"({"hunter2")", "unexpected end of input"},
        {"hunter2", "invalid literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& r : {parse_json(c.text), parse_json_strict(c.text)}) {
            ASSERT_FALSE(r.ok());
            const std::string text = r.error().full();
            EXPECT_THAT(text, HasSubstr(c.kind));
            EXPECT_THAT(text, ContainsRegex("(line 1, column [0-9]+|byte [0-9]+)"));
            EXPECT_THAT(text, Not(HasSubstr("hunter")));
            EXPECT_THAT(text, Not(HasSubstr("1e999")));
        }
    }
}

// format_rfc3339_utc writes no fraction for whole seconds and otherwise grows the fraction in
// groups of three digits as far as needed: 500 ms gives .500, 1 µs gives .000001, and 7 ns gives
// .000000007. The offset is always written as +00:00.
TEST(TimeFormat, Rfc3339FractionsAndOffsets) {
    using namespace std::chrono;
    WallTime t = from_unix_seconds(1740823200);  // 2025-03-01T10:00:00Z
    EXPECT_EQ(format_rfc3339_utc(t), "2025-03-01T10:00:00+00:00");
    EXPECT_EQ(format_rfc3339_utc(t + milliseconds(500)), "2025-03-01T10:00:00.500+00:00");
    EXPECT_EQ(format_rfc3339_utc(t + microseconds(1)), "2025-03-01T10:00:00.000001+00:00");
    EXPECT_EQ(format_rfc3339_utc(t + nanoseconds(7)), "2025-03-01T10:00:00.000000007+00:00");
    // Every spelling names the same instant. A lower-case t or z, or a space in place of T, is
    // accepted, and the offset is taken off to reach UTC, so 12:00+02:00 and 09:30-00:30 both give
    // 10:00Z.
    for (const char* text : {"2025-03-01T10:00:00Z", "2025-03-01T10:00:00.987654Z", "2025-03-01 10:00:00z",
                             "2025-03-01T12:00:00+02:00", "2025-03-01t09:30:00-00:30"}) {
        auto parsed = parse_rfc3339(text);
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(to_unix_seconds(*parsed), 1740823200) << text;
    }
    // Refused: a missing offset, a different layout, and a day that February does not have.
    for (const char* text : {"2025-03-01T10:00:00", "01/03/2025 10:00", "2025-02-30T10:00:00Z"})
        EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
}

TEST(TimeFormat, Rfc3339YearsOneToNineThousandNineHundredNinetyNine) {
    // parse_rfc3339_seconds returns plain Unix seconds and covers years 1 to 9999. The last case
    // takes off an offset of −23:59, which adds 23 × 3600 + 59 × 60 = 86,340 s, so 253,402,300,799
    // + 86,340 = 253,402,387,139.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"9999-12-31T23:59:59Z", 253'402'300'799},
        {"0001-01-01T00:00:00Z", -62'135'596'800},
        {"0002-03-01T00:00:00Z", -62'098'963'200},
        {"1600-03-01T00:00:00Z", -11'670'912'000},
        {"2000-02-29T12:00:00Z", 951'825'600},
        {"1969-12-31T23:59:59.5Z", -1},  // whole seconds as written, the fraction dropped
        {"9999-12-31T23:59:59-23:59", 253'402'387'139},
    };
    // For the fractional case the true instant is −0.5 s. Keeping the written 59 seconds gives −1,
    // whereas truncating the exact value toward zero would have given 0.
    for (const auto& [text, seconds] : cases) {
        auto parsed = parse_rfc3339_seconds(text);
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(*parsed, seconds) << text;
    }
    // Year 0 lies outside the range. 1900 is not a leap year because it is divisible by 100 but
    // not by 400.
    for (const char* text : {"0000-12-31T23:59:59Z", "1900-02-29T00:00:00Z"})
        EXPECT_FALSE(parse_rfc3339_seconds(text).ok()) << text;
    // A time the wall clock's type cannot hold is refused, never wrapped around.
    for (const char* text : {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "2262-04-12T00:00:00Z",
                             "1677-09-21T00:00:00Z"})
        EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
    // The refused and accepted boundary dates sit on either side of about ±9.22 × 10^9 seconds
    // from 1970, which matches the span of a signed 64-bit nanosecond count. 2262-04-11, at
    // 9,223,286,400 s, is still inside that span.
    EXPECT_EQ(to_unix_seconds(*parse_rfc3339("2262-04-11T00:00:00Z")), 9'223'286'400);
}

TEST(Utf, Utf16RoundTripAndUnpairedSurrogate) {
    std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(*utf16_to_utf8(utf8_to_utf16(text)), text);
    // A lone 0xD800 has no partner code unit, so converting it to UTF-8 must fail rather than
    // produce bytes.
    EXPECT_FALSE(utf16_to_utf8(std::u16string(1, char16_t(0xD800))).ok());
    EXPECT_FALSE(is_valid_utf8("\xff"));
    // The text is 7 bytes long but holds 3 code points, which is the length utf8_to_utf32 must
    // return.
    EXPECT_EQ(utf8_to_utf32(text).size(), 3u);
}

// A bad or cut-off sequence is found wherever it stands in a long ASCII run.
TEST(Utf, ValidityAtEveryPositionOfALongText) {
    // Positions 0 to 19 try every sequence at the start of the run and at each later offset. The
    // valid three-byte sequence, placed at the same offsets, guards against false alarms.
    for (std::size_t at = 0; at < 20; ++at) {
        for (const char* bad : {"\xff", "\xC3", "\xED\xA0\x80"}) {
            std::string text(20, 'a');
            text.insert(at, bad);
            EXPECT_FALSE(is_valid_utf8(text)) << at;
        }
        std::string good(20, 'a');
        good.insert(at, "\xE2\x80\x94");
        EXPECT_TRUE(is_valid_utf8(good)) << at;
    }
}

}  // namespace
}  // namespace qm
