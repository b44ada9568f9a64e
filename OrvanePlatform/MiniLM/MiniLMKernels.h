#pragma once

#include <cstddef>

namespace orvane::minilm {

// The encoder's steps between its matrix products (and a short sequence's
// attention), in loops the compiler turns into vector code. Each is built
// for three instruction sets; the widest one the processor reports (and the
// system lets programs use) is taken on first use. Their results are within
// a few float roundings of the libm-based, double-precision forms.

enum class KernelSet {
  baseline,  // SSE2, which every x86-64 has
  avx2,      // AVX2 with FMA
  avx512,    // AVX-512F
};

// The set gelu and softmaxRows below run: the widest this processor runs.
KernelSet kernelSet();
const char* kernelSetName(KernelSet set);

// Each value x becomes x·Φ(x), the erf-based GELU.
void gelu(float* values, std::size_t count);

// Each of the `rows` rows of `width` values becomes its softmax.
void softmaxRows(float* values, int rows, int width);

// Each of the `rows` rows of `width` values, with the same row of
// `residual` added first where that is not null, becomes its layer
// normalisation: (x − mean) / √(variance + eps), times `weight`, plus `bias`.
void layerNormRows(float* values, const float* residual, int rows, int width, const float* weight,
                   const float* bias, float eps);

// Self-attention over one sequence of `length` rows, `stride` floats apart,
// each holding its queries, keys and values side by side (heads·headWidth
// floats each): row i of `context` (rows `contextStride` apart) becomes, head
// by head, softmax(q_i·Kᵀ·scale)·V. `scratch` holds
// (length + 7)·(headWidth + 1) floats.
void attention(const float* qkv, int length, int stride, int heads, int headWidth, float scale,
               float* context, int contextStride, float* scratch);
// attention() for the heads [firstHead, firstHead + headCount) alone: their
// columns of `context` are written, the other heads' are left as they are.
// Each head's columns are what attention() gives them.
void attentionHeads(const float* qkv, int length, int stride, int heads, int headWidth, int firstHead,
                    int headCount, float scale, float* context, int contextStride, float* scratch);

// The same in a given set, which must be one the processor runs (at most
// kernelSet()): for comparing the sets.
void gelu(KernelSet set, float* values, std::size_t count);
void softmaxRows(KernelSet set, float* values, int rows, int width);
void layerNormRows(KernelSet set, float* values, const float* residual, int rows, int width,
                   const float* weight, const float* bias, float eps);
void attention(KernelSet set, const float* qkv, int length, int stride, int heads, int headWidth, float scale,
               float* context, int contextStride, float* scratch);
void attentionHeads(KernelSet set, const float* qkv, int length, int stride, int heads, int headWidth,
                    int firstHead, int headCount, float scale, float* context, int contextStride, float* scratch);

}  // namespace orvane::minilm
