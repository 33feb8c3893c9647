# libsodium (Debian's source package): only what Ed25519 verification needs,
# its SHA-512 and the constant-time helpers. The reference field arithmetic
# is the portable one (no 128-bit integers on i686).
zemora_find_source(SODIUM_DIR "libsodium-*")
set(SODIUM_SRC ${SODIUM_DIR}/src/libsodium)
set(SODIUM_VERSION_H ${CMAKE_BINARY_DIR}/sodium_include/version.h)
file(READ ${SODIUM_SRC}/include/sodium/version.h.in sodium_version_text)
string(REPLACE "@VERSION@" "1.0.18" sodium_version_text "${sodium_version_text}")
string(REPLACE "@SODIUM_LIBRARY_VERSION_MAJOR@" "10" sodium_version_text "${sodium_version_text}")
string(REPLACE "@SODIUM_LIBRARY_VERSION_MINOR@" "3" sodium_version_text "${sodium_version_text}")
string(REPLACE "@SODIUM_LIBRARY_MINIMAL_DEF@" "" sodium_version_text "${sodium_version_text}")
file(CONFIGURE OUTPUT ${SODIUM_VERSION_H} CONTENT "${sodium_version_text}")
add_library(sodium_verify STATIC
  ${SODIUM_SRC}/crypto_sign/ed25519/ref10/open.c
  ${SODIUM_SRC}/crypto_sign/ed25519/ref10/sign.c
  ${SODIUM_SRC}/crypto_core/ed25519/ref10/ed25519_ref10.c
  ${SODIUM_SRC}/crypto_hash/sha512/cp/hash_sha512_cp.c
  ${SODIUM_SRC}/crypto_verify/sodium/verify.c
  ${SODIUM_SRC}/sodium/utils.c
  ${SODIUM_SRC}/randombytes/sysrandom/randombytes_sysrandom.c
  ${CMAKE_CURRENT_LIST_DIR}/sodium_link_glue.c)
target_include_directories(sodium_verify SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/sodium_include
  ${SODIUM_SRC}/include/sodium)
target_include_directories(sodium_verify PRIVATE ${SODIUM_SRC}/include/sodium/private
  ${SODIUM_SRC}/crypto_sign/ed25519/ref10)
target_compile_definitions(sodium_verify PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN CONFIGURED)
target_compile_options(sodium_verify PRIVATE -w -O2)
target_link_libraries(sodium_verify PUBLIC advapi32)
