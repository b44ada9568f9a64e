#pragma once

// Extra exports of the test-double detection library; the runner never uses them.

#include <stdint.h>

extern "C" {

struct la_test_counters_t {
  int32_t loads;        // la_capi_load calls that made a context
  int32_t frees;        // la_capi_free calls
  int32_t freeStrings;  // la_capi_free_string calls
  int32_t locates;      // la_capi_locate_buffer calls
  int32_t maxInFlight;  // the most calls in flight on one context at once
};

typedef void (*la_test_counters_fn)(la_test_counters_t*);
typedef void (*la_test_reset_fn)(void);
typedef void (*la_test_release_fn)(void);
// Waits until the named counter ("loads", "frees", "freeStrings", "locates",
// "maxInFlight", or "inFlight": calls in flight on all contexts) reaches
// `atLeast`; 1 when it did within the time-out.
typedef int32_t (*la_test_wait_fn)(const char* counter, int32_t atLeast, int32_t timeoutMs);
}
