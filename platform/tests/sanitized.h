// Whether a test program is built under AddressSanitizer: long sweeps take
// a sample there, and allocation sizes are exact.
//
// Under the sanitizers what counts is the paths the input takes (memory
// safety, undefined behaviour), not quality figures, which the plain build
// judges on every case. There a program keeps every bad-input, hostile-file,
// misuse and fuzz case and at least one good-input case for each distinct
// code path (each sampling, progressive, restart intervals, odd sizes,
// strips, every turn and mirror); a sweep of many similar good inputs runs
// one representative per path class.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
