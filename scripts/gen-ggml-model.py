#!/usr/bin/env python3
"""Writes a ggml Whisper model file with random weights.

The file has the real layout of a multilingual Whisper model of the chosen size: the
magic, the hyper-parameters, a mel filter bank, a byte-level vocabulary of the real
size and every tensor with its real name, type and shape. The weights are random, so
the text it produces is noise; it exists so that loading and decoding can be exercised
without downloading real weights.

--eot-bias makes the decoder's final norm favour ending the run (the end-of-text token
and the window's closing timestamp) right after one word token, so decoding stops after
a couple of tokens and a run stays short.

Standard library only.
"""

import argparse
import math
import os
import random
import struct
import sys

GGML_MAGIC = 0x67676D6C
FTYPE_F16 = 1
TYPE_F32 = 0
TYPE_F16 = 1

# name: (n_audio_state, n_audio_head, n_audio_layer); text side is the same for these.
SIZES = {
    "micro": (64, 1, 1),  # not a real size: the smallest file the loader takes (7 MB)
    "tiny": (384, 6, 4),
    "base": (512, 8, 6),
    # The size class of the largest catalogue entry (about 1.5 GB): for load-time benchmarks.
    "medium": (1024, 16, 24),
}
N_VOCAB = 51865  # multilingual vocabulary incl. special and timestamp tokens
N_VOCAB_IN_FILE = 50257  # the byte-level tokens; the loader adds the special ones
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_MELS = 80
N_FFT_BINS = 201  # 400-point FFT
SAMPLE_RATE = 16000
TOKEN_EOT = 50257  # multilingual end-of-text
TOKEN_LAST_TIMESTAMP = N_VOCAB - 1  # <|30.00|>, the end of a 30-second window


def mel_filters(n_mels, n_bins):
    """Slaney-style triangular mel filter bank with area normalisation."""

    def hz_to_mel(f):
        f_sp = 200.0 / 3
        mel = f / f_sp
        min_log_hz = 1000.0
        min_log_mel = min_log_hz / f_sp
        logstep = math.log(6.4) / 27.0
        if f >= min_log_hz:
            mel = min_log_mel + math.log(f / min_log_hz) / logstep
        return mel

    def mel_to_hz(m):
        f_sp = 200.0 / 3
        min_log_hz = 1000.0
        min_log_mel = min_log_hz / f_sp
        logstep = math.log(6.4) / 27.0
        if m >= min_log_mel:
            return min_log_hz * math.exp(logstep * (m - min_log_mel))
        return f_sp * m

    fft_freqs = [i * (SAMPLE_RATE / 2) / (n_bins - 1) for i in range(n_bins)]
    lo, hi = hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2)
    mel_pts = [mel_to_hz(lo + (hi - lo) * i / (n_mels + 1)) for i in range(n_mels + 2)]
    out = []
    for m in range(n_mels):
        left, centre, right = mel_pts[m], mel_pts[m + 1], mel_pts[m + 2]
        norm = 2.0 / (right - left)
        for f in fft_freqs:
            up = (f - left) / (centre - left)
            down = (right - f) / (right - centre)
            out.append(max(0.0, min(up, down)) * norm)
    return out


def vocabulary(rng):
    """256 single bytes first (so any text tokenises), then unique pseudo-words."""
    tokens = [bytes([b]) for b in range(256)]
    seen = set(tokens)
    letters = "abcdefghijklmnopqrstuvwxyz"
    while len(tokens) < N_VOCAB_IN_FILE:
        word = "".join(rng.choice(letters) for _ in range(rng.randint(2, 8)))
        if rng.random() < 0.6:
            word = " " + word
        if rng.random() < 0.1:
            word = word.capitalize()
        raw = word.encode()
        if raw not in seen:
            seen.add(raw)
            tokens.append(raw)
    return tokens


