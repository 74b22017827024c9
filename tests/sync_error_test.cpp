/*
 * Checks classify_sync_error, which sorts an error by its outermost message alone into a category,
 * a title, a message and a retryable flag. It also checks lower_for_matching, which lower-cases
 * text, letters outside ASCII included, before the keyword checks. Network, rate-limit and other
 * errors are the retryable ones, and is_retryable_sync_error must agree with the flag.
 */
#include <gtest/gtest.h>

#include "firestore/sync_error.h"

namespace qm {
namespace {

using C = SyncErrorCategory;

TEST(SyncError, ClassifiesByTheOutermostMessage) {
    struct Case {
        const char* text;
        C category;
        const char* title;
    };
    // Matching ignores case and finds keywords inside longer words, as addnsy shows. The table
    // fixes the winner when two kinds match: connection reset beats permission denied, and a 511
    // status counts as network although its text says authentication. token alone is not enough,
    // as token missing stays Other. A permission error that mentions a device gets the Device not
    // registered title.
    const Case cases[] = {
        {"Failed to send GET request", C::Other, "Sync error occurred"},
        {"Failed to read response", C::Other, "Sync error occurred"},
        {"Failed to parse Firestore list response", C::Other, "Sync error occurred"},
        {"PERMISSION_DENIED: Device not authorized. Please re-register device.", C::Permission, "Device not registered"},
        {"Firestore permission denied (status: 403)", C::Permission, "Permission denied"},
        {"Firestore rate limit exceeded. Please try again later.", C::RateLimit, "Sync rate limit reached"},
        {"Firestore operation failed (status: 401 Unauthorized)", C::Authentication, "Authentication expired"},
        {"Firestore operation failed (status: 407 Proxy Authentication Required)", C::Authentication,
         "Authentication expired"},
        {"Firestore operation failed (status: 408 Request Timeout)", C::Network, "Unable to connect to sync service"},
        {"Firestore operation failed (status: 504 Gateway Timeout)", C::Network, "Unable to connect to sync service"},
        {"Firestore operation failed (status: 511 Network Authentication Required)", C::Network,
         "Unable to connect to sync service"},
        {"Firestore operation failed (status: 413 Payload Too Large)", C::Validation, "Data validation error"},
        {"Firestore operation failed (status: 500 Internal Server Error)", C::Other, "Sync error occurred"},
        {"Firestore operation failed (status: 404 Not Found)", C::Other, "Sync error occurred"},
        {"Invalid path: contains dangerous characters", C::Validation, "Data validation error"},
        {"Invalid integer value", C::Validation, "Data validation error"},
        {"Firestore client not initialized", C::Other, "Sync error occurred"},
        {"Document not found: users/u/apps/quillmate/sync_metadata/h", C::Other, "Sync error occurred"},
        {"token expired", C::Authentication, "Authentication expired"},
        {"TOKEN is INVALID", C::Authentication, "Authentication expired"},
        {"token missing", C::Other, "Sync error occurred"},
        {"invalid field", C::Validation, "Data validation error"},
        {"connection reset, permission denied", C::Network, "Unable to connect to sync service"},
        {"Access denied for this device", C::Permission, "Device not registered"},
        {"UnAuThOrIzEd", C::Authentication, "Authentication expired"},
        {"not authorized", C::Permission, "Permission denied"},
        {"path /x/addnsy", C::Network, "Unable to connect to sync service"},
        {"", C::Other, "Sync error occurred"},
        // Letters outside ASCII are lower-cased too: the dotted capital I becomes i.
        {"TOKEN EXPİRED", C::Authentication, "Authentication expired"},
    };
    for (const auto& c : cases) {
        auto info = classify_sync_error(Error(c.text));
        EXPECT_EQ(info.category, c.category) << c.text;
        EXPECT_EQ(info.title, c.title) << c.text;
        EXPECT_TRUE(info.message.has_value());
        // The expected flag follows from the category alone.
        bool retryable = c.category == C::Network || c.category == C::RateLimit || c.category == C::Other;
        EXPECT_EQ(info.retryable, retryable) << c.text;
        EXPECT_EQ(is_retryable_sync_error(Error(c.text)), retryable) << c.text;
    }
}

TEST(SyncError, CausesDoNotCount) {
    // The DNS cause would count as a network error, but only the outer message is classified, so
    // the result is Other.
    Error e = Error("Could not resolve host (dns)").wrap("Failed to send GET request");
    EXPECT_EQ(classify_sync_error(e).category, C::Other);
}

TEST(SyncError, LowerCasingCoversLatinGreekAndCyrillic) {
    // Capitals from the Latin, Greek and Cyrillic blocks are lowered, including the two-letter Ǆ.
    // ß and the CJK characters come back unchanged.
    EXPECT_EQ(lower_for_matching("ÀÉÎÕÜ ĀŁŸ ΑΒΓΣΩ АБВЯЁ Ǆ"), "àéîõü āłÿ αβγσω абвяё ǆ");
    EXPECT_EQ(lower_for_matching("ABC ß 日本"), "abc ß 日本");
}

}  // namespace
}  // namespace qm
