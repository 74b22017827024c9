/*
 * Checks mask_sensitive against a table of rules and their edge cases, and then against very long
 * inputs. It then checks the debug log: with debug logging off, nothing is written and arguments
 * are never formatted. With it on, log_diagnostic writes one masked line to standard error and to
 * debug.log in the config folder, and write_log_line writes to the file only. The DebugLog fixture
 * pins the time zone, the manual wall clock and the process start so that stamps are exact. The
 * Costly formatter counts its calls in g_formatted, and each test that reads the counter resets it
 * first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logging.h"
#include "platform/platform.h"
#include "support/clock.h"
#include "support/app_data_fixture.h"

namespace {
// Counts how often it is formatted.
struct Costly {};
// Shared across tests and never reset by the fixture, so a test that checks it must set it to 0
// itself.
int g_formatted = 0;
}  // namespace

// Reuses the string_view formatter so a Costly prints as "costly", and each real formatting of one
// adds 1 to g_formatted.
template <>
struct fmt::formatter<Costly> : fmt::formatter<std::string_view> {
    // Runs only when fmt actually formats the argument, which is how a skipped log call is told
    // apart from a discarded one.
    auto format(const Costly&, fmt::format_context& ctx) const {
        ++g_formatted;
        return fmt::formatter<std::string_view>::format("costly", ctx);
    }
};

namespace qm {
namespace {

// Three dot-separated segments; the expectations below keep its first eight characters followed by
// "...".
constexpr const char* kJwt =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6IjFhMmIzYyIsInR5cCI6IkpXVCJ9"
    ".eyJ1c2VyX2lkIjoiYWJjMTIzIiwiZW1haWwiOiJhbGljZUBleGFtcGxlLmNvbSIsImV4cCI6MTcwMDAwMDAwMH0"
    ".Qm9ndXNTaWduYXR1cmVCeXRlc0Zvck1hc2tpbmdUZXN0c19fLS0";

// name only labels a failing case in the assertion message.
struct MaskCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Thresholds traced from the cases: a token of 12 characters is cut to 8 plus "..." but one of 11
// is kept; a bare word of 28 is cut but one of 27 is not; an API key of 20 becomes "***" but one
// of 19 stays. An address keeps up to two characters of its local part, so "a@" becomes "a***@"
// and "john.doe+x@" becomes "jo***@".
TEST(Masking, RulesAndTheirEdges) {
    const std::vector<MaskCase> cases = {
        {"plain text", "Sync finished: 3 uploaded, 0 failed", "Sync finished: 3 uploaded, 0 failed"},
        {"one-character local part", "user a@example.com", "user a***@example.com"},
        {"long local part", "john.doe+x@mail.example.co.uk", "jo***@mail.example.co.uk"},
        {"no dot in domain", "root@localhost", "root@localhost"},
        {"one-letter top level", "bob@example.c", "bob@example.c"},
        {"already masked keeps addresses", "jo***@x.com and alice@example.com token=abcdefghijklmnop",
         "jo***@x.com and alice@example.com token=abcdefgh..."},
        {"labelled uid", "UID: abcdefgh12345678901234567890", "UID: abcdefgh..."},
        {"uid as JSON member", "{\"uid\":\"abcdefgh12345678901234567890\"}", "{\"uid\":\"abcdefgh...\"}"},
        {"bare word of 28", "doc 0123456789abcdefghijklmnopqr end", "doc 01234567... end"},
        {"bare word of 27", "doc 0123456789abcdefghijklmnopq end", "doc 0123456789abcdefghijklmnopq end"},
        {"no word boundary after underscore", "x_0123456789abcdefghijklmnopqrst", "x_0123456789abcdefghijklmnopqrst"},
        {"no word boundary after a Unicode letter", "\xc3\xa9" "0123456789abcdefghijklmnopqrst",
         "\xc3\xa9" "0123456789abcdefghijklmnopqrst"},
        {"token of 12", "token=abcdefghijkl", "token=abcdefgh..."},
        {"token of 11", "token=abcdefghijk", "token=abcdefghijk"},
        {"token broken at position 11", "token: abcdefghij.klmnop", "token: abcdefghij.klmnop"},
        {"token with underscore and hyphen", "Token: abcd_efgh-ijkl", "Token: abcd_efg..."},
        {"refreshToken member", "{\"refreshToken\" : \"AMf-vBx.Q1w2e3r4t5\", \"next\": \"keep-this-value\"}",
         "{\"refreshToken\" : \"AMf-vBx....\", \"next\": \"keep-this-value\"}"},
        {"idToken member counts characters", "{\"idToken\":\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                             "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"}",
         "{\"idToken\":\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9...\"}"},
        {"short refreshToken", "{\"refreshToken\":\"short.value\"}", "{\"refreshToken\":\"short.value\"}"},
        {"api_key", "api_key=ABCDEFGHIJKLMNOPQRST", "api_key=***"},
        {"API-KEY any case", "API-KEY: \"abcdefghij_klmnopqrstu\"", "API-KEY: \"***\""},
        {"apikey too short", "apikey=ABCDEFGHIJKLMNOPQRS", "apikey=ABCDEFGHIJKLMNOPQRS"},
        {"JWT after Bearer", std::string("Authorization: Bearer ") + kJwt, "Authorization: Bearer eyJhbGci..."},
        {"JWT in a JSON body", std::string("{\"email\":\"alice@example.com\",\"idToken\":\"") + kJwt + "\"}",
         "{\"email\":\"al***@example.com\",\"idToken\":\"eyJhbGci...\"}"},
        {"invalid UTF-8 does not stop masking", "\xff token=abcdefghijklmnop", "\xff token=abcdefgh..."},
        {"JWT glued to a word", std::string("xx") + kJwt + " end", "xxeyJhbGci... end"},
        {"JWT after %3D", std::string("id_token%3D") + kJwt + "&state=1", "id_token%3DeyJhbGci...&state=1"},
        {"JWT after %20", std::string("Bearer%20") + kJwt, "Bearer%20eyJhbGci..."},
        {"JWT inside an eyJ run", std::string("eyJeyJx") + kJwt, "eyJeyJxe..."},
        {"two segments are no JWT", "eyJhbGciOi.eyJ1c2Vy", "eyJhbGciOi.eyJ1c2Vy"},
        {"empty signature", "eyJhbGciOi.eyJ1c2Vy. next", "eyJhbGci... next"},
        {"address behind a run of dots", "a.a.a.a.b@example.com", "a.***@example.com"},
        {"second @ starts the address", "x@y@mail.example.com", "x@y***@mail.example.com"},
        {"top level ends at a digit", "bob@mail.example.com1", "bo***@mail.example.com1"},
    };
    // Every case is checked, even after a failure, and the name shows which one broke.
    for (const auto& c : cases) EXPECT_EQ(mask_sensitive(c.input), c.expected) << c.name;
}

TEST(Masking, LongRunsOfRuleCharactersKeepTheirResult) {
    std::string dots;
    for (int i = 0; i < 80'000; ++i) dots += "a.";
    EXPECT_EQ(mask_sensitive(dots + "@example.com"), "a.***@example.com");
    EXPECT_EQ(mask_sensitive(dots), dots);
    std::string runs;
    for (int i = 0; i < 30'000; ++i) runs += "eyJa.";
    // The first three "eyJa" segments form one token, cut to 8 characters ("eyJa.eyJ") plus "...";
    // after that come the fourth segment's dot and "eyJa", giving 16 characters.
    EXPECT_EQ(mask_sensitive(runs).substr(0, 16), "eyJa.eyJ....eyJa") << "tokens are masked three segments at a time";
}

// Each test gets UTC, a fixed wall time and a process start at that time, so both stamps on a line
// can be compared as exact strings.
class DebugLog : public testing::AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The millisecond part is .123, so after the 3,500 ms advance below, the file stamp ends
        // in .623.
        manual_clock().set_wall(WallTime(std::chrono::milliseconds(1'700'000'000'123)));
        // Called after the wall time is set, so the elapsed prefix counts from zero at this
        // moment.
        mark_process_start();
    }
    // Reads the whole debug.log at once; the tests compare either all of it or the part after its
    // first line.
    std::string log_text() const {
        std::ifstream in(config_dir() / "debug.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Tests that expect a file call this first; the missing-folder test deliberately does not.
    void make_config_dir() const { std::filesystem::create_directories(config_dir()); }
};

TEST_F(DebugLog, NothingWithoutDebug) {
    make_config_dir();
    g_formatted = 0;
    ::testing::internal::CaptureStderr();
    // Debug logging was never enabled, so neither call may format its arguments, print or create
    // the file.
    log_diagnostic("[STARTUP] {} for alice@example.com", Costly{});
    write_log_line("alice@example.com");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_formatted, 0);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "debug.log"));
}

TEST_F(DebugLog, StandardErrorAndFileCarryTheSameMaskedLine) {
    make_config_dir();
    // Once enabled, both outputs are masked in the same way; only the file adds the wall-clock
    // stamp before the elapsed prefix.
    enable_debug_logging();
    manual_clock().advance(std::chrono::milliseconds(3500));
    ::testing::internal::CaptureStderr();
    log_diagnostic("[AUTH] Signed in as {} ({})", "alice@example.com", Costly{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[+3.500s] [AUTH] Signed in as al***@example.com (costly)\n");
    EXPECT_EQ(log_text(), "[2023-11-14 22:13:23.623] [+3.500s] [AUTH] Signed in as al***@example.com (costly)\n");

    ::testing::internal::CaptureStderr();
    // Checked after the first line, so the second line must be appended, not overwritten.
    write_log_line("token=abcdefghijklmnop");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the file only
    EXPECT_EQ(log_text().substr(log_text().find('\n') + 1),
              "[2023-11-14 22:13:23.623] [+3.500s] token=abcdefgh...\n");
}

// With no config folder, the write fails quietly: no message on standard error, and the folder is
// not created.
TEST_F(DebugLog, MissingFolderLeavesTheLineUnwrittenSilently) {
    enable_debug_logging();
    ::testing::internal::CaptureStderr();
    write_log_line("hello");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(config_dir()));
}

// 8 threads each write 50 lines, so 400 lines; each must match the full shape, so any interleaving
// within a line fails the regex or the count.
TEST_F(DebugLog, ConcurrentWritersNeverSplitALine) {
    make_config_dir();
    enable_debug_logging();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                write_log_line(fmt::format("thread {} line {} {}", t, i, std::string(200, '-')));
        });
    for (auto& thread : threads) thread.join();
    std::istringstream lines(log_text());
    std::regex shape(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\+\d+\.\d{3}s\] thread \d line \d+ -{200})");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(count, 400);
}

// 3,000 "é " pairs are 6,000 characters and 9,000 bytes. A cut at 4,096 characters keeps 2,048
// pairs, which is 4096 / 2 * 3 = 6,144 bytes, followed by an ellipsis.
TEST_F(DebugLog, LongLinesAreCutBeforeMasking) {
    make_config_dir();
    enable_debug_logging();
    // Takes the message after the elapsed prefix, which ends in "s] ".
    auto message_of = [](const std::string& line) { return line.substr(line.find("s] ") + 3); };
    std::string words;
    for (int i = 0; i < 3000; ++i) words += "\xc3\xa9 ";
    write_log_line(words);
    std::string cut = message_of(log_text());
    EXPECT_EQ(cut, words.substr(0, 4096 / 2 * 3) + "\u2026\n") << "4,096 characters, not bytes";

    std::filesystem::remove(config_dir() / "debug.log");
    // 4,090 spaces leave 6 characters of the token before the cut. The expectation shows the
    // partial token dropped entirely, not shown masked.
    std::string filler(4090, ' ');
    write_log_line(filler + kJwt);
    EXPECT_EQ(message_of(log_text()), filler + "\u2026\n") << "a token cut in two is left out whole";
}

// Installs its own ManualClock with no fixture, so the prefix starts at +0.000s and shows three
// decimals after 12,345 ms.
TEST(ElapsedPrefix, ThreeDecimals) {
    auto clock = std::make_shared<ManualClock>();
    set_clock(clock);
    mark_process_start();
    EXPECT_EQ(elapsed_prefix(), "[+0.000s]");
    clock->advance(std::chrono::milliseconds(12'345));
    EXPECT_EQ(elapsed_prefix(), "[+12.345s]");
    EXPECT_DOUBLE_EQ(process_start(), 12.345);
}

}  // namespace
}  // namespace qm
