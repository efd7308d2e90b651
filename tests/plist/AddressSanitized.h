#pragma once

// Address-space limits (RLIMIT_AS) cannot work under AddressSanitizer, which reserves terabytes
// of shadow memory up front; tests that bound memory that way need to know.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif
