#pragma once
// What the sanitizer builds change for a test: a sanitizer's own threads,
// descriptors and allocator are seen by checks that count them.

#if defined(__SANITIZE_ADDRESS__)
#define VQ_TEST_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VQ_TEST_UNDER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_TEST_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VQ_TEST_UNDER_TSAN 1
#endif
#endif
