/*
 * Tests PIN hashing and storage. It checks PBKDF2-HMAC-SHA256 output against fixed vectors, the
 * character-based length rule, saving a single salted record, verification by exact text, and
 * error messages when the insert or the lock fails. PinTest queries the pin_auth table directly
 * through the shared handle to read the row count and the hash and salt blobs.
 */
#include "pin.h"

#include <gtest/gtest.h>

#include <string>

#include "database.h"
#include "support/hex.h"
#include "support/sqlite.h"
#include "support/app_data_fixture.h"

namespace qm {
namespace {

class PinTest : public testing::AppDataTest {
protected:
    // The shared lock is held only for this query. The single COUNT(*) row is read from column 0.
    static int row_count() {
        auto lock = database_handle().lock();
        auto stmt = lock->conn().prepare("SELECT COUNT(*) FROM pin_auth");
        EXPECT_TRUE(stmt.ok() && (*stmt)->step().ok());
        return static_cast<int>((*stmt)->column_int64(0));
    }
    // Reads the first row and returns it as a (hash, salt) pair.
    static std::pair<Bytes, Bytes> record() {
        auto lock = database_handle().lock();
        auto stmt = lock->conn().prepare("SELECT pin_hash, salt FROM pin_auth");
        EXPECT_TRUE(stmt.ok() && *(*stmt)->step());
        return {(*stmt)->column_blob(0), (*stmt)->column_blob(1)};
    }
};

TEST(Pbkdf2, PublishedVectors) {
    // RFC 7914, section 11 (first 32 bytes of the 64-byte outputs).
    struct Case {
        std::string password, salt;
        int iterations;
        std::string hex;
    };
    const Case cases[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
    };
    for (const auto& c : cases) {
        auto hash = pbkdf2_hmac_sha256(c.password, reinterpret_cast<const std::uint8_t*>(c.salt.data()),
                                       c.salt.size(), c.iterations);
        ASSERT_TRUE(hash.ok());
        EXPECT_EQ(to_hex(hash->data(), hash->size()), c.hex) << c.password;
    }
}

// Length counts characters, not bytes, and spaces count too: four spaces pass.
TEST(PinLength, CountsCharactersNotBytes) {
    EXPECT_FALSE(pin_length_ok("abc"));
    EXPECT_TRUE(pin_length_ok("abcd"));
    EXPECT_FALSE(pin_length_ok("\xc3\xa9\xc3\xa9\xc3\xa9"));         // three é, six bytes
    EXPECT_TRUE(pin_length_ok("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));  // four é
    EXPECT_TRUE(pin_length_ok("    "));
}

TEST_F(PinTest, StoresOneSaltedRecordAndVerifiesExactText) {
    EXPECT_FALSE(*is_pin_set());
    auto missing = verify_pin("1234");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Failed to get PIN data");

    // The saved PIN has a leading space, a trailing space and a two-byte character. Recomputing
    // with the stored salt and 100'000 iterations must reproduce the stored 32-byte hash.
    ASSERT_TRUE(save_pin(" 12\xc3\xa9 ").ok());
    const auto first = record();
    ASSERT_EQ(first.first.size(), 32u);
    ASSERT_EQ(first.second.size(), 32u);
    auto expected = pbkdf2_hmac_sha256(" 12\xc3\xa9 ", first.second.data(), first.second.size(), 100'000);
    EXPECT_EQ(Bytes(expected->begin(), expected->end()), first.first);

    EXPECT_TRUE(*is_pin_set());
    EXPECT_TRUE(*verify_pin(" 12\xc3\xa9 "));
    // Rejected variants: a missing space, an extra space, a changed second byte that makes a
    // different character, and the empty string.
    for (const char* wrong : {"12\xc3\xa9", "  12\xc3\xa9 ", " 12\xc3\x89 ", ""}) EXPECT_FALSE(*verify_pin(wrong));

    // Saving the same PIN again keeps one row but uses a new salt, and so a new hash.
    ASSERT_TRUE(save_pin(" 12\xc3\xa9 ").ok());
    EXPECT_EQ(row_count(), 1);
    const auto second = record();
    EXPECT_NE(second.second, first.second);
    EXPECT_NE(second.first, first.first);
    EXPECT_TRUE(*verify_pin(" 12\xc3\xa9 "));
}

TEST_F(PinTest, FailedInsertKeepsTheOldPin) {
    ASSERT_TRUE(save_pin("1111").ok());
    {
        auto lock = database_handle().lock();
        // The trigger aborts every insert. The row count of 1 and the verifying old PIN show that
        // a failed insert leaves the old record in place.
        ASSERT_TRUE(lock->conn()
                        .execute("CREATE TRIGGER refuse_pin BEFORE INSERT ON pin_auth "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .ok());
    }
    auto failed = save_pin("2222");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Failed to insert PIN");
    EXPECT_EQ(row_count(), 1);
    EXPECT_TRUE(*verify_pin("1111"));
}

TEST_F(PinTest, LockFailureIsReported) {
    ASSERT_TRUE(save_pin("1111").ok());
    database_handle().poison_for_tests();
    // All three functions report the poisoned lock with the same message prefix.
    const std::string texts[] = {save_pin("2222").error().message(), verify_pin("1111").error().message(),
                                 is_pin_set().error().message()};
    for (const auto& text : texts) EXPECT_EQ(text.rfind("Failed to acquire database lock: ", 0), 0u) << text;
}

}  // namespace
}  // namespace qm
