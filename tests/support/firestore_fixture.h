#pragma once
// A test against the document-store emulator that scripts/test.sh starts (QM_FIRESTORE_EMULATOR):
// the build settings point at it over plain http with a short time-out, each test has its own
// user id, and the signed-in client uses an unsigned JWT, which the emulator accepts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <unistd.h>
#include <string>

#include <fmt/format.h>

#include "database.h"
#include "firestore/client.h"
#include "support/app_data_fixture.h"
#include "support/build_settings.h"

namespace qm::testing {

// The emulator can be slow while many tests start at once; a test that stalls an answer on purpose
// shortens the time-out (FirestoreTest::point_at).
inline constexpr std::chrono::milliseconds kFirestoreTestTimeout{15'000};
// Long enough for any answer through the proxy, short enough that a stall costs the test little.
inline constexpr std::chrono::milliseconds kStallTestTimeout{3'000};

inline std::string base64url(std::string_view data) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : data) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) out.push_back(table[(acc >> (bits -= 6)) & 63]);
    }
    if (bits > 0) out.push_back(table[(acc << (6 - bits)) & 63]);
    return out;
}

// An ID token the emulator takes: a JWT with no signature.
inline std::string unsigned_jwt(const std::string& user_id) {
    Json payload = {{"sub", user_id}, {"user_id", user_id}, {"aud", "quillmate-test"}, {"iat", 1700000000},
                    {"exp", 4100000000LL}};
    return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(payload.dump()) + ".";
}

class FirestoreTest : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        const char* address = std::getenv("QM_FIRESTORE_EMULATOR");
        ASSERT_TRUE(address && *address)
            << "QM_FIRESTORE_EMULATOR is not set: the Firestore emulator did not start (scripts/test.sh starts it; "
               "scripts/firestore_emulator.sh does so by hand)";
        emulator_ = address;
        const char* project = std::getenv("QM_FIRESTORE_EMULATOR_PROJECT");
        project_ = project && *project ? project : "quillmate-test";
        point_at("http://" + emulator_);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        user_id_ = fmt::format("{}-{}-{}", info->name(), ::getpid(),
                               std::chrono::steady_clock::now().time_since_epoch().count());
        for (auto& c : user_id_)
            if (c == '/') c = '_';
        context_.emplace(database_handle());
        ASSERT_TRUE(firestore_client_new(*context_, unsigned_jwt(user_id_), user_id_).ok());
    }

    // Points the client at another address (the fault proxy, say); the project stays.
    void point_at(const std::string& base, std::chrono::milliseconds timeout = kFirestoreTestTimeout) {
        BuildSettings settings = build_settings();
        settings.firestore_base_url = base;
        settings.firestore_project = project_;
        settings.firestore_timeout = timeout;
        override_build_settings_for_tests(settings);
        if (context_ && context_->client) {
            ASSERT_TRUE(firestore_client_new(*context_, context_->client->id_token, user_id_).ok());
        }
    }

    [[nodiscard]] const FirestoreClient& client() const { return *context_->client; }
    [[nodiscard]] const std::string& emulator() const { return emulator_; }
    [[nodiscard]] const std::string& user_id() const { return user_id_; }
    CloudSyncContext& context() { return *context_; }

private:
    std::string emulator_;
    std::string project_;
    std::string user_id_;
    std::optional<CloudSyncContext> context_;
};

}  // namespace qm::testing
