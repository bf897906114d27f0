#!/usr/bin/env python3
"""Regenerates the sounds and pictures compiled into Orvel Dora.

Everything is synthesised from code with the standard library only (wave,
struct, zlib, math), so running it again gives byte-identical files:

    python3 tools/generate-resources.py [resources folder]
"""
import math
import os
import struct
import sys
import wave
import zlib

RATE = 22050

# ---------------------------------------------------------------- sounds


def envelope(t, length, attack=0.006, release=0.04, decay=None):
    """Soft attack, optional exponential decay, short fade at the end so
    no sound ends in a click."""
    a = min(1.0, t / attack) if attack > 0 else 1.0
    r = min(1.0, max(0.0, (length - t) / release))
    d = math.exp(-t / decay) if decay else 1.0
    return a * r * d


def tone(freq, length, amp=0.5, decay=None, harmonics=((1, 1.0),), attack=0.006, vibrato=0.0):
    out = []
    n = int(length * RATE)
    phase = [0.0] * len(harmonics)
    for i in range(n):
        t = i / RATE
        f = freq(t) if callable(freq) else freq
        if vibrato:
            f *= 1.0 + vibrato * math.sin(2 * math.pi * 5.5 * t)
        s = 0.0
        for k, (mult, weight) in enumerate(harmonics):
            phase[k] += 2 * math.pi * f * mult / RATE
            s += weight * math.sin(phase[k])
        out.append(amp * s * envelope(t, length, attack=attack, decay=decay))
    return out


def silence(length):
    return [0.0] * int(length * RATE)


def mix(*tracks):
    n = max(len(t) for t, _ in tracks) if tracks else 0
    out = [0.0] * n
    for track, offset in tracks:
        start = int(offset * RATE)
        for i, v in enumerate(track):
            if start + i < n:
                out[start + i] += v
            else:
                out.append(v)
    return out


def place(parts):
    """parts: list of (track, start seconds)."""
    length = max(int(s * RATE) + len(t) for t, s in parts)
    out = [0.0] * length
    for track, start in parts:
        o = int(start * RATE)
        for i, v in enumerate(track):
            out[o + i] += v
    return out


def noise(length, amp, decay, seed=12345):
    state = seed
    out = []
    prev = 0.0
    for i in range(int(length * RATE)):
        state = (1103515245 * state + 12345) & 0x7FFFFFFF
        v = state / 0x3FFFFFFF - 1.0
        prev = 0.6 * prev + 0.4 * v  # a little low-pass keeps it soft
        t = i / RATE
        out.append(amp * prev * envelope(t, length, attack=0.001, release=0.01, decay=decay))
    return out


BELL = ((1, 1.0), (2.0, 0.35), (3.01, 0.12), (4.2, 0.06))
SOFT = ((1, 1.0), (2, 0.2), (3, 0.05))
WARM = ((1, 1.0), (2, 0.45), (3, 0.25), (4, 0.12), (5, 0.06))


def glide(f0, f1, length):
    return lambda t: f0 + (f1 - f0) * min(1.0, t / length)


