"""The text embedder benchmark's peer: sentence-transformers' encode() of the
sentences on stdin (a JSON list) with the model in --model, on the CPU with
--threads threads, at its default batch size. Prints the best of --rounds
rounds as "sentences_per_s <rate>" after one warm-up round.
Run through the benchmark, with the folder from ./install on PYTHONPATH."""
import argparse
import json
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", required=True)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sentences = json.load(sys.stdin)

    import torch
    torch.set_num_threads(args.threads)
    torch.set_num_interop_threads(1)
    from sentence_transformers import SentenceTransformer

    model = SentenceTransformer(args.model, device="cpu")
    model.encode(sentences)
    best = 0.0
    for _ in range(args.rounds):
        start = time.perf_counter()
        model.encode(sentences)
        best = max(best, len(sentences) / (time.perf_counter() - start))
    print(f"sentences_per_s {best:.3f}", flush=True)


if __name__ == "__main__":
    main()
