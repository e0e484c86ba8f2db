#!/usr/bin/env python3
"""Plain NumPy reference of the Whisper maths, used by the numeric tests.

Reads a ggml Whisper model file (f32, f16 or q8_0 matrices) and raw float32
inputs, computes in float64 and writes raw float32 outputs:

  reference.py MODEL AUDIO.f32 TOKENS OUT_DIR

  OUT_DIR/mel.f32      [bands][frames] normalised log-mel of the audio
  OUT_DIR/encoder.f32  [1500][d] encoder output of the first window
  OUT_DIR/logits.f32   [len(TOKENS)][vocabulary] decoder logits of every
                       position for the comma-separated TOKENS
"""
import math
import struct
import sys

import numpy as np


def half_array(raw, count):
    return np.frombuffer(raw, dtype="<f2", count=count).astype(np.float64)


def read_model(path):
    data = open(path, "rb").read()
    pos = 0

    def ints(n):
        nonlocal pos
        values = struct.unpack_from("<%di" % n, data, pos)
        pos += 4 * n
        return values

    magic = struct.unpack_from("<I", data, 0)[0]
    assert magic == 0x67676D6C
    pos = 4
    names = ["vocab", "audio_ctx", "state", "audio_head", "audio_layer", "text_ctx",
             "text_state", "text_head", "text_layer", "mels", "ftype"]
    dims = dict(zip(names, ints(11)))
    n_mel, n_bins = ints(2)
    filters = np.frombuffer(data, dtype="<f4", count=n_mel * n_bins, offset=pos).astype(np.float64)
    pos += 4 * n_mel * n_bins
    filters = filters.reshape(n_mel, n_bins)
    (count,) = ints(1)
    for _ in range(count):
        (length,) = ints(1)
        pos += length
    tensors = {}
    while pos < len(data):
        n_dims, name_len, ttype = ints(3)
        shape = ints(n_dims)
        name = data[pos:pos + name_len].decode()
        pos += name_len
        elements = int(np.prod(shape))
        if ttype == 0:
            values = np.frombuffer(data, dtype="<f4", count=elements, offset=pos).astype(np.float64)
            pos += 4 * elements
        elif ttype == 1:
            values = half_array(data[pos:pos + 2 * elements], elements)
            pos += 2 * elements
        elif ttype == 8:
            blocks = elements // 32
            raw = np.frombuffer(data, dtype=np.uint8, count=blocks * 34, offset=pos).reshape(blocks, 34)
            scales = raw[:, :2].copy().view("<f2").astype(np.float64)
            quants = raw[:, 2:].copy().view(np.int8).astype(np.float64)
            values = (scales * quants).reshape(-1)
            pos += blocks * 34
        else:
            raise SystemExit("unsupported tensor type %d" % ttype)
        # ggml shape is fastest-axis first; NumPy wants it reversed.
        tensors[name] = values.reshape(tuple(reversed(shape)))
    return dims, filters, tensors


def log_mel(samples, filters):
    n = len(samples)
    padded = np.concatenate([samples, np.zeros(480000)])
    centred = np.concatenate([padded[1:201][::-1], padded, np.zeros(200)])
    frames = (n + 480000) // 160
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    index = np.arange(400)[None, :] + 160 * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(centred[index] * window, axis=1)
    power = np.abs(spectrum) ** 2
    mel = filters @ power.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


erf = np.vectorize(math.erf)


def gelu(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def layer_norm(x, weight, bias):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * weight + bias


def softmax(x):
    x = x - x.max(axis=-1, keepdims=True)
    e = np.exp(x)
    return e / e.sum(axis=-1, keepdims=True)


def attention(x, kv, t, prefix, heads, causal):
    q = x @ t[prefix + "query.weight"].T + t[prefix + "query.bias"]
    k = kv @ t[prefix + "key.weight"].T
    v = kv @ t[prefix + "value.weight"].T + t[prefix + "value.bias"]
    d = q.shape[1]
    size = d // heads
    out = np.zeros_like(q)
    for h in range(heads):
        cols = slice(h * size, (h + 1) * size)
        scores = q[:, cols] @ k[:, cols].T / math.sqrt(size)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        out[:, cols] = softmax(scores) @ v[:, cols]
    return out @ t[prefix + "out.weight"].T + t[prefix + "out.bias"]


def mlp(x, t, prefix):
    h = gelu(x @ t[prefix + "mlp.0.weight"].T + t[prefix + "mlp.0.bias"])
    return h @ t[prefix + "mlp.2.weight"].T + t[prefix + "mlp.2.bias"]


def conv(x, weight, bias, stride):
    # x [in][time], weight [out][in][3], padding 1
    padded = np.pad(x, ((0, 0), (1, 1)))
    steps = (x.shape[1] + 2 - 3) // stride + 1
    out = np.zeros((weight.shape[0], steps))
    for k in range(3):
        out += weight[:, :, k] @ padded[:, k:k + stride * (steps - 1) + 1:stride]
    return out + bias.reshape(-1, 1)


def encode(mel_window, dims, t):
    x = gelu(conv(mel_window, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = gelu(conv(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2)).T
    x = x + t["encoder.positional_embedding"]
    for i in range(dims["audio_layer"]):
        p = "encoder.blocks.%d." % i
        x = x + self_attention(x, t, p, dims["audio_head"])
        x = x + mlp(layer_norm(x, t[p + "mlp_ln.weight"], t[p + "mlp_ln.bias"]), t, p)
    return layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])


def self_attention(x, t, p, heads, causal=False):
    h = layer_norm(x, t[p + "attn_ln.weight"], t[p + "attn_ln.bias"])
    return attention(h, h, t, p + "attn.", heads, causal)


def decode(tokens, audio, dims, t):
    x = t["decoder.token_embedding.weight"][tokens] + t["decoder.positional_embedding"][:len(tokens)]
    for i in range(dims["text_layer"]):
        p = "decoder.blocks.%d." % i
        x = x + self_attention(x, t, p, dims["text_head"], causal=True)
        h = layer_norm(x, t[p + "cross_attn_ln.weight"], t[p + "cross_attn_ln.bias"])
        x = x + attention(h, audio, t, p + "cross_attn.", dims["text_head"], False)
        x = x + mlp(layer_norm(x, t[p + "mlp_ln.weight"], t[p + "mlp_ln.bias"]), t, p)
    x = layer_norm(x, t["decoder.ln.weight"], t["decoder.ln.bias"])
    return x @ t["decoder.token_embedding.weight"].T


def main():
    model_path, audio_path, token_text, out_dir = sys.argv[1:5]
    dims, filters, t = read_model(model_path)
    samples = np.fromfile(audio_path, dtype="<f4").astype(np.float64)
    mel = log_mel(samples, filters)
    mel.astype("<f4").tofile(out_dir + "/mel.f32")
    content = mel.shape[1] - 3000
    window = np.zeros((mel.shape[0], 3000))
    take = min(3000, content)
    window[:, :take] = mel[:, :take]
    audio = encode(window, dims, t)
    audio.astype("<f4").tofile(out_dir + "/encoder.f32")
    tokens = [int(v) for v in token_text.split(",")]
    decode(tokens, audio, dims, t).astype("<f4").tofile(out_dir + "/logits.f32")


if __name__ == "__main__":
    main()
