#include "OrvanePlatform/MiniLM/MiniLMKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace orvane::minilm {
namespace {

// e^y, y clamped to [-87, 88]: y = k·ln 2 + r with |r| ≤ ln 2 / 2, e^r from
// its Taylor series to r⁷ (relative error below 5e-9), 2^k put straight
// into the exponent bits. No calls and no branches, so loops over it
// vectorise (std::clamp, which hands back a reference, left GCC's loops
// scalar). The polynomials here are summed in Estrin's order (pairs of terms,
// then pairs of pairs): their multiply-adds then depend on each other three
// or four deep instead of seven or nine, and GELU, whose cost is those
// chains, runs a quarter faster.
[[gnu::always_inline]] inline float exponential(float y) {
  y = y < -87.0f ? -87.0f : y;
  y = y > 88.0f ? 88.0f : y;
  // Round to nearest by pushing the fraction out of the mantissa.
  const float k = (y * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
  // ln 2 in two parts, so r keeps its precision.
  const float r = (y - k * 0.693145751953125f) - k * 1.428606765330187045e-06f;
  const float r2 = r * r, r4 = r2 * r2;
  const float p = (1.0f + r + r2 * (0.5f + r * (1.0f / 6))) +
                  r4 * ((1.0f / 24 + r * (1.0f / 120)) + r2 * (1.0f / 720 + r * (1.0f / 5040)));
  return p * std::bit_cast<float>((static_cast<std::int32_t>(k) + 127) << 23);
}

// erfc(z) for z ≥ 0 to a relative error below 1.2e-7: the Chebyshev fit
// t·exp(−z² + P(t)) with t = 1/(1 + z/2) (Numerical Recipes, erfcc).
[[gnu::always_inline]] inline float erfcOfPositive(float z) {
  const float t = 1.0f / (1.0f + 0.5f * z);
  const float t2 = t * t, t4 = t2 * t2, t8 = t4 * t4;
  const float p = ((-1.26551223f + t * 1.00002368f) + t2 * (0.37409196f + t * 0.09678418f)) +
                  t4 * ((-0.18628806f + t * 0.27886807f) + t2 * (-1.13520398f + t * 1.48851587f)) +
                  t8 * (-0.82215223f + t * 0.17087277f);
  return t * exponential(p - z * z);
}

// The kernels' bodies, inlined into one function per instruction set, each
// of which the compiler vectorises for its own set.
[[gnu::always_inline]] inline void geluBody(float* values, std::size_t count) {
#pragma omp simd
  for (std::size_t i = 0; i < count; ++i) {
    const float x = values[i];
    // Φ(x) = 1 − erfc(x/√2)/2 for x ≥ 0, erfc(−x/√2)/2 below.
    const float half = 0.5f * erfcOfPositive(std::fabs(x) * 0.70710678118654752f);
    values[i] = x * (x >= 0 ? 1.0f - half : half);
  }
}

// The sums run in float over the vector lanes (the simd reductions may
// reorder them): on rows of at most a few hundred values that loses far less
// than the float inputs carry, and an ordered double sum would leave the
// loops scalar.
[[gnu::always_inline]] inline void softmaxRow(float* row, int width) {
  float top = row[0];
#pragma omp simd reduction(max : top)
  for (int c = 0; c < width; ++c) top = row[c] > top ? row[c] : top;
  float sum = 0;
#pragma omp simd reduction(+ : sum)
  for (int c = 0; c < width; ++c) {
    row[c] = exponential(row[c] - top);
    sum += row[c];
  }
  const float inverse = 1.0f / sum;
#pragma omp simd
  for (int c = 0; c < width; ++c) row[c] *= inverse;
}

[[gnu::always_inline]] inline void softmaxBody(float* values, int rows, int width) {
  for (int r = 0; r < rows; ++r)
    softmaxRow(values + static_cast<std::size_t>(r) * static_cast<std::size_t>(width), width);
}

// Two passes (the mean, then the spread about it), which stays exact where
// one pass of sums of squares would cancel.
[[gnu::always_inline]] inline void layerNormBody(float* values, const float* residual, int rows, int width,
                                                 const float* weight, const float* bias, float eps) {
  for (int r = 0; r < rows; ++r) {
    const std::size_t offset = static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    float* row = values + offset;
    if (residual) {
      const float* add = residual + offset;
#pragma omp simd
      for (int c = 0; c < width; ++c) row[c] += add[c];
    }
    float sum = 0;
#pragma omp simd reduction(+ : sum)
    for (int c = 0; c < width; ++c) sum += row[c];
    const float mean = sum / static_cast<float>(width);
    float spread = 0;
#pragma omp simd reduction(+ : spread)
    for (int c = 0; c < width; ++c) spread += (row[c] - mean) * (row[c] - mean);
    const float scale = 1.0f / std::sqrt(spread / static_cast<float>(width) + eps);
#pragma omp simd
    for (int c = 0; c < width; ++c) row[c] = (row[c] - mean) * scale * weight[c] + bias[c];
  }
}

// Eight floats, loaded and stored at any float's alignment (two registers
// in the SSE2 build).
typedef float Eight __attribute__((vector_size(32), aligned(4), may_alias));

// out[0, 8·blocks) = Σ_r coefficient[r] · rows[r·rowStride + (0, 8·blocks)],
// each block summed in a register of its own, so that the blocks'
// multiply-adds run side by side.
template <int blocks>
[[gnu::always_inline]] inline void weightedRows(const float* coefficient, std::size_t count,
                                                const float* rows, std::size_t rowStride, float* out) {
  Eight sum[blocks] = {};
  for (std::size_t r = 0; r < count; ++r) {
    const float weight = coefficient[r];
    const float* row = rows + r * rowStride;
#pragma GCC unroll 8
    for (int b = 0; b < blocks; ++b) sum[b] += weight * *reinterpret_cast<const Eight*>(row + 8 * b);
  }
#pragma GCC unroll 8
  for (int b = 0; b < blocks; ++b) *reinterpret_cast<Eight*>(out + 8 * b) = sum[b];
}

// The same for `width` floats: in registers where the width is a multiple
// of eight up to 64, through memory otherwise.
[[gnu::always_inline]] inline void weightedSum(const float* coefficient, std::size_t count, const float* rows,
                                               std::size_t rowStride, std::size_t width, float* out) {
  if (width % 8 == 0) {
    switch (width / 8) {
      case 1: return weightedRows<1>(coefficient, count, rows, rowStride, out);
      case 2: return weightedRows<2>(coefficient, count, rows, rowStride, out);
      case 3: return weightedRows<3>(coefficient, count, rows, rowStride, out);
      case 4: return weightedRows<4>(coefficient, count, rows, rowStride, out);
      case 5: return weightedRows<5>(coefficient, count, rows, rowStride, out);
      case 6: return weightedRows<6>(coefficient, count, rows, rowStride, out);
      case 7: return weightedRows<7>(coefficient, count, rows, rowStride, out);
      case 8: return weightedRows<8>(coefficient, count, rows, rowStride, out);
      default: break;
    }
  }
#pragma omp simd
  for (std::size_t c = 0; c < width; ++c) out[c] = 0;
  for (std::size_t r = 0; r < count; ++r) {
    const float weight = coefficient[r];
    const float* row = rows + r * rowStride;
#pragma omp simd
    for (std::size_t c = 0; c < width; ++c) out[c] += weight * row[c];
  }
}

// Per head: the keys go into a transposed copy (scaled once, padded with
// zeros to whole vectors), so that a query's scores and then its weighted
// sum of values are each a sum of rows times numbers. On short sequences
// this beats two matrix-library calls per head, whose fixed cost outweighs
// the few thousand multiply-adds each does.
[[gnu::always_inline]] inline void attentionBody(const float* qkv, int length, int stride, int heads,
                                                 int headWidth, int firstHead, int headCount, float scale,
                                                 float* context, int contextStride, float* scratch) {
  const std::size_t n = static_cast<std::size_t>(length), d = static_cast<std::size_t>(headWidth);
  const std::size_t padded = (n + 7) / 8 * 8, rowStride = static_cast<std::size_t>(stride);
  const std::size_t width = static_cast<std::size_t>(heads) * d;
  float* keys = scratch;              // d × padded
  float* scores = keys + d * padded;  // padded
  const auto first = static_cast<std::size_t>(firstHead), last = first + static_cast<std::size_t>(headCount);
  for (std::size_t head = first; head < last; ++head) {
    const float* q = qkv + head * d;
    const float* k = qkv + width + head * d;
    const float* v = qkv + 2 * width + head * d;
    for (std::size_t c = 0; c < d; ++c) {
      for (std::size_t j = 0; j < n; ++j) keys[c * padded + j] = k[j * rowStride + c] * scale;
      for (std::size_t j = n; j < padded; ++j) keys[c * padded + j] = 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      weightedSum(q + i * rowStride, d, keys, padded, padded, scores);
      softmaxRow(scores, length);
      weightedSum(scores, n, v, rowStride, d,
                  context + i * static_cast<std::size_t>(contextStride) + head * d);
    }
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

void layerNormBaseline(float* values, const float* residual, int rows, int width, const float* weight,
                       const float* bias, float eps) {
  layerNormBody(values, residual, rows, width, weight, bias, eps);
}
__attribute__((target("avx2,fma"))) void layerNormAVX2(float* values, const float* residual, int rows,
                                                       int width, const float* weight, const float* bias,
                                                       float eps) {
  layerNormBody(values, residual, rows, width, weight, bias, eps);
}
__attribute__((target("avx512f"))) void layerNormAVX512(float* values, const float* residual, int rows,
                                                        int width, const float* weight, const float* bias,
                                                        float eps) {
  layerNormBody(values, residual, rows, width, weight, bias, eps);
}

void attentionBaseline(const float* qkv, int length, int stride, int heads, int headWidth,
    int firstHead, int headCount, float scale, float* context, int contextStride, float* scratch) {
  attentionBody(qkv, length, stride, heads, headWidth, firstHead, headCount, scale, context, contextStride, scratch);
}
__attribute__((target("avx2,fma"))) void attentionAVX2(const float* qkv, int length, int stride, int heads, int headWidth,
    int firstHead, int headCount, float scale, float* context, int contextStride, float* scratch) {
  attentionBody(qkv, length, stride, heads, headWidth, firstHead, headCount, scale, context, contextStride, scratch);
}
__attribute__((target("avx512f"))) void attentionAVX512(const float* qkv, int length, int stride, int heads, int headWidth,
    int firstHead, int headCount, float scale, float* context, int contextStride, float* scratch) {
  attentionBody(qkv, length, stride, heads, headWidth, firstHead, headCount, scale, context, contextStride, scratch);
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

void layerNormRows(KernelSet set, float* values, const float* residual, int rows, int width,
                   const float* weight, const float* bias, float eps) {
  switch (set) {
    case KernelSet::avx512: return layerNormAVX512(values, residual, rows, width, weight, bias, eps);
    case KernelSet::avx2: return layerNormAVX2(values, residual, rows, width, weight, bias, eps);
    case KernelSet::baseline: break;
  }
  layerNormBaseline(values, residual, rows, width, weight, bias, eps);
}

void attentionHeads(KernelSet set, const float* qkv, int length, int stride, int heads, int headWidth,
                    int firstHead, int headCount, float scale, float* context, int contextStride, float* scratch) {
  switch (set) {
    case KernelSet::avx512:
      return attentionAVX512(qkv, length, stride, heads, headWidth, firstHead, headCount, scale, context,
                             contextStride, scratch);
    case KernelSet::avx2:
      return attentionAVX2(qkv, length, stride, heads, headWidth, firstHead, headCount, scale, context,
                           contextStride, scratch);
    case KernelSet::baseline: break;
  }
  attentionBaseline(qkv, length, stride, heads, headWidth, firstHead, headCount, scale, context, contextStride,
                    scratch);
}

void attention(KernelSet set, const float* qkv, int length, int stride, int heads, int headWidth, float scale,
               float* context, int contextStride, float* scratch) {
  attentionHeads(set, qkv, length, stride, heads, headWidth, 0, heads, scale, context, contextStride, scratch);
}

void gelu(float* values, std::size_t count) { gelu(kernelSet(), values, count); }

void softmaxRows(float* values, int rows, int width) { softmaxRows(kernelSet(), values, rows, width); }

void layerNormRows(float* values, const float* residual, int rows, int width, const float* weight,
                   const float* bias, float eps) {
  layerNormRows(kernelSet(), values, residual, rows, width, weight, bias, eps);
}

void attention(const float* qkv, int length, int stride, int heads, int headWidth, float scale,
               float* context, int contextStride, float* scratch) {
  attention(kernelSet(), qkv, length, stride, heads, headWidth, scale, context, contextStride, scratch);
}

void attentionHeads(const float* qkv, int length, int stride, int heads, int headWidth, int firstHead,
                    int headCount, float scale, float* context, int contextStride, float* scratch) {
  attentionHeads(kernelSet(), qkv, length, stride, heads, headWidth, firstHead, headCount, scale, context,
                 contextStride, scratch);
}

}  // namespace orvane::minilm
