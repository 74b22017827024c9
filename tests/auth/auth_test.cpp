/*
 * Tests the stored sign-in helpers: expiry and session-age checks and timestamp parsing against a
 * manual clock, building a token record from a validation answer, and the compare-before-write
 * store and user-matched delete on the account fixture's database.
 */
#include <gtest/gtest.h>

#include "auth/auth.h"
#include "support/account_fixture.h"
#include "support/clock.h"

namespace qm {
namespace {

// Installs a manual clock for each test and removes it afterwards, so unix_now stays fixed within
// a test.
class StoredSignIn : public ::testing::Test {
protected:
    void SetUp() override { set_clock(clock_); }
    void TearDown() override { set_clock(nullptr); }
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

// An expiry equal to now already counts as expired. A session started exactly kSessionLimitSeconds
// ago is still allowed; one second older is not.
TEST_F(StoredSignIn, ExpiryAndSessionLimitBoundaries) {
    const std::int64_t now = unix_now();
    EXPECT_TRUE(is_token_expired(now));
    EXPECT_FALSE(is_token_expired(now + 1));
    EXPECT_TRUE(is_token_expired(now - 1));
    EXPECT_FALSE(is_session_too_old(now - kSessionLimitSeconds));
    EXPECT_TRUE(is_session_too_old(now - kSessionLimitSeconds - 1));
    EXPECT_FALSE(is_session_too_old(now + 86'400));  // a future start is never too old
}

// Offsets are applied, so 12:00+02:00 and 07:30-02:30 both land on 10:00Z, and fractions are
// dropped. Unpadded fields pass only with a literal Z. A missing zone, an impossible date, a
// trailing dot, year 0 and year 10000 all fail with the same message.
TEST_F(StoredSignIn, ParsesExpiryTexts) {
    const std::int64_t ten_utc = 1'740'823'200;  // 2025-03-01T10:00:00Z
    for (const char* text : {"2025-03-01T10:00:00Z", "2025-03-01T10:00:00.987654Z", "2025-03-01 10:00:00z",
                             "2025-03-01T12:00:00+02:00", "2025-03-01t07:30:00-02:30",
                             // the literal-Z reading takes unpadded numbers
                             "2025-3-1T10:0:0Z", "2025-3-01T10:00:00.5Z"}) {
        auto parsed = parse_expires_at(text);
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(*parsed, ten_utc) << text;
    }
    // Any year from 1 to 9999, far beyond the wall clock's nanosecond range.
    EXPECT_EQ(*parse_expires_at("9999-12-31T23:59:59Z"), 253'402'300'799);
    EXPECT_EQ(*parse_expires_at("2-3-1T0:0:0Z"), -62'098'963'200);
    for (const char* text : {"2025-03-01T10:00:00", "01/03/2025 10:00", "", "2025-02-30T10:00:00Z",
                             "2025-3-1T10:00:00+00:00", "2025-3-1T10:00:00.", "0000-01-01T00:00:00Z",
                             "0-1-1T0:0:0Z", "10000-01-01T00:00:00Z"}) {
        auto parsed = parse_expires_at(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error().message(), "Failed to parse expires_at timestamp");
    }
}

// An absent email is stored as an empty string but displayed as (no email). created_at is the
// clock's now, and neither validation nor refresh time is set. An unparseable expiry fails the
// whole record.
TEST_F(StoredSignIn, NewRecordTakesTheValidationAnswer) {
    FirebaseUserInfo info{"uid-7", std::nullopt, false, "2025-03-01T10:00:00Z", std::nullopt};
    auto record = new_token_record_with_refresh("id-tok", "ref-tok", info, "hw-1");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->id_token, "id-tok");
    EXPECT_EQ(record->refresh_token, "ref-tok");
    EXPECT_EQ(record->email, "");
    EXPECT_EQ(record->uid, "uid-7");
    EXPECT_EQ(record->hardware_id, "hw-1");
    EXPECT_EQ(record->expires_at, 1'740'823'200);
    EXPECT_EQ(record->created_at, unix_now());
    EXPECT_FALSE(record->last_validation_at);
    EXPECT_FALSE(record->last_refresh_at);
    EXPECT_EQ(display_email(info), "(no email)");

    info.email = "a@example.com";
    auto plain = new_token_record("id-tok", "hw-1", info);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->refresh_token, "");
    EXPECT_EQ(plain->email, "a@example.com");
    EXPECT_EQ(display_email(info), "a@example.com");

    info.expires_at = "tomorrow";
    auto bad = new_token_record("id-tok", "hw-1", info);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "Failed to parse expires_at timestamp");
}

class CompareAndStore : public testing::AccountTest {};

// The stamp is written when the stored record is the one read. Nothing stored, or a different
// user, gives Gone; a newer token for the same user gives Superseded and is left as it is.
// delete_if_same_user removes the record only for the matching uid.
TEST_F(CompareAndStore, WritesOnlyOverTheRecordAsRead) {
    const AuthToken as_read = sign_in(3600);
    auto stamp = [](AuthToken t) {
        t.last_validation_at = now();
        return t;
    };

    EXPECT_EQ(*store_if_unchanged(as_read, stamp, "Failed to update"), StoreOutcome::Gone);  // nothing stored
    EXPECT_FALSE(stored());

    store(as_read);
    EXPECT_EQ(*store_if_unchanged(as_read, stamp, "Failed to update"), StoreOutcome::Stored);
    EXPECT_EQ(stored()->last_validation_at, now());

    AuthToken newer = as_read;
    newer.id_token = "id-newer";
    store(newer);
    EXPECT_EQ(*store_if_unchanged(as_read, stamp, "Failed to update"), StoreOutcome::Superseded);
    EXPECT_EQ(stored()->id_token, "id-newer");

    AuthToken other = as_read;
    other.uid = "uid-other";
    store(other);
    EXPECT_EQ(*store_if_unchanged(as_read, stamp, "Failed to update"), StoreOutcome::Gone);
    EXPECT_FALSE(*delete_if_same_user("uid-1", "Failed to remove"));
    EXPECT_EQ(stored()->uid, "uid-other");
    EXPECT_TRUE(*delete_if_same_user("uid-other", "Failed to remove"));
    EXPECT_FALSE(stored());

    auto missing = require_stored_sign_in();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No authentication token found");
}

}  // namespace
}  // namespace qm
