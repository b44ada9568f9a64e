#include "OrvanePlatform/MiniLM/MiniLMKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace orvane::minilm {
namespace {

// e^y, y clamped to [-87, 88]: y = k·ln 2 + r with |r| ≤ ln 2 / 2, e^r from
// its Taylor series to r⁷ (relative error below 5e-9), 2^k put straight
// into the exponent bits. No calls and no branches, so loops over it vectorise.
[[gnu::always_inline]] inline float exponential(float y) {
  y = std::clamp(y, -87.0f, 88.0f);
  // Round to nearest by pushing the fraction out of the mantissa.
  const float k = (y * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
  // ln 2 in two parts, so r keeps its precision.
  const float r = (y - k * 0.693145751953125f) - k * 1.428606765330187045e-06f;
  float p = 1.0f / 5040;
  p = p * r + 1.0f / 720;
  p = p * r + 1.0f / 120;
  p = p * r + 1.0f / 24;
  p = p * r + 1.0f / 6;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  return p * std::bit_cast<float>((static_cast<std::int32_t>(k) + 127) << 23);
}

// erfc(z) for z ≥ 0 to a relative error below 1.2e-7: the Chebyshev fit
// t·exp(−z² + P(t)) with t = 1/(1 + z/2) (Numerical Recipes, erfcc).
[[gnu::always_inline]] inline float erfcOfPositive(float z) {
  const float t = 1.0f / (1.0f + 0.5f * z);
  const float p =
      -1.26551223f +
      t * (1.00002368f +
           t * (0.37409196f +
                t * (0.09678418f +
                     t * (-0.18628806f +
                          t * (0.27886807f +
                               t * (-1.13520398f + t * (1.48851587f + t * (-0.82215223f + t * 0.17087277f))))))));
  return t * exponential(p - z * z);
}

// The kernels' bodies, inlined into one function per instruction set, each
// of which the compiler vectorises for its own set.
[[gnu::always_inline]] inline void geluBody(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const float x = values[i];
    // Φ(x) = 1 − erfc(x/√2)/2 for x ≥ 0, erfc(−x/√2)/2 below.
    const float half = 0.5f * erfcOfPositive(std::fabs(x) * 0.70710678118654752f);
    values[i] = x * (x >= 0 ? 1.0f - half : half);
  }
}

[[gnu::always_inline]] inline void softmaxBody(float* values, int rows, int width) {
  for (int r = 0; r < rows; ++r) {
    float* row = values + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    const float top = *std::max_element(row, row + width);
    for (int c = 0; c < width; ++c) row[c] = exponential(row[c] - top);
    double sum = 0;
    for (int c = 0; c < width; ++c) sum += row[c];
    const float inverse = static_cast<float>(1.0 / sum);
    for (int c = 0; c < width; ++c) row[c] *= inverse;
  }
}

void geluBaseline(float* values, std::size_t count) { geluBody(values, count); }
__attribute__((target("avx2,fma"))) void geluAVX2(float* values, std::size_t count) { geluBody(values, count); }
__attribute__((target("avx512f"))) void geluAVX512(float* values, std::size_t count) { geluBody(values, count); }

void softmaxBaseline(float* values, int rows, int width) { softmaxBody(values, rows, width); }
__attribute__((target("avx2,fma"))) void softmaxAVX2(float* values, int rows, int width) {
  softmaxBody(values, rows, width);
}
__attribute__((target("avx512f"))) void softmaxAVX512(float* values, int rows, int width) {
  softmaxBody(values, rows, width);
}

// By the feature bits every maker's processors report, not by processor
// model: an AMD processor with AVX2 and FMA runs the AVX2 set like an Intel one.
KernelSet findWidest() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return KernelSet::avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return KernelSet::avx2;
  return KernelSet::baseline;
}

}  // namespace

KernelSet kernelSet() {
  static const KernelSet widest = findWidest();
  return widest;
}

const char* kernelSetName(KernelSet set) {
  switch (set) {
    case KernelSet::avx512: return "AVX-512";
    case KernelSet::avx2: return "AVX2+FMA";
    case KernelSet::baseline: break;
  }
  return "SSE2";
}

void gelu(KernelSet set, float* values, std::size_t count) {
  switch (set) {
    case KernelSet::avx512: return geluAVX512(values, count);
    case KernelSet::avx2: return geluAVX2(values, count);
    case KernelSet::baseline: break;
  }
  geluBaseline(values, count);
}

void softmaxRows(KernelSet set, float* values, int rows, int width) {
  switch (set) {
    case KernelSet::avx512: return softmaxAVX512(values, rows, width);
    case KernelSet::avx2: return softmaxAVX2(values, rows, width);
    case KernelSet::baseline: break;
  }
  softmaxBaseline(values, rows, width);
}

void gelu(float* values, std::size_t count) { gelu(kernelSet(), values, count); }

void softmaxRows(float* values, int rows, int width) { softmaxRows(kernelSet(), values, rows, width); }

}  // namespace orvane::minilm
