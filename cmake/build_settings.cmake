# Build settings: compiled into one record (support/build_settings.h).
set(QM_WEBSITE_BASE_URL "https://orvex.works" CACHE STRING "Website and account API base address")
set(QM_UPDATE_API_BASE_URL "" CACHE STRING "Update service base address (empty: the website base address followed by /api/v1)")
set(QM_FIRESTORE_BASE_URL "https://firestore.googleapis.com" CACHE STRING "Document-store REST base address")
set(QM_FIRESTORE_PROJECT "orvex-works" CACHE STRING "Document-store project")
set(QM_SECURE_TOKEN_URL "https://securetoken.googleapis.com/v1/token" CACHE STRING "Secure-token service address")
set(QM_PRODUCT_URL "https://orvex.works/quillmate" CACHE STRING "Product web page")
set(QM_MAKER_URL "https://orvex.works" CACHE STRING "Maker web page")
set(QM_SUPPORT_EMAIL "support@orvex.works" CACHE STRING "Support e-mail address")
# Shared by every build that must read another build's data; exactly 31 ASCII characters.
set(QM_ENCRYPTION_PASSPHRASE "Quillmate-Local-Store-Key-2026!" CACHE STRING "Encryption pass-phrase")

# The Authenticode signers whose installers the updater runs (SHA-1 thumbprints, comma-separated);
# empty accepts the signer that the update service names for the release.
set(QM_UPDATE_SIGNER_THUMBPRINTS "" CACHE STRING "Accepted installer signer thumbprints")

# Test builds only: QUILLMATE_TEST_* variables may point the services at loopback fakes.
option(QM_TEST_ENDPOINTS "Read QUILLMATE_TEST_* service addresses and time-outs at start" OFF)

string(LENGTH "${QM_ENCRYPTION_PASSPHRASE}" _qm_pass_len)
if(NOT _qm_pass_len EQUAL 31)
  message(FATAL_ERROR "QM_ENCRYPTION_PASSPHRASE must be 31 characters, not ${_qm_pass_len}")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings_values.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings_values.h @ONLY)
