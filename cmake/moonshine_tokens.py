#!/usr/bin/env python3
"""Writes the token list sherpa-onnx's offline recogniser reads for Moonshine.

    moonshine_tokens.py TOKENIZER_BIN TOKENS_TXT

tokenizer.bin holds the byte string of every token after its varint length.
The recogniser reads each token base64-encoded with its id, "=" for an empty
one, and the word-start mark as a plain space.
"""

import base64
import os
import sys


def pieces(data):
    at = 0
    while at < len(data):
        length, shift = 0, 0
        while True:
            byte = data[at]
            at += 1
            length |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                break
        yield data[at:at + length]
        at += length


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as tokenizer:
        data = tokenizer.read()
    partial = target + ".partial"
    with open(partial, "w") as out:
        for index, piece in enumerate(pieces(data)):
            text = piece.replace("\u2581".encode(), b" ")
            out.write(f"{base64.b64encode(text).decode() if text else '='} {index}\n")
    os.replace(partial, target)


if __name__ == "__main__":
    main()
