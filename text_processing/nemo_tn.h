/* The text-processing library's C interface: normalize one text for one language. */
#ifndef TEXT_PROCESSING_NEMO_TN_H
#define TEXT_PROCESSING_NEMO_TN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The spoken form of `text` (NUL-terminated UTF-8) for `lang`, one of "en", "zh",
 * "ja", "fr", "es", "de", "hi": a new NUL-terminated UTF-8 string that the caller
 * releases with nemo_free_string, or null for a null argument, text or code that is
 * not UTF-8, or an unknown code. Thread-safe. */
char* nemo_tn_fst(const char* text, const char* lang);

/* Releases a result of nemo_tn_fst; null is ignored. */
void nemo_tn_free_string(char* s);

/* Callers release results under this name. It is not an exported symbol: other
 * libraries (an inverse normalizer, for one) export their own nemo_free_string for
 * their own strings, and a process may load both. */
static inline void nemo_free_string(char* s) { nemo_tn_free_string(s); }

#ifdef __cplusplus
}
#endif

#endif