def sounds():
    return {
        # Sign-on and buddy online: a bright rising pair of bell notes.
        "aim_dooropen.wav": place([
            (tone(523.25, 0.22, 0.35, decay=0.12, harmonics=BELL), 0.0),
            (tone(783.99, 0.45, 0.35, decay=0.16, harmonics=BELL), 0.11),
        ]),
        # Sign-off and buddy offline: the same pair falling, lower and duller.
        "aim_doorslam.wav": place([
            (tone(392.00, 0.22, 0.35, decay=0.10, harmonics=SOFT), 0.0),
            (tone(261.63, 0.40, 0.38, decay=0.14, harmonics=SOFT), 0.11),
            (noise(0.06, 0.12, 0.02, seed=7), 0.11),
        ]),
        # Incoming message: a quick, friendly two-step "bloop" upwards.
        "aim_imrcv.wav": place([
            (tone(glide(660, 880, 0.05), 0.12, 0.4, decay=0.07, harmonics=SOFT), 0.0),
            (tone(glide(990, 1320, 0.04), 0.22, 0.35, decay=0.08, harmonics=SOFT), 0.09),
        ]),
        # Outgoing message: a short soft swoosh that rises.
        "aim_imsend.wav": place([
            (tone(glide(440, 1100, 0.16), 0.2, 0.35, decay=0.09, harmonics=SOFT), 0.0),
            (noise(0.12, 0.05, 0.05, seed=99), 0.0),
        ]),
        # Error: three even, insistent beeps.
        "aim_newalert.wav": place([
            (tone(880, 0.09, 0.3, harmonics=((1, 1.0), (3, 0.15)), attack=0.004), 0.0),
            (tone(880, 0.09, 0.3, harmonics=((1, 1.0), (3, 0.15)), attack=0.004), 0.15),
            (tone(880, 0.12, 0.3, harmonics=((1, 1.0), (3, 0.15)), attack=0.004), 0.30),
        ]),
        # End of a talk: three falling notes.
        "aim_talkend.wav": place([
            (tone(659.25, 0.16, 0.3, decay=0.1, harmonics=WARM), 0.0),
            (tone(523.25, 0.16, 0.3, decay=0.1, harmonics=WARM), 0.13),
            (tone(392.00, 0.34, 0.3, decay=0.14, harmonics=WARM), 0.26),
        ]),
        # Ringing: a warbling two-tone trill.
        # (the phase runs on across the switches, so the trill has no clicks)
        "aim_ring.wav": tone(lambda t: 480 if int(t * 24) % 2 == 0 else 620, 0.8, 0.3,
                             harmonics=((1, 1.0), (2, 0.12)), attack=0.01),
        # New mail: a shimmering bell arpeggio.
        "aim_newmail.wav": place([
            (tone(1046.5, 0.5, 0.22, decay=0.2, harmonics=BELL), 0.0),
            (tone(1318.5, 0.45, 0.22, decay=0.2, harmonics=BELL), 0.07),
            (tone(1568.0, 0.45, 0.22, decay=0.2, harmonics=BELL), 0.14),
        ]),
        # Cash register: a drawer rattle and a high ding.
        "aim_cashregister.wav": place([
            (noise(0.12, 0.35, 0.04, seed=4242), 0.0),
            (noise(0.08, 0.25, 0.03, seed=777), 0.09),
            (tone(2093.0, 0.55, 0.3, decay=0.18, harmonics=BELL), 0.16),
        ]),
        # Talk stopped: one low, short blip.
        "aim_talkstop.wav": tone(glide(440, 330, 0.1), 0.16, 0.4, decay=0.08, harmonics=SOFT),
        # Talk begins: one short rising blip.
        "aim_talkbeg.wav": tone(glide(440, 660, 0.08), 0.16, 0.4, decay=0.08, harmonics=SOFT),
        # Telephone: a dual-tone burst, twice.
        "aim_phone.wav": place([
            (mix((tone(697, 0.18, 0.22), 0), (tone(1209, 0.18, 0.22), 0)), 0.0),
            (mix((tone(770, 0.18, 0.22), 0), (tone(1336, 0.18, 0.22), 0)), 0.26),
        ]),
        # Moo: a low, slowly bending and wavering voice.
        "aim_moo.wav": tone(lambda t: 150 - 40 * math.sin(math.pi * min(1.0, t / 0.9)),
                            0.9, 0.32, harmonics=((1, 1.0), (2, 0.6), (3, 0.4), (4, 0.25), (5, 0.15), (6, 0.08)),
                            attack=0.08, vibrato=0.02),
    }


