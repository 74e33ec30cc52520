// Whether this build runs under AddressSanitizer (g++ defines
// __SANITIZE_ADDRESS__, clang answers __has_feature). The caches of released
// memory hand everything back at once there, so that the sanitizer still
// sees every use after release.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VESTIGOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESTIGOR_ASAN 1
#endif
#endif

#ifdef VESTIGOR_ASAN
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