class Pools:
    """Random values are drawn once into small pools and tiled, which keeps a
    150 MB file fast to write in pure Python while staying deterministic."""

    POOL = 1 << 16
    CHUNK = 1 << 12

    def __init__(self, rng):
        self.rng = rng
        self.cache = {}

    def pool(self, fmt, scale):
        key = (fmt, scale)
        if key not in self.cache:
            vals = [self.rng.gauss(0.0, scale) for _ in range(self.POOL)]
            data = struct.pack("<%d%s" % (self.POOL, fmt), *vals)
            self.cache[key] = data + data[: self.CHUNK * struct.calcsize(fmt)]
        return self.cache[key]

    def random_bytes(self, fmt, scale, count):
        size = struct.calcsize(fmt)
        data = self.pool(fmt, scale)
        parts = []
        left = count
        while left > 0:
            n = min(left, self.CHUNK)
            start = self.rng.randrange(self.POOL) * size
            parts.append(data[start : start + n * size])
            left -= n
        return b"".join(parts)


def tensor_specs(n_state, n_layer):
    """(name, ggml dims ne0.., type, init) for every tensor the loader expects."""
    s, f = n_state, 4 * n_state
    specs = [
        ("encoder.positional_embedding", [s, N_AUDIO_CTX], TYPE_F32, ("rand", 0.02)),
        ("encoder.conv1.weight", [3, N_MELS, s], TYPE_F16, ("rand", 1 / math.sqrt(3 * N_MELS))),
        ("encoder.conv1.bias", [1, s], TYPE_F32, ("const", 0.0)),
        ("encoder.conv2.weight", [3, s, s], TYPE_F16, ("rand", 1 / math.sqrt(3 * s))),
        ("encoder.conv2.bias", [1, s], TYPE_F32, ("const", 0.0)),
        ("encoder.ln_post.weight", [s], TYPE_F32, ("const", 1.0)),
        ("encoder.ln_post.bias", [s], TYPE_F32, ("const", 0.0)),
    ]

    def block(prefix, cross):
        out = []
        parts = [("attn", "attn_ln")] + ([("cross_attn", "cross_attn_ln")] if cross else [])
        for attn, ln in parts:
            out += [
                (f"{prefix}.{ln}.weight", [s], TYPE_F32, ("const", 1.0)),
                (f"{prefix}.{ln}.bias", [s], TYPE_F32, ("const", 0.0)),
                (f"{prefix}.{attn}.query.weight", [s, s], TYPE_F16, ("rand", 1 / math.sqrt(s))),
                (f"{prefix}.{attn}.query.bias", [s], TYPE_F32, ("const", 0.0)),
                (f"{prefix}.{attn}.key.weight", [s, s], TYPE_F16, ("rand", 1 / math.sqrt(s))),
                (f"{prefix}.{attn}.value.weight", [s, s], TYPE_F16, ("rand", 1 / math.sqrt(s))),
                (f"{prefix}.{attn}.value.bias", [s], TYPE_F32, ("const", 0.0)),
                (f"{prefix}.{attn}.out.weight", [s, s], TYPE_F16, ("rand", 1 / math.sqrt(s))),
                (f"{prefix}.{attn}.out.bias", [s], TYPE_F32, ("const", 0.0)),
            ]
        out += [
            (f"{prefix}.mlp_ln.weight", [s], TYPE_F32, ("const", 1.0)),
            (f"{prefix}.mlp_ln.bias", [s], TYPE_F32, ("const", 0.0)),
            (f"{prefix}.mlp.0.weight", [s, f], TYPE_F16, ("rand", 1 / math.sqrt(s))),
            (f"{prefix}.mlp.0.bias", [f], TYPE_F32, ("const", 0.0)),
            (f"{prefix}.mlp.2.weight", [f, s], TYPE_F16, ("rand", 1 / math.sqrt(f))),
            (f"{prefix}.mlp.2.bias", [s], TYPE_F32, ("const", 0.0)),
        ]
        return out

    for i in range(n_layer):
        specs += block(f"encoder.blocks.{i}", cross=False)
    specs += [
        ("decoder.positional_embedding", [s, N_TEXT_CTX], TYPE_F32, ("rand", 0.02)),
        ("decoder.token_embedding.weight", [s, N_VOCAB], TYPE_F16, ("rand", 0.05)),
    ]
    for i in range(n_layer):
        specs += block(f"decoder.blocks.{i}", cross=True)
    specs += [
        ("decoder.ln.weight", [s], TYPE_F32, ("const", 1.0)),
        ("decoder.ln.bias", [s], TYPE_F32, ("const", 0.0)),
    ]
    return specs


