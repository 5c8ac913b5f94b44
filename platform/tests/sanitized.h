// Whether a test program is built under AddressSanitizer: long sweeps take
// a sample there, and allocation sizes are exact.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
