/*
 * <assert.h> for the C libraries the kernel links in. They are built with
 * NDEBUG; a build without it reports the failed condition and stops.
 */
#undef assert
#ifdef NDEBUG
#define assert(cond) ((void)0)
#else
#ifdef __cplusplus
extern "C"
#endif
__attribute__((__noreturn__)) void __vorix_assert_fail(const char *cond, const char *file,
							int line);
#define assert(cond) ((cond) ? (void)0 : __vorix_assert_fail(#cond, __FILE__, __LINE__))
#endif

#if !defined(__cplusplus) && !defined(static_assert)
#define static_assert _Static_assert
#endif
