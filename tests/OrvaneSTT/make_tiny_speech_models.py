#!/usr/bin/env python3
"""Writes tiny random speech models in the layouts the on-device engines load.

    make_tiny_speech_models.py whisper   FOLDER [PAD_BYTES]
    make_tiny_speech_models.py parakeet  FOLDER
    make_tiny_speech_models.py nemotron  FOLDER

The weights are random, so the text they produce means nothing: the models
exist to load, run and unload through the engine layer in a few milliseconds.
The file names are the ones the engines download, so a folder written here
passes for a downloaded model set. PAD_BYTES adds an unused block of zeros to
the Whisper encoder, for download tests that need a model of a real size.
"""

import base64
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURES = 80
rng = np.random.default_rng(24)


def weight(name, *shape):
    return numpy_helper.from_array((rng.standard_normal(shape) * 0.5).astype(np.float32), name)


def ints(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="orvane-tests")
    model.ir_version = 8
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def f32(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def i64(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.INT64, shape)


def i32(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.INT32, shape)


# MARK: Whisper

def whisper(folder, pad_bytes=0):
    vocab, state, text_ctx, audio_ctx = 64, 8, 16, 4
    text_tokens = 50
    specials = dict(eot=50, sot=51, translate=52, transcribe=53, sot_lm=54, sot_prev=55, no_speech=56,
                    no_timestamps=57, blank_id=58)
    metadata = dict(model_type="whisper-base", n_mels=FEATURES, n_audio_ctx=audio_ctx, n_audio_state=state,
                    n_audio_head=1, n_audio_layer=1, n_text_ctx=text_ctx, n_text_state=state, n_text_head=1,
                    n_text_layer=1, n_vocab=vocab, is_multilingual=0, sot_sequence=str(specials["sot"]),
                    all_language_tokens="", all_language_codes="", **specials)

    nodes = [
        helper.make_node("ReduceMean", ["mel"], ["pooled"], axes=[2], keepdims=0),
        helper.make_node("MatMul", ["pooled", "wk"], ["k_flat"]),
        helper.make_node("MatMul", ["pooled", "wv"], ["v_flat"]),
        helper.make_node("Reshape", ["k_flat", "cross_shape"], ["n_layer_cross_k"]),
        helper.make_node("Reshape", ["v_flat", "cross_shape"], ["n_layer_cross_v"]),
    ]
    graph = helper.make_graph(
        nodes, "whisper_encoder", [f32("mel", ["N", FEATURES, "T"])],
        [f32("n_layer_cross_k", [1, "N", audio_ctx, state]), f32("n_layer_cross_v", [1, "N", audio_ctx, state])],
        [weight("wk", FEATURES, audio_ctx * state), weight("wv", FEATURES, audio_ctx * state),
         ints("cross_shape", [1, -1, audio_ctx, state])])
    if pad_bytes:
        graph.initializer.append(numpy_helper.from_array(np.zeros(pad_bytes // 4, dtype=np.float32), "padding"))
    save(graph, os.path.join(folder, "base-encoder.int8.onnx"), metadata)

    nodes = [
        helper.make_node("Gather", ["embedding", "tokens"], ["embedded"]),
        helper.make_node("ReduceMean", ["n_layer_cross_k"], ["audio"],
                         axes=[0, 2], keepdims=0),
        helper.make_node("Unsqueeze", ["audio", "one"], ["audio_row"]),
        helper.make_node("Add", ["embedded", "audio_row"], ["mixed"]),
        helper.make_node("MatMul", ["mixed", "out"], ["logits"]),
        helper.make_node("Identity", ["in_n_layer_self_k_cache"], ["out_n_layer_self_k_cache"]),
        helper.make_node("Identity", ["in_n_layer_self_v_cache"], ["out_n_layer_self_v_cache"]),
    ]
    cache = [1, "N", text_ctx, state]
    graph = helper.make_graph(
        nodes, "whisper_decoder",
        [i64("tokens", ["N", "n"]), f32("in_n_layer_self_k_cache", cache), f32("in_n_layer_self_v_cache", cache),
         f32("n_layer_cross_k", [1, "N", audio_ctx, state]), f32("n_layer_cross_v", [1, "N", audio_ctx, state]),
         i64("offset", [1])],
        [f32("logits", ["N", "n", vocab]), f32("out_n_layer_self_k_cache", cache),
         f32("out_n_layer_self_v_cache", cache)],
        [weight("embedding", vocab, state), weight("out", state, vocab), ints("one", [1])])
    save(graph, os.path.join(folder, "base-decoder.int8.onnx"))

    with open(os.path.join(folder, "base-tokens.txt"), "w") as out:
        for i in range(text_tokens):
            word = (" " if i % 3 == 0 else "") + chr(ord("a") + i % 26) * (1 + i // 26)
            out.write(f"{base64.b64encode(word.encode()).decode()} {i}\n")


# MARK: NeMo transducers (Parakeet TDT offline, Nemotron cache-aware streaming)

def transducer_parts(folder, tokens, hidden, joiner_outputs, encoder_inputs, encoder_outputs, extra_nodes, metadata):
    channels, joint, sub = 8, 8, 8
    nodes = [
        helper.make_node("Conv", ["audio_signal", "conv"], ["outputs"], strides=[sub], pads=[0, sub - 1]),
        helper.make_node("Add", ["length", "seven"], ["padded_length"]),
        helper.make_node("Div", ["padded_length", "eight"], ["encoded_lengths"]),
    ] + extra_nodes
    graph = helper.make_graph(
        nodes, "encoder", encoder_inputs, encoder_outputs,
        [weight("conv", channels, FEATURES, sub), ints("seven", [sub - 1]), ints("eight", [sub])])
    save(graph, os.path.join(folder, "encoder.int8.onnx"), metadata)

    nodes = [
        helper.make_node("Cast", ["targets"], ["targets64"], to=TensorProto.INT64),
        helper.make_node("Gather", ["embedding", "targets64"], ["embedded"]),
        helper.make_node("Transpose", ["embedded"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["states.1"], ["states"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["162"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [i32("targets", ["N", 1]), i32("target_length", ["N"]), f32("states.1", [1, "N", hidden]),
         f32("onnx::Slice_3", [1, "N", hidden])],
        [f32("outputs", ["N", hidden, 1]), i32("prednet_lengths", ["N"]), f32("states", [1, "N", hidden]),
         f32("162", [1, "N", hidden])],
        [weight("embedding", tokens, hidden)])
    save(graph, os.path.join(folder, "decoder.int8.onnx"))

    nodes = [
        helper.make_node("Reshape", ["encoder_outputs", "enc_shape"], ["enc"]),
        helper.make_node("Reshape", ["decoder_outputs", "dec_shape"], ["dec"]),
        helper.make_node("MatMul", ["enc", "we"], ["enc_joint"]),
        helper.make_node("MatMul", ["dec", "wd"], ["dec_joint"]),
        helper.make_node("Add", ["enc_joint", "dec_joint"], ["joint"]),
        helper.make_node("Tanh", ["joint"], ["activated"]),
        helper.make_node("MatMul", ["activated", "wo"], ["flat"]),
        helper.make_node("Reshape", ["flat", "out_shape"], ["outputs"]),
    ]
    graph = helper.make_graph(
        nodes, "joiner",
        [f32("encoder_outputs", ["N", channels, "T"]), f32("decoder_outputs", ["N", hidden, "U"])],
        [f32("outputs", ["N", "T", "U", joiner_outputs])],
        [weight("we", channels, joint), weight("wd", hidden, joint), weight("wo", joint, joiner_outputs),
         ints("enc_shape", [-1, channels]), ints("dec_shape", [-1, hidden]),
         ints("out_shape", [-1, 1, 1, joiner_outputs])])
    save(graph, os.path.join(folder, "joiner.int8.onnx"))

    with open(os.path.join(folder, "tokens.txt"), "w") as out:
        for i in range(tokens - 1):
            piece = ("\u2581" if i % 2 == 0 else "") + chr(ord("a") + i % 26)
            out.write(f"{piece} {i}\n")
        out.write(f"<blk> {tokens - 1}\n")


def nemo_metadata(tokens, hidden):
    return dict(model_type="EncDecRNNTBPEModel", vocab_size=tokens - 1, subsampling_factor=8,
                normalize_type="per_feature", pred_rnn_layers=1, pred_hidden=hidden, feat_dim=FEATURES)


def parakeet(folder):
    tokens, hidden = 16, 8
    metadata = nemo_metadata(tokens, hidden)
    metadata["url"] = "https://example.invalid/parakeet-tdt-0.6b-v3"
    transducer_parts(folder, tokens, hidden, tokens + 5,
                     [f32("audio_signal", ["N", FEATURES, "T"]), i64("length", ["N"])],
                     [f32("outputs", ["N", 8, "T2"]), i64("encoded_lengths", ["N"])], [], metadata)


def nemotron(folder):
    tokens, hidden = 16, 8
    metadata = nemo_metadata(tokens, hidden)
    metadata.update(window_size=16, chunk_shift=16, cache_last_channel_dim1=1, cache_last_channel_dim2=4,
                    cache_last_channel_dim3=8, cache_last_time_dim1=1, cache_last_time_dim2=8,
                    cache_last_time_dim3=2)
    cache = ["a", "b", "c", "d"]
    time_cache = ["e", "f", "g", "h"]
    transducer_parts(folder, tokens, hidden, tokens,
                     [f32("audio_signal", ["N", FEATURES, "T"]), i64("length", ["N"]),
                      f32("cache_last_channel", cache), f32("cache_last_time", time_cache),
                      i64("cache_last_channel_len", ["N"])],
                     [f32("outputs", ["N", 8, "T2"]), i64("encoded_lengths", ["N"]),
                      f32("cache_last_channel_next", cache), f32("cache_last_time_next", time_cache),
                      i64("cache_last_channel_next_len", ["N"])],
                     [helper.make_node("Identity", ["cache_last_channel"], ["cache_last_channel_next"]),
                      helper.make_node("Identity", ["cache_last_time"], ["cache_last_time_next"]),
                      helper.make_node("Identity", ["cache_last_channel_len"], ["cache_last_channel_next_len"])],
                     metadata)


def main():
    kind = sys.argv[1]
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    if kind == "whisper":
        whisper(folder, int(sys.argv[3]) if len(sys.argv) > 3 else 0)
    else:
        {"parakeet": parakeet, "nemotron": nemotron}[kind](folder)


if __name__ == "__main__":
    main()