def write_wav(path, samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = min(1.0, 0.89 / peak)  # keep headroom, never clip
    frames = b"".join(struct.pack("<h", int(round(s * scale * 32767))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)

# ---------------------------------------------------------------- pictures


def hexrgb(h):
    h = h.lstrip("#")
    return tuple(int(h[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


ACCENT = hexrgb("#2B78C5")
ACCENT_DARK = hexrgb("#1F5E9E")
TEXT = hexrgb("#202124")
MUTED = hexrgb("#6B7280")
HEADER = hexrgb("#E1E7EE")
BACKGROUND = hexrgb("#F2F2F2")
BORDER = hexrgb("#B8C2CC")
ONLINE = hexrgb("#22A447")
WHITE = (1.0, 1.0, 1.0)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]  # premultiplied RGBA

    def blend(self, x, y, colour, alpha):
        if alpha <= 0.0:
            return
        p = self.px[y * self.w + x]
        inv = 1.0 - alpha
        p[0] = colour[0] * alpha + p[0] * inv
        p[1] = colour[1] * alpha + p[1] * inv
        p[2] = colour[2] * alpha + p[2] * inv
        p[3] = alpha + p[3] * inv

    def fill(self, sdf, colour, box, opacity=1.0):
        """Paints where the signed distance is negative, antialiased over one
        pixel. colour may be a function of (x, y)."""
        x0, y0, x1, y1 = box
        x0, y0 = max(0, int(x0) - 1), max(0, int(y0) - 1)
        x1, y1 = min(self.w, int(x1) + 2), min(self.h, int(y1) + 2)
        for y in range(y0, y1):
            for x in range(x0, x1):
                d = sdf(x + 0.5, y + 0.5)
                a = 0.5 - d
                if a <= 0.0:
                    continue
                if a > 1.0:
                    a = 1.0
                c = colour(x, y) if callable(colour) else colour
                self.blend(x, y, c, a * opacity)

    def png(self):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                raw += bytes(max(0, min(255, int(round(v * 255)))) for v in (r, g, b, a))
        # Up filter on every row: flat and gradient areas compress far better.
        stride = self.w * 4 + 1
        filtered = bytearray()
        for y in range(self.h):
            row = raw[y * stride + 1:(y + 1) * stride]
            if y == 0:
                filtered.append(0)
                filtered += row
            else:
                prev = raw[(y - 1) * stride + 1:y * stride]
                filtered.append(2)
                filtered += bytes((a - b) & 0xFF for a, b in zip(row, prev))

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(filtered), 9))
                + chunk(b"IEND", b""))


def rounded_rect(x, y, w, h, r):
    cx, cy, hx, hy = x + w / 2, y + h / 2, w / 2 - r, h / 2 - r

    def sdf(px, py):
        qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return sdf, (x, y, x + w, y + h)


def circle(cx, cy, r):
    return (lambda px, py: math.hypot(px - cx, py - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def triangle(a, b, c):
    pts = [a, b, c]

    def sdf(px, py):
        d = min(seg_dist(px, py, pts[i], pts[(i + 1) % 3]) for i in range(3))
        inside = True
        sign = None
        for i in range(3):
            (x1, y1), (x2, y2) = pts[i], pts[(i + 1) % 3]
            cross = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)
            s = cross >= 0
            if sign is None:
                sign = s
            elif s != sign:
                inside = False
        return -d if inside else d
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return sdf, (min(xs), min(ys), max(xs), max(ys))


def union(*shapes):
    def sdf(px, py):
        return min(s(px, py) for s, _ in shapes)
    boxes = [b for _, b in shapes]
    return sdf, (min(b[0] for b in boxes), min(b[1] for b in boxes),
                 max(b[2] for b in boxes), max(b[3] for b in boxes))


def seg_dist(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def arc(cx, cy, rx, ry, a0, a1, steps=16):
    return [(cx + rx * math.cos(a0 + (a1 - a0) * i / steps),
             cy + ry * math.sin(a0 + (a1 - a0) * i / steps)) for i in range(steps + 1)]


# A small stroke font: each capital is a list of polylines in a unit box
# (x to the right, y downwards, cap height 1).
GLYPHS = {
    "O": (0.95, [arc(0.475, 0.5, 0.475, 0.5, 0, 2 * math.pi, 40)]),
    "R": (0.8, [[(0, 1), (0, 0), (0.45, 0)] + arc(0.45, 0.26, 0.3, 0.26, -math.pi / 2, math.pi / 2, 12)
                + [(0, 0.52)], [(0.4, 0.52), (0.8, 1)]]),
    "V": (0.9, [[(0, 0), (0.45, 1), (0.9, 0)]]),
    "E": (0.72, [[(0.72, 0), (0, 0), (0, 1), (0.72, 1)], [(0, 0.5), (0.6, 0.5)]]),
    "L": (0.68, [[(0, 0), (0, 1), (0.68, 1)]]),
    "D": (0.88, [[(0, 0), (0.38, 0)] + arc(0.38, 0.5, 0.5, 0.5, -math.pi / 2, math.pi / 2, 20) + [(0, 1), (0, 0)]]),
    "A": (0.92, [[(0, 1), (0.46, 0), (0.92, 1)], [(0.2, 0.64), (0.72, 0.64)]]),
    " ": (0.45, []),
}


def text_shape(text, x, y, height, weight=0.15, tracking=0.28):
    segments = []
    cursor = x
    for ch in text:
        width, lines = GLYPHS[ch]
        for line in lines:
            pts = [(cursor + px * height, y + py * height) for px, py in line]
            segments += list(zip(pts, pts[1:]))
        cursor += (width + tracking) * height
    half = weight * height / 2
    pad = half + 2

    def sdf(px, py):
        return min(seg_dist(px, py, a, b) for a, b in segments) - half
    return sdf, (x - pad, y - pad, cursor + pad, y + height + pad), cursor - tracking * height - x


def text_width(text, height, tracking=0.28):
    return sum((GLYPHS[c][0] + tracking) * height for c in text) - tracking * height


def vertical_gradient(top, bottom, y0, y1):
    def colour(x, y):
        t = max(0.0, min(1.0, (y - y0) / max(1, y1 - y0)))
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))
    return colour


def draw_mark(c, x, y, size):
    """The app mark: a white speech bubble with three accent dots on an accent
    tile, and a green presence dot."""
    s = size / 256.0
    tile, box = rounded_rect(x + 8 * s, y + 8 * s, 240 * s, 240 * s, 56 * s)
    c.fill(tile, vertical_gradient(ACCENT, ACCENT_DARK, y + 8 * s, y + 248 * s), box)
    bubble = union(rounded_rect(x + 48 * s, y + 58 * s, 160 * s, 114 * s, 34 * s),
                   triangle((x + 80 * s, y + 160 * s), (x + 122 * s, y + 166 * s), (x + 70 * s, y + 206 * s)))
    c.fill(bubble[0], WHITE, bubble[1])
    for i in range(3):
        dot, b = circle(x + (94 + 34 * i) * s, y + 115 * s, 12 * s)
        c.fill(dot, ACCENT, b)
    ring, b = circle(x + 200 * s, y + 196 * s, 30 * s)
    c.fill(ring, WHITE, b)
    dot, b = circle(x + 200 * s, y + 196 * s, 21 * s)
    c.fill(dot, ONLINE, b)


def app_icon():
    c = Canvas(256, 256)
    draw_mark(c, 0, 0, 256)
    return c


def login_logo():
    c = Canvas(450, 140)
    mark = 100
    word_h = 28
    gap = 18
    total = mark + gap + text_width("ORVEL DORA", word_h)
    x0 = (450 - total) / 2
    draw_mark(c, x0, 20, mark)
    tx = x0 + mark + gap
    sdf, box, _ = text_shape("ORVEL", tx, 50, word_h)
    c.fill(sdf, ACCENT, box)
    sdf, box, _ = text_shape("DORA", tx + text_width("ORVEL ", word_h), 50, word_h)
    c.fill(sdf, TEXT, box)
    bar, box = rounded_rect(tx, 92, text_width("ORVEL DORA", word_h), 4, 2)
    c.fill(bar, HEADER, box)
    return c


def splash():
    w, h = 640, 400
    c = Canvas(w, h)
    card, box = rounded_rect(0, 0, w, h, 28)
    c.fill(card, vertical_gradient(ACCENT, ACCENT_DARK, 0, h), box)
    # Soft rings in the background give the card some depth.
    for cx, cy, r, o in ((560, 60, 150, 0.07), (80, 360, 120, 0.06)):
        ring, b = circle(cx, cy, r)
        c.fill(lambda px, py, ring=ring: abs(ring(px, py)) - 14, WHITE, (b[0] - 16, b[1] - 16, b[2] + 16, b[3] + 16), o)
    # The mark itself, white on the accent card.
    s = 1.0
    x, y = 320 - 80, 70
    bubble = union(rounded_rect(x, y, 160, 114, 34),
                   triangle((x + 32, y + 102), (x + 74, y + 108), (x + 22, y + 148)))
    c.fill(bubble[0], WHITE, bubble[1])
    for i in range(3):
        dot, b = circle(x + (46 + 34 * i) * s, y + 57, 12)
        c.fill(dot, ACCENT, b)
    ring, b = circle(x + 152, y + 138, 26)
    c.fill(ring, ACCENT_DARK, b)
    dot, b = circle(x + 152, y + 138, 18)
    c.fill(dot, ONLINE, b)
    word_h = 40
    width = text_width("ORVEL DORA", word_h)
    sdf, box, _ = text_shape("ORVEL DORA", (w - width) / 2, 262, word_h)
    c.fill(sdf, WHITE, box)
    track, box = rounded_rect(220, 336, 200, 6, 3)
    c.fill(track, WHITE, box, 0.25)
    fill, box = rounded_rect(220, 336, 120, 6, 3)
    c.fill(fill, WHITE, box, 0.9)
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    os.makedirs(out, exist_ok=True)
    for name, samples in sounds().items():
        write_wav(os.path.join(out, name), samples)
    for name, make in (("orvel_chat_app_icon.png", app_icon),
                       ("orvel_chat_login_logo.png", login_logo),
                       ("orvel_chat_running_splash.png", splash)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(make().png())


if __name__ == "__main__":
    main()
