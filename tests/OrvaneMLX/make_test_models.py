"""Writes the runtime tests' models into a folder.

  with-template/gemma-3-270m-q4_k_m.gguf   the text model with a small chat
                                            template that lists the tools
  no-template/gemma-3-270m-q4_k_m.gguf     the unchanged model (no template)
  */mmproj-tiny-f32.gguf                    a tiny random gemma3-type vision
                                            projector fitting the text model

Usage: make_test_models.py <gemma gguf> <output folder>
"""
import os
import subprocess
import sys

import numpy as np
import gguf

TEMPLATE = (
    "{{ bos_token }}"
    "{% if tools %}<start_of_turn>system\nTools:{% for tool in tools %} {{ tool.function.name }}{% endfor %}"
    "<end_of_turn>\n{% endif %}"
    "{% for message in messages %}<start_of_turn>"
    "{{ 'model' if message.role == 'assistant' else message.role }}\n"
    "{{ message.content }}<end_of_turn>\n{% endfor %}"
    "{% if add_generation_prompt %}<start_of_turn>model\n{% endif %}"
)


def text_embedding_length(path):
    reader = gguf.GGUFReader(path)
    field = reader.fields["gemma3.embedding_length"]
    return int(field.parts[field.data[0]][0])


def write_projector(path, n_embd_text):
    rng = np.random.default_rng(7)
    width, ff, patch, size = 32, 64, 14, 224
    writer = gguf.GGUFWriter(path, "clip")
    writer.add_bool("clip.has_vision_encoder", True)
    writer.add_string("clip.projector_type", "gemma3")
    writer.add_bool("clip.use_gelu", True)
    writer.add_uint32("clip.vision.image_size", size)
    writer.add_uint32("clip.vision.patch_size", patch)
    writer.add_uint32("clip.vision.embedding_length", width)
    writer.add_uint32("clip.vision.feed_forward_length", ff)
    writer.add_uint32("clip.vision.block_count", 1)
    writer.add_uint32("clip.vision.attention.head_count", 2)
    writer.add_float32("clip.vision.attention.layer_norm_epsilon", 1e-6)
    writer.add_uint32("clip.vision.projection_dim", n_embd_text)
    writer.add_array("clip.vision.image_mean", [0.5, 0.5, 0.5])
    writer.add_array("clip.vision.image_std", [0.5, 0.5, 0.5])

    def tensor(name, *shape, fill=None):
        data = np.full(shape, fill, np.float32) if fill is not None else rng.standard_normal(shape).astype(np.float32) * 0.02
        writer.add_tensor(name, data)

    tensor("v.patch_embd.weight", width, 3, patch, patch)
    tensor("v.patch_embd.bias", width)
    tensor("v.position_embd.weight", (size // patch) ** 2, width)
    for part in ("attn_q", "attn_k", "attn_v", "attn_out"):
        tensor(f"v.blk.0.{part}.weight", width, width)
        tensor(f"v.blk.0.{part}.bias", width)
    for norm in ("ln1", "ln2"):
        tensor(f"v.blk.0.{norm}.weight", width, fill=1.0)
        tensor(f"v.blk.0.{norm}.bias", width, fill=0.0)
    tensor("v.blk.0.ffn_up.weight", ff, width)
    tensor("v.blk.0.ffn_up.bias", ff)
    tensor("v.blk.0.ffn_down.weight", width, ff)
    tensor("v.blk.0.ffn_down.bias", width)
    tensor("v.post_ln.weight", width, fill=1.0)
    tensor("v.post_ln.bias", width, fill=0.0)
    tensor("mm.input_projection.weight", width, n_embd_text)
    tensor("mm.soft_emb_norm.weight", width, fill=1.0)
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


def main():
    source, out = sys.argv[1], sys.argv[2]
    name = os.path.basename(source)
    for folder in ("with-template", "no-template"):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    os.symlink(os.path.abspath(source), os.path.join(out, "no-template", name))
    template_file = os.path.join(out, "template.jinja")
    with open(template_file, "w") as f:
        f.write(TEMPLATE)
    subprocess.run(
        [sys.executable, "-m", "gguf.scripts.gguf_new_metadata", "--force", "--chat-template-file", template_file,
         source, os.path.join(out, "with-template", name)],
        check=True, stdout=subprocess.DEVNULL)
    n_embd = text_embedding_length(source)
    for folder in ("with-template", "no-template"):
        write_projector(os.path.join(out, folder, "mmproj-tiny-f32.gguf"), n_embd)


if __name__ == "__main__":
    main()
