#pragma once

// The C interface a LocateAnything detection library exports (interface
// version 1). The library is installed separately as liblocate_anything.so;
// the application loads it at run time and never links it.
//
//   la_capi_abi_version    the interface version; must be 1
//   la_capi_load           a context for the model file, using `threads`
//                          threads (0: the library's default); NULL on failure
//   la_capi_free           releases a context
//   la_capi_locate_buffer  runs `prompt` on one encoded image (`length` bytes)
//                          with a decode mode (0 hybrid, 1 slow, 2 fast); the
//                          reply is {"detections": [{"label": ..., "box": [x1,
//                          y1, x2, y2]}]} in pixels of the model-input frame,
//                          owned by the library; NULL on failure
//   la_capi_free_string    releases a reply of la_capi_locate_buffer
//   la_capi_last_error     the message of the last failure on the context, or
//                          of the calling thread's last failed load for NULL;
//                          valid until the next call on that context (thread);
//                          NULL when there is none
//
// No two functions are called on one context at the same time.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct la_capi_context la_capi_context;

int32_t la_capi_abi_version(void);
la_capi_context* la_capi_load(const char* model_path, int32_t threads);
void la_capi_free(la_capi_context* context);
char* la_capi_locate_buffer(la_capi_context* context, const uint8_t* bytes, int64_t length, const char* prompt,
                            int32_t mode);
void la_capi_free_string(char* reply);
const char* la_capi_last_error(la_capi_context* context);

typedef int32_t (*la_capi_abi_version_fn)(void);
typedef la_capi_context* (*la_capi_load_fn)(const char*, int32_t);
typedef void (*la_capi_free_fn)(la_capi_context*);
typedef char* (*la_capi_locate_buffer_fn)(la_capi_context*, const uint8_t*, int64_t, const char*, int32_t);
typedef void (*la_capi_free_string_fn)(char*);
typedef const char* (*la_capi_last_error_fn)(la_capi_context*);

#ifdef __cplusplus
}
#endif