def write_model(path, size, seed, eot_bias):
    n_state, n_head, n_layer = SIZES[size]
    rng = random.Random(seed)
    pools = Pools(rng)
    tmp = path + ".part"
    with open(tmp, "wb") as out:
        out.write(struct.pack("<I", GGML_MAGIC))
        out.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, n_state, n_head, n_layer,
                              N_TEXT_CTX, n_state, n_head, n_layer, N_MELS, FTYPE_F16))
        filters = mel_filters(N_MELS, N_FFT_BINS)
        out.write(struct.pack("<ii", N_MELS, N_FFT_BINS))
        out.write(struct.pack("<%df" % len(filters), *filters))
        tokens = vocabulary(rng)
        out.write(struct.pack("<i", len(tokens)))
        for t in tokens:
            out.write(struct.pack("<i", len(t)))
            out.write(t)

        # Rows of the token embedding that the final norm's bias points along: the
        # logits are norm(x) . embedding[token].
        word = next(i for i, t in enumerate(tokens) if i >= 256 and t.startswith(b" "))
        rows = {}
        for name, ne, ttype, (kind, value) in tensor_specs(n_state, n_layer):
            count = 1
            for d in ne:
                count *= d
            fmt = "e" if ttype == TYPE_F16 else "f"
            if kind == "const":
                data = struct.pack("<%d%s" % (count, fmt), *([value] * count))
            else:
                data = pools.random_bytes(fmt, value, count)
            if name == "decoder.token_embedding.weight":
                row = n_state * struct.calcsize(fmt)
                for token in (TOKEN_EOT, TOKEN_LAST_TIMESTAMP, word):
                    rows[token] = struct.unpack("<%d%s" % (n_state, fmt),
                                                data[token * row : (token + 1) * row])
            if eot_bias > 0 and name == "decoder.ln.weight":
                # The input barely matters, so the bias below decides every step.
                data = struct.pack("<%df" % count, *([0.01] * count))
            if eot_bias > 0 and name == "decoder.ln.bias":
                # The engine never starts a run with end-of-text or with a late
                # timestamp, so the first token is the word. Next comes the closing
                # timestamp of the window (in timestamp mode, end-of-text without any
                # timestamp counts as a failed decode and is retried at higher
                # temperatures); end-of-text stays close behind for the modes without
                # timestamps. Every step is confident, so nothing falls back.
                bias = [0.0] * count
                for token, weight in ((TOKEN_LAST_TIMESTAMP, 1.2 * eot_bias),
                                      (TOKEN_EOT, eot_bias), (word, 0.8 * eot_bias)):
                    vec = rows[token]
                    norm = math.sqrt(sum(v * v for v in vec)) or 1.0
                    for i, v in enumerate(vec):
                        bias[i] += weight * v / (norm * norm)
                data = struct.pack("<%df" % count, *bias)
            name_raw = name.encode()
            out.write(struct.pack("<iii", len(ne), len(name_raw), ttype))
            out.write(struct.pack("<%di" % len(ne), *ne))
            out.write(name_raw)
            out.write(data)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output", help="model file to write")
    ap.add_argument("--size", choices=sorted(SIZES), default="tiny")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--eot-bias", type=float, default=0.0,
                    help="end-of-text logit the decoder's final norm aims for (0 = none; "
                         "about 25 ends every run after one word token)")
    args = ap.parse_args()
    write_model(args.output, args.size, args.seed, args.eot_bias)
    return 0


if __name__ == "__main__":
    sys.exit(main())
