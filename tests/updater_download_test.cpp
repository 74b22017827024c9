/*
 * Tests downloading the installer from a fake server over loopback HTTP. The tests cover the
 * written file, the progress calls and their 100 ms throttle, the error text for each status and
 * network failure, the redirect and address rules, and the installer file name. Each DownloadTest
 * turns on loopback downloads in the build settings, downloads into a not-yet-existing nested
 * folder under a temporary directory, and records every progress call. Tests swap the global clock
 * to control which progress calls the throttle lets through.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/update_download_fake.h"
#include "support/build_settings.h"
#include "support/clock.h"
#include "support/temp_folder.h"
#include "updater/install.h"

namespace qm {
namespace {

using fakes::Reply;
using fakes::UpdateDownloadFake;
using updater::UpdateError;
using Kind = UpdateError::Kind;
using namespace std::chrono_literals;

// Loopback http addresses are refused unless this build setting is on. The override lasts until it
// is set again, so each DownloadTest sets it in SetUp.
void allow_loopback_downloads(bool allow = true) {
    BuildSettings settings = build_settings();
    settings.loopback_http_downloads = allow;
    override_build_settings_for_tests(settings);
}

// The timeout tests shorten the client's timeout to 300 ms through this parameter.
http::Client download_client(std::chrono::milliseconds timeout = 10s) {
    return *http::Client::create({"Quillmate/1.0.79 Updater", timeout});
}

// Sizes the buffer from the file's size, then reads the whole file in binary mode into it.
std::string read_file(const std::filesystem::path& path) {
    std::string out(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

// Repeats the alphabet, so a dropped, doubled or shifted piece changes the content and fails the
// comparison.
std::string payload(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// Each reading of the monotonic time moves it on by 100 ms, so every piece is past the throttle.
class TickingClock final : public Clock {
public:
    WallTime wall_now() override { return inner_.wall_now(); }
    // Advancing before reading means any two readings differ by at least 100 ms.
    MonoTime mono_now() override {
        inner_.advance(100ms);
        return inner_.mono_now();
    }
    // A sleep through this clock moves time on instead of blocking.
    void sleep_for(std::chrono::nanoseconds duration) override { inner_.advance(duration); }

private:
    ManualClock inner_;
};

struct ProgressCall {
    std::uint64_t written;
    std::uint64_t total;
    bool operator==(const ProgressCall&) const = default;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { allow_loopback_downloads(); }

    updater::UpdateResult<std::filesystem::path> download(const std::string& url,
                                                          std::chrono::milliseconds timeout = 10s) {
        // target_'s two parent folders don't exist yet, so each download must also create them.
        return updater::download_installer(download_client(timeout), url, target_, [this](auto written, auto total) {
            calls_.push_back({written, total});
        });
    }
    // ASSERT_FALSE returns from this helper only, so the calling test continues.
    static void expect_failed(const updater::UpdateResult<std::filesystem::path>& result, Kind kind,
                              const std::string& text) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, kind);
        EXPECT_EQ(result.error().text, text);
    }

    testing::TempFolder temp_;
    UpdateDownloadFake server_;
    std::filesystem::path target_ = temp_.path() / "nested" / "folder" / "installer.exe";
    std::vector<ProgressCall> calls_;
};

TEST_F(DownloadTest, WithALengthTheFileIsWrittenAndOnlyTheLastByteIsReportedWhileNoTimePasses) {
    // A manual clock never moves, so the throttle lets nothing through while the bytes arrive. The
    // single call expected is the final report with the full length.
    set_clock(std::make_shared<ManualClock>());
    const std::string bytes = payload(300'000);
    server_.serve("setup.exe", bytes);
    auto result = download(server_.url("setup.exe"));
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result.value(), target_);
    EXPECT_EQ(read_file(target_), bytes);
    EXPECT_EQ(calls_, (std::vector<ProgressCall>{{300'000, 300'000}}));
    ASSERT_EQ(server_.requests("setup.exe").size(), 1u);
    EXPECT_EQ(server_.requests("setup.exe")[0].method, "GET");
    // The streamed message is only evaluated on failure, so the first rejection is indexed only
    // when one exists.
    EXPECT_TRUE(server_.rejections().empty()) << server_.rejections()[0];
}

TEST_F(DownloadTest, WithoutALengthTheTotalIsZeroAndNothingIsReportedBefore100Ms) {
    set_clock(std::make_shared<ManualClock>());
    const std::string bytes = payload(200'000);
    // Without a length the total is unknown. With time frozen, no report is made at all, not even
    // at the end.
    server_.serve("setup.exe", Reply::without_length(UpdateDownloadFake::file(bytes)));
    auto result = download(server_.url("setup.exe"));
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(read_file(target_), bytes);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(DownloadTest, ProgressOncePer100MsCountsUpToTheWholeFile) {
    set_clock(std::make_shared<TickingClock>());
    const std::string bytes = payload(40'000);
    for (bool with_length : {true, false}) {
        SCOPED_TRACE(with_length);
        calls_.clear();
        // Four 10,000-byte pieces arrive 5 ms apart. Because each clock reading is 100 ms later,
        // the throttle passes reports during the body.
        Reply reply = Reply::dripping(10'000, 5ms, UpdateDownloadFake::file(bytes));
        // The same body is sent once with a length and once chunked. Without a length the total
        // reported is zero.
        reply.chunked = !with_length;
        server_.serve("setup.exe", reply);
        auto result = download(server_.url("setup.exe"));
        ASSERT_TRUE(result.ok()) << result.error().display();
        ASSERT_GE(calls_.size(), 4u);
        for (std::size_t i = 1; i < calls_.size(); ++i) EXPECT_GT(calls_[i].written, calls_[i - 1].written);
        EXPECT_EQ(calls_.back(), (ProgressCall{40'000, with_length ? 40'000u : 0u}));
    }
}

TEST_F(DownloadTest, ABodyShorterThanItsLengthIsRefusedAndRemoved) {
    // 1000 bytes are announced but 900 sent. The error names both counts, and the partial file
    // must be gone afterwards.
    server_.serve("setup.exe", Reply::announcing(1000, UpdateDownloadFake::file(payload(900))));
    auto result = download(server_.url("setup.exe"));
    expect_failed(result, Kind::DownloadFailed, "Download incomplete: received 900 bytes, expected 1000 bytes");
    EXPECT_EQ(result.error().display(), "Download failed: Download incomplete: received 900 bytes, expected 1000 bytes");
    EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(DownloadTest, ErrorStatusesNameTheirCauseAndCreateNoFile) {
    // Some statuses get fixed advice. The rest fall back to the code, its reason phrase (or a
    // placeholder when the code is unknown) and the body text. A 302 with no location fails like
    // any other status.
    const std::pair<Reply, std::string> cases[] = {
        {Reply::text(403, "no"), "Access denied to update file. Please contact support."},
        {Reply::text(404, "gone"), "Update file not found. The update may have been removed or the URL is invalid."},
        {Reply::text(429, "slow"), "Too many download requests. Please wait a few minutes and try again."},
        {Reply::text(500, "x"), "Download server is temporarily unavailable. Please try again later."},
        {Reply::text(503, "x"), "Download server is temporarily unavailable. Please try again later."},
        {Reply::text(410, "removed for good"), "Download failed (HTTP 410 Gone): removed for good"},
        {Reply::text(499, "odd"), "Download failed (HTTP 499 <unknown status code>): odd"},
        {Reply::text(302, "no location"), "Download failed (HTTP 302 Found): no location"},
    };
    for (const auto& [reply, text] : cases) {
        SCOPED_TRACE(reply.status);
        server_.serve("setup.exe", reply);
        expect_failed(download(server_.url("setup.exe")), Kind::DownloadFailed, text);
        // Not even the target's parent folder exists afterwards, so a failing status is caught
        // before any folder is made.
        EXPECT_FALSE(std::filesystem::exists(target_.parent_path()));
    }
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyToAllowedAddresses) {
    const std::string bytes = payload(5000);
    server_.serve("real.exe", bytes);
    server_.redirect("moved.exe", server_.url("real.exe"), 302);
    // A relative redirect target is resolved against the serving address.
    server_.redirect("relative.exe", "/downloads/real.exe", 307);
    for (const char* name : {"moved.exe", "relative.exe"}) {
        SCOPED_TRACE(name);
        auto result = download(server_.url(name));
        ASSERT_TRUE(result.ok()) << result.error().display();
        EXPECT_EQ(read_file(target_), bytes);
    }
    // Both redirects end at the same file, one request each.
    EXPECT_EQ(server_.requests("real.exe").size(), 2u);

    // Redirect targets pass the same address rule as the first request. http to another host and a
    // non-http scheme are both refused.
    server_.redirect("away.exe", "http://example.com/real.exe", 301);
    server_.redirect("ftp.exe", "ftp://127.0.0.1/real.exe", 302);
    for (const char* name : {"away.exe", "ftp.exe"}) {
        SCOPED_TRACE(name);
        expect_failed(download(server_.url(name)), Kind::DownloadFailed,
                      "Network error during download: only https download addresses are accepted");
    }
    // A redirect to itself reaches the server 11 times, the first request plus ten followed
    // redirects, before the download gives up.
    server_.redirect("loop.exe", server_.url("loop.exe"));
    expect_failed(download(server_.url("loop.exe")), Kind::DownloadFailed,
                  "Network error during download: too many redirects");
    EXPECT_EQ(server_.requests("loop.exe").size(), 11u);
}

TEST(DownloadAddress, OnlyHttpsAndLoopbackHttpUnderTheTestOverride) {
    const std::pair<const char*, bool> cases[] = {
        {"https://downloads.example.com/Quillmate-2.0.0-setup.exe", true},
        {"HTTPS://downloads.example.com/x.exe", true},
        {"http://127.0.0.1:8080/x.exe", true},
        {"http://127.0.0.1/x.exe", true},
        {"http://example.com/x.exe", false},
        {"http://127.0.0.1@example.com/x.exe", false},
        {"http://127.0.0.1.example.com/x.exe", false},
        {"http://127.0.0.1:80@example.com/x.exe", false},
        {"http://localhost/x.exe", false},
        {"ftp://127.0.0.1/x.exe", false},
        {"file:///tmp/x.exe", false},
        {"", false},
    };
    allow_loopback_downloads();
    for (const auto& [url, allowed] : cases) EXPECT_EQ(updater::is_allowed_download_url(url), allowed) << url;
    // With the setting off, the loopback form is refused while https is still accepted.
    allow_loopback_downloads(false);
    EXPECT_FALSE(updater::is_allowed_download_url("http://127.0.0.1:8080/x.exe"));
    EXPECT_TRUE(updater::is_allowed_download_url("https://downloads.example.com/x.exe"));
}

// The address is checked before any connection is made, so the server records no request.
TEST_F(DownloadTest, ARefusedAddressSendsNoRequest) {
    server_.serve("setup.exe", payload(10));
    allow_loopback_downloads(false);
    expect_failed(download(server_.url("setup.exe")), Kind::DownloadFailed,
                  "Network error during download: only https download addresses are accepted");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, NoAnswerAndBrokenBodies) {
    // Nothing listens on a port whose server has gone.
    std::string closed_url;
    {
        // The fake closes its port when destroyed, which leaves an address that nothing listens
        // on.
        UpdateDownloadFake gone;
        closed_url = gone.url("setup.exe");
    }
    expect_failed(download(closed_url), Kind::DownloadFailed,
                  "Cannot connect to download server. Please check your internet connection.");

    // A server that never answers trips the 300 ms request timeout. The stall is released
    // afterwards.
    server_.serve("stalled.exe", Reply::stalled(UpdateDownloadFake::file("late")));
    expect_failed(download(server_.url("stalled.exe"), 300ms), Kind::DownloadFailed,
                  "Download request timed out. Please check your internet connection and try again.");
    server_.server().release_stalls();

    // 3000 bytes at 100 bytes every 200 ms would take 30 pieces, about six seconds, far past 300
    // ms. This gives the body timeout text instead of the request timeout text.
    server_.serve("slow.exe", Reply::dripping(100, 200ms, UpdateDownloadFake::file(payload(3000))));
    expect_failed(download(server_.url("slow.exe"), 300ms), Kind::DownloadFailed,
                  "Download timed out. The connection may be slow or unstable. Please try again.");

    server_.serve("dropped.exe", Reply::dropped());
    expect_failed(download(server_.url("dropped.exe")), Kind::DownloadFailed,
                  "Network request failed. Please check your internet connection.");
}

TEST_F(DownloadTest, AFolderThatCannotBeMadeIsAnIoError) {
    server_.serve("setup.exe", payload(10));
    // A file named "nested" sits where the first folder must go, so making the folders fails with
    // an Io error.
    std::ofstream(temp_.path() / "nested") << "a file in the way";
    auto result = download(server_.url("setup.exe"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Kind::Io);
    EXPECT_TRUE(result.error().text.starts_with("Failed to create directory: ")) << result.error().text;
    EXPECT_TRUE(result.error().display().starts_with("I/O error: Failed to create directory: "));
}

// The name is a fixed prefix, the seconds, and the version set between fixed text. Characters
// other than letters, digits, dot, plus, hyphen and underscore each become one underscore, and a
// two-byte character also counts as one.
TEST(InstallerPath, NamesTheSecondAndTheVersionWithUnsafeCharactersReplaced) {
    const std::filesystem::path folder = "/tmp/q";
    const std::pair<std::string, std::string> cases[] = {
        {"2.0.1", "quillmate_update_1700000000_Quillmate-2.0.1-setup.exe"},
        {"2.0.1-beta+7_x", "quillmate_update_1700000000_Quillmate-2.0.1-beta+7_x-setup.exe"},
        {"../../evil", "quillmate_update_1700000000_Quillmate-.._.._evil-setup.exe"},
        {"a\\b:c*d?e\"f<g>h|i j&k%l[x]'", "quillmate_update_1700000000_Quillmate-a_b_c_d_e_f_g_h_i_j_k_l_x__-setup.exe"},
        {"v\xC3\xA9", "quillmate_update_1700000000_Quillmate-v_-setup.exe"},
    };
    for (const auto& [version, name] : cases) EXPECT_EQ(updater::installer_path(folder, 1'700'000'000, version), folder / name);
    // Negative seconds are written as 0.
    EXPECT_EQ(updater::installer_path(folder, -5, "1").filename(), "quillmate_update_0_Quillmate-1-setup.exe");
}

}  // namespace
}  // namespace qm
