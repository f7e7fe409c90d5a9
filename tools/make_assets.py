#!/usr/bin/python3
"""Builds Ondavi's built-in pictures, scroll text and icons into assets/.

    /usr/bin/python3 tools/make_assets.py            write assets/*
    /usr/bin/python3 tools/make_assets.py --check    regenerate in memory, compare with assets/*
    /usr/bin/python3 tools/make_assets.py --preview DIR   also write PNG copies for viewing

Needs Debian's python3-pil and fonts-dejavu-core. Every random choice comes
from a fixed seed, so a run reproduces the committed bytes (with the same
Pillow / libjpeg / zlib versions). Each output is checked for the properties
the program relies on; any failure ends the run with an error.
"""

import argparse
import io
import math
import random
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

ROOT = Path(__file__).resolve().parent.parent
ASSETS = ROOT / "assets"
FONT_DIR = Path("/usr/share/fonts/truetype/dejavu")

WIDTH, HEIGHT = 1000, 504
# Kept calm: the path of the turning cube over a whole sway (the camera
# swings it from x 179..454 to x 546..820 and it spans y 7..313).
CUBE_BOX = (170, 6, 830, 320)
SCROLL_BAND = (0, 410, 1000, 490)    # kept calm: the sine scroller runs here

SCROLL_TEXT_LENGTH = 443
SCROLL_CHARSET = set(" ()+-.:0469") | (set("ABCDEFGHIJKLMNOPRSTUVWXYZ"))

SCROLL_TEXT = (
    "RAMBO: FIRST BLOOD PART II ... PRESS ONE FOR FULL SCREEN - TWO FOR A DESKTOP WINDOW - "
    "ESCAPE TO LEAVE ... THE MISSION: PARACHUTE INTO THE JUNGLE + FIND THE PRISON CAMP + FREE "
    "THE CAPTIVES + FLY THEM HOME BY HELICOPTER ... KNIFE + BOW WITH EXPLODING ARROWS + "
    "MACHINE GUN + GRENADES (USE THEM WISELY) ... THE SID TUNE PLAYS IN THE BACKGROUND - "
    "TURN IT UP ... GREETINGS TO ALL C64 FANS WHO STILL LOAD FROM DISK ... 64 KB 4EVER ... "
    "ONDAVI V0.9 ..."
)


def font(name, size):
    return ImageFont.truetype(str(FONT_DIR / name), size)


def fail(message):
    sys.exit("make_assets: " + message)


# ---- helpers ------------------------------------------------------------------


def lerp(a, b, t):
    return a + (b - a) * t


def lerp_rgb(c0, c1, t):
    return tuple(int(round(lerp(c0[i], c1[i], t))) for i in range(3))


def gradient_stops(stops, t):
    """Colour at t in [0, 1] of a piecewise-linear gradient [(pos, rgb), ...]."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            return lerp_rgb(c0, c1, (t - p0) / (p1 - p0) if p1 > p0 else 0.0)
    return stops[-1][1]


def vertical_gradient(size, stops, top=0, height=None):
    """An RGB image whose rows follow the gradient over [top, top + height)."""
    w, h = size
    height = height or h
    column = Image.new("RGB", (1, h))
    px = column.load()
    for y in range(h):
        px[0, y] = gradient_stops(stops, min(max((y - top) / max(height - 1, 1), 0.0), 1.0))
    return column.resize((w, h), Image.Resampling.NEAREST)


def text_mask(text, fnt, scale_x=1.0, pad=0, spacing=0):
    """An L mask of text, tightly cropped (plus pad), optionally stretched."""
    if spacing:
        widths = [fnt.getbbox(c)[2] for c in text]
        total = sum(widths) + spacing * (len(text) - 1)
    else:
        total = fnt.getbbox(text)[2]
    ascent, descent = fnt.getmetrics()
    img = Image.new("L", (total + 2 * pad + 8, ascent + descent + 2 * pad + 8), 0)
    d = ImageDraw.Draw(img)
    if spacing:
        x = pad + 4
        for c, w in zip(text, widths):
            d.text((x, pad + 4), c, font=fnt, fill=255)
            x += w + spacing
    else:
        d.text((pad + 4, pad + 4), text, font=fnt, fill=255)
    box = img.getbbox()
    img = img.crop((box[0] - pad, box[1] - pad, box[2] + pad, box[3] + pad))
    if scale_x != 1.0:
        img = img.resize((int(round(img.width * scale_x)), img.height), Image.Resampling.LANCZOS)
    return img


def dilate(mask, radius):
    out = mask
    while radius > 0:
        step = min(radius, 3)
        out = out.filter(ImageFilter.MaxFilter(2 * step + 1))
        radius -= step
    return out


def paste_colour(canvas, colour, mask, at):
    layer = Image.new("RGB", mask.size, colour)
    canvas.paste(layer, at, mask)


def scaled_alpha(mask, factor):
    return mask.point(lambda v: int(v * factor))


def pixel_text(text, size, colour, scale=2, shadow=(0, 0, 0), shadow_offset=1):
    """Chunky, unsmoothed text drawn small and enlarged: an RGBA image."""
    fnt = font("DejaVuSansMono-Bold.ttf", size)
    box = fnt.getbbox(text)
    w, h = box[2] + 2 + shadow_offset, box[3] + 2 + shadow_offset
    mask = Image.new("1", (w, h), 0)
    ImageDraw.Draw(mask).text((1, 0), text, font=fnt, fill=1)
    mask = mask.convert("L")
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    if shadow is not None:
        img.paste(Image.new("RGBA", (w, h), shadow + (255,)), (shadow_offset, shadow_offset), mask)
    if isinstance(colour, list):
        fill = vertical_gradient((w, h), colour, top=box[1], height=box[3] - box[1]).convert("RGBA")
        img.paste(fill, (0, 0), mask)
    else:
        img.paste(Image.new("RGBA", (w, h), colour + (255,)), (0, 0), mask)
    return img.resize((w * scale, h * scale), Image.Resampling.NEAREST)


# ---- background -------------------------------------------------------------------

SKY = [
    (0.00, (4, 0, 18)),
    (0.30, (12, 2, 40)),
    (0.58, (34, 6, 68)),
    (0.70, (80, 12, 92)),
    (0.77, (170, 30, 90)),
    (0.805, (255, 120, 60)),
]
GROUND = [
    (0.00, (40, 6, 44)),
    (0.12, (16, 2, 30)),
    (1.00, (5, 0, 16)),
]
HORIZON = 404


def draw_sky(img):
    sky = vertical_gradient((WIDTH, HORIZON), SKY, height=int(HORIZON / 0.805))
    img.paste(sky, (0, 0))
    ground = vertical_gradient((WIDTH, HEIGHT - HORIZON), GROUND)
    img.paste(ground, (0, HORIZON))


def draw_stars(img, rng):
    d = ImageDraw.Draw(img)
    cx0, cy0, cx1, cy1 = CUBE_BOX
    for _ in range(520):
        x = rng.randrange(0, WIDTH)
        y = int(rng.random() ** 1.6 * (HORIZON - 60))
        in_cube = cx0 - 10 <= x <= cx1 + 10 and cy0 - 10 <= y <= cy1 + 10
        level = rng.random() ** 2.2
        tint = rng.choice([(255, 255, 255), (170, 200, 255), (255, 230, 170), (200, 170, 255)])
        fade = 1.0 - 0.55 * (y / HORIZON)
        if in_cube:  # only faint stars behind the cube
            fade *= 0.3
        base = img.getpixel((x, y))
        c = lerp_rgb(base, tint, min(1.0, 0.25 + level * 0.9) * fade)
        d.point((x, y), fill=c)
        if level > 0.55 and not in_cube:
            arm = 2 if level < 0.8 else 4
            for k in range(1, arm + 1):
                t = (1.0 - k / (arm + 1)) * 0.8 * fade
                for px, py in ((x - k, y), (x + k, y), (x, y - k), (x, y + k)):
                    if 0 <= px < WIDTH and 0 <= py < HORIZON:
                        d.point((px, py), fill=lerp_rgb(img.getpixel((px, py)), tint, t))


COPPER_COLOURS = [
    (255, 40, 40), (255, 140, 0), (255, 230, 40), (60, 220, 90), (40, 200, 255), (90, 90, 255), (220, 60, 255)
]


def copper_bar(img, y, height, colour, strength=1.0):
    """One raster bar: dark edges, bright centre, like a copper colour list."""
    for i in range(height):
        t = 1.0 - abs((i + 0.5) / height * 2.0 - 1.0)
        t = t ** 0.8
        bright = lerp_rgb((0, 0, 0), colour, t)
        if t > 0.85:
            bright = lerp_rgb(bright, (255, 255, 255), (t - 0.85) / 0.15 * 0.55)
        row = y + i
        if 0 <= row < HEIGHT:
            strip = img.crop((0, row, WIDTH, row + 1))
            bar = Image.new("RGB", (WIDTH, 1), bright)
            img.paste(Image.blend(strip, bar, strength), (0, row))


def draw_copper(img):
    # thin rainbow rules at the top and bottom edge
    rule = Image.new("RGB", (WIDTH, 1))
    px = rule.load()
    for x in range(WIDTH):
        h = x / WIDTH * len(COPPER_COLOURS)
        i = int(h) % len(COPPER_COLOURS)
        px[x, 0] = lerp_rgb(COPPER_COLOURS[i], COPPER_COLOURS[(i + 1) % len(COPPER_COLOURS)], h - int(h))
    for row, k in ((0, 0.55), (1, 1.0), (2, 1.0), (3, 0.55), (500, 0.55), (501, 1.0), (502, 1.0), (503, 0.55)):
        img.paste(Image.blend(img.crop((0, row, WIDTH, row + 1)), rule, k), (0, row))
    # raster bars behind the title
    for j, y in enumerate(range(322, 400, 16)):
        copper_bar(img, y, 12, COPPER_COLOURS[j % len(COPPER_COLOURS)], 0.45)


def hill_profile(rng, base, amplitude, waves):
    phases = [rng.random() * math.tau for _ in waves]
    return [
        base - amplitude * sum(a * math.sin(x / wl * math.tau + ph) for (wl, a), ph in zip(waves, phases))
        for x in range(WIDTH)
    ]


def quad_point(p0, p1, p2, t):
    return tuple((1 - t) ** 2 * a + 2 * (1 - t) * t * b + t * t * c for a, b, c in zip(p0, p1, p2))


def draw_palm(d, x, ground, height, lean, scale=2):
    """A palm silhouette at 2x scale: a curved trunk and feathery drooping fronds."""
    s = scale
    base, top = (x, ground), (x + lean * height, ground - height)
    bend = (x + lean * height * 0.2, ground - height * 0.55)
    for i in range(41):
        t = i / 40
        px, py = quad_point(base, bend, top, t)
        r = lerp(5.5, 2.5, t)
        d.ellipse(((px - r) * s, (py - r) * s, (px + r) * s, (py + r) * s), fill=255)
    tx, ty = top
    for k, angle in enumerate((-178, -145, -115, -80, -50, -18, 12, 200, 160)):
        a = math.radians(angle)
        length = height * (0.62 if k % 2 else 0.5)
        tip = (tx + math.cos(a) * length, ty + math.sin(a) * length * 0.35 + length * 0.55)
        ctrl = (tx + math.cos(a) * length * 0.6, ty + math.sin(a) * length * 0.6 - length * 0.25)
        prev = (tx, ty)
        for i in range(1, 25):
            t = i / 24
            fx, fy = quad_point((tx, ty), ctrl, tip, t)
            d.line((prev[0] * s, prev[1] * s, fx * s, fy * s), fill=255, width=int(lerp(4, 1.5, t) * s))
            # leaflets hang down from the rib
            leaf = lerp(9, 3, t) * (height / 110)
            d.line((fx * s, fy * s, (fx + math.cos(a) * leaf * 0.5) * s, (fy + leaf) * s), fill=255, width=s)
            prev = (fx, fy)


def draw_helicopter(d, x, y, size, scale=2):
    """A side-view helicopter silhouette facing left, body centre near (x, y)."""
    s = scale * size

    def pt(px, py):
        return (x * scale + px * s, y * scale + py * s)

    d.ellipse(pt(-14, -7) + pt(10, 8), fill=255)                       # cabin
    d.polygon([pt(4, -5), pt(40, -2), pt(42, 1), pt(4, 5)], fill=255)   # tail boom
    d.polygon([pt(38, -2), pt(44, -10), pt(46, -10), pt(43, 1)], fill=255)  # fin
    d.ellipse(pt(40, -5) + pt(47, 2), fill=255)                          # tail rotor hub
    d.rectangle(pt(-3, -10) + pt(2, -6), fill=255)                       # mast
    d.rectangle(pt(-34, -11) + pt(30, -10), fill=255)                    # main rotor
    d.line(pt(-10, 8) + pt(-10, 11), fill=255, width=max(1, int(s)))
    d.line(pt(5, 8) + pt(5, 11), fill=255, width=max(1, int(s)))
    d.rectangle(pt(-16, 11) + pt(10, 12), fill=255)                      # skid


def draw_jungle(img, rng):
    scale = 2
    far_layer = Image.new("L", (WIDTH * scale, HEIGHT * scale), 0)
    near_layer = Image.new("L", far_layer.size, 0)
    fd, nd = ImageDraw.Draw(far_layer), ImageDraw.Draw(near_layer)
    far = hill_profile(rng, HORIZON - 22, 9, [(310, 1.0), (130, 0.6), (57, 0.25)])
    fd.polygon([(0, HORIZON * scale)] + [(x * scale, far[x] * scale) for x in range(WIDTH)] +
               [(WIDTH * scale, HORIZON * scale)], fill=255)
    # near tree line: a bumpy canopy of overlapping crowns
    nd.rectangle((0, (HORIZON - 6) * scale, WIDTH * scale, (HORIZON + 2) * scale), fill=255)
    x = -10.0
    while x < WIDTH + 10:
        r = rng.uniform(5, 13)
        cy = HORIZON - 4 - rng.uniform(0, 7)
        nd.ellipse(((x - r) * scale, (cy - r) * scale, (x + r) * scale, (cy + r) * scale), fill=255)
        x += r * rng.uniform(0.8, 1.3)
    for px, h, lean in ((16, 78, 0.22), (62, 56, -0.25), (118, 44, 0.25), (884, 46, -0.25),
                        (940, 60, 0.22), (986, 76, -0.2)):
        draw_palm(nd, px, HORIZON - 4, h, lean, scale)
    draw_helicopter(nd, 898, 330, 0.8, scale)
    paste_colour(img, (58, 10, 66), far_layer.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS), (0, 0))
    paste_colour(img, (10, 1, 18), near_layer.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS), (0, 0))


def draw_ground_grid(img):
    """A faint perspective grid under the horizon, fading out before the scroller band."""
    scale = 2
    grid = Image.new("L", (WIDTH * scale, HEIGHT * scale), 0)
    d = ImageDraw.Draw(grid)
    vx = WIDTH / 2
    for i in range(-24, 25):
        xb = vx + i * 90
        d.line([(vx * scale, HORIZON * scale), (xb * scale, HEIGHT * scale)], fill=255, width=scale)
    for k in range(1, 14):
        y = HORIZON + (HEIGHT - HORIZON) * (k / 13) ** 2.2
        d.line([(0, y * scale), (WIDTH * scale, y * scale)], fill=255, width=scale)
    grid = grid.resize((WIDTH, HEIGHT), Image.Resampling.LANCZOS)
    # strong near the horizon, nearly gone where the text scrolls
    fade = Image.new("L", (1, HEIGHT), 0)
    for y in range(HORIZON, HEIGHT):
        t = (y - HORIZON) / (SCROLL_BAND[1] - HORIZON + 0.001)
        v = 150 * max(0.0, 1.0 - t) if y < SCROLL_BAND[1] else 14
        if y >= SCROLL_BAND[3]:
            v = 30
        fade.putpixel((0, y), int(v))
    fade = fade.resize((WIDTH, HEIGHT))
    grid = ImageChops.multiply(grid, fade)
    paste_colour(img, (255, 60, 200), grid, (0, 0))


def glow(img, mask, colour, radius, strength):
    blurred = mask.filter(ImageFilter.GaussianBlur(radius))
    layer = Image.new("RGB", img.size, colour)
    img.paste(layer, (0, 0), scaled_alpha(blurred, strength))


FIRE = [
    (0.00, (255, 255, 235)),
    (0.18, (255, 236, 90)),
    (0.46, (255, 150, 10)),
    (0.50, (120, 20, 0)),
    (0.53, (255, 120, 20)),
    (0.78, (230, 40, 10)),
    (1.00, (130, 0, 20)),
]
CHROME = [
    (0.00, (255, 255, 255)),
    (0.45, (150, 230, 255)),
    (0.50, (40, 90, 200)),
    (0.56, (120, 200, 255)),
    (1.00, (230, 250, 255)),
]


def logo_mask(text, size, scale_x, shear, spacing):
    """Text rendered at twice the size, stretched and leant forward, brought back to 1x."""
    scale = 2
    mask = text_mask(text, font("DejaVuSans-Bold.ttf", size * scale), scale_x=scale_x, pad=12 * scale,
                     spacing=spacing * scale)
    if shear:
        mask = mask.transform((mask.width + int(mask.height * shear), mask.height), Image.Transform.AFFINE,
                              (1, shear, -mask.height * shear, 0, 1, 0), resample=Image.Resampling.BICUBIC)
    return mask.resize((mask.width // scale, mask.height // scale), Image.Resampling.LANCZOS)


def draw_logo_part(img, mask, at, fill_stops, glow_colour, rim, outline, shadow, depth):
    full = Image.new("L", img.size, 0)
    full.paste(mask, at)
    box = full.getbbox()
    glow(img, dilate(full, depth), glow_colour, 3 * depth, 0.85)
    paste_colour(img, (20, 0, 30), ImageChops.offset(dilate(full, depth), depth + 1, depth + 2), (0, 0))
    if rim:
        paste_colour(img, rim, dilate(full, depth + 1), (0, 0))
    paste_colour(img, outline, dilate(full, max(1, depth - 1)), (0, 0))
    img.paste(vertical_gradient(img.size, fill_stops, top=box[1], height=box[3] - box[1]), (0, 0), full)


def draw_title(img):
    """The game's name in the band between the cube's path and the scroller."""
    big = logo_mask("RAMBO", 88, 1.3, 0.16, 2)
    top = logo_mask("FIRST BLOOD", 25, 1.0, 0.12, 3)
    low = logo_mask("PART II", 25, 1.0, 0.12, 3)
    big_box, top_box, low_box = big.getbbox(), top.getbbox(), low.getbbox()
    gap = 22
    sub_w = max(top_box[2] - top_box[0], low_box[2] - low_box[0])
    group = (big_box[2] - big_box[0]) + gap + sub_w
    x = (WIDTH - group) // 2
    y_top = 327
    draw_logo_part(img, big, (x - big_box[0], y_top - big_box[1]), FIRE, (255, 80, 0), (255, 240, 200),
                   (40, 0, 10), (20, 0, 30), 3)
    big_h = big_box[3] - big_box[1]
    sx = x + (big_box[2] - big_box[0]) + gap
    line_h = top_box[3] - top_box[1]
    sy = y_top + (big_h - 2 * line_h - 14) // 2
    draw_logo_part(img, top, (sx - top_box[0], sy - top_box[1]), CHROME, (0, 180, 255), None, (0, 10, 40),
                   (20, 0, 30), 2)
    draw_logo_part(img, low, (sx - low_box[0], sy + line_h + 14 - low_box[1]), CHROME, (0, 180, 255), None,
                   (0, 10, 40), (20, 0, 30), 2)


def rounded_panel(img, box, border, fill_alpha=165, radius=14):
    x0, y0, x1, y1 = box
    scale = 2
    shape = Image.new("L", ((x1 - x0 + 40) * scale, (y1 - y0 + 40) * scale), 0)
    ImageDraw.Draw(shape).rounded_rectangle(
        (20 * scale, 20 * scale, (x1 - x0 + 20) * scale, (y1 - y0 + 20) * scale), radius * scale, fill=255)
    shape = shape.resize((x1 - x0 + 40, y1 - y0 + 40), Image.Resampling.LANCZOS)
    full = Image.new("L", img.size, 0)
    full.paste(shape, (x0 - 20, y0 - 20))
    glow(img, full, border, 9, 0.6)
    paste_colour(img, (0, 0, 0), scaled_alpha(full, fill_alpha / 255), (0, 0))
    ring = ImageChops.subtract(dilate(full, 2), full)
    paste_colour(img, border, ring, (0, 0))
    inner = ImageChops.subtract(full, full.filter(ImageFilter.MinFilter(3)))
    paste_colour(img, lerp_rgb(border, (255, 255, 255), 0.5), scaled_alpha(inner, 0.5), (0, 0))


def key_cap(img, x, y, label, w):
    """A light key cap with a dark label, top-left at (x, y), 38 pixels high."""
    h = 38
    scale = 2
    cap = Image.new("RGBA", ((w + 8) * scale, (h + 8) * scale), (0, 0, 0, 0))
    d = ImageDraw.Draw(cap)
    d.rounded_rectangle((2 * scale, 6 * scale, (w + 2) * scale, (h + 6) * scale), 7 * scale, fill=(60, 50, 70, 255))
    d.rounded_rectangle((2 * scale, 2 * scale, (w + 2) * scale, (h + 2) * scale), 7 * scale,
                        fill=(235, 232, 220, 255), outline=(120, 110, 130, 255), width=scale)
    d.rounded_rectangle((6 * scale, 5 * scale, (w - 2) * scale, (h - 6) * scale), 5 * scale,
                        fill=(252, 250, 244, 255))
    cap = cap.resize((w + 8, h + 8), Image.Resampling.LANCZOS)
    img.paste(cap, (x - 2, y - 2), cap)
    fnt = font("DejaVuSansMono-Bold.ttf", 22 if len(label) == 1 else 17)
    d = ImageDraw.Draw(img)
    box = d.textbbox((0, 0), label, font=fnt)
    tx = x + (w - (box[2] - box[0])) // 2 - box[0]
    ty = y + (h - 6 - (box[3] - box[1])) // 2 - box[1]
    d.text((tx, ty), label, font=fnt, fill=(30, 20, 50))


def paste_rgba(img, layer, at):
    img.paste(layer, at, layer)


HEADING = [(0, (255, 255, 150)), (1, (255, 140, 20))]
LEFT_PANEL = (10, 12, 166, 306)
RIGHT_PANEL = (834, 12, 990, 306)


def centred(img, layer, cx, y):
    paste_rgba(img, layer, (int(cx - layer.width / 2), y))


def draw_instructions(img):
    x0, y0, x1, y1 = LEFT_PANEL
    rounded_panel(img, LEFT_PANEL, (0, 200, 255))
    centred(img, pixel_text("PRESS", 11, HEADING), (x0 + x1) / 2, y0 + 14)
    rows = [("1", "FULL", "SCREEN"), ("2", "DESKTOP", "WINDOW"), ("ESC", "QUIT", None)]
    for i, (key, first, second) in enumerate(rows):
        y = y0 + 54 + i * 70
        key_cap(img, x0 + 10, y, key, 46)
        label_y = y + (0 if second else 10)
        paste_rgba(img, pixel_text(first, 9, (255, 255, 255), shadow=(0, 40, 90)), (x0 + 64, label_y))
        if second:
            paste_rgba(img, pixel_text(second, 9, (255, 255, 255), shadow=(0, 40, 90)), (x0 + 64, label_y + 22))
    centred(img, pixel_text("KEYPAD 1 + 2", 8, (200, 220, 255), shadow=(0, 30, 70)), (x0 + x1) / 2, y1 - 50)
    centred(img, pixel_text("WORK TOO", 8, (200, 220, 255), shadow=(0, 30, 70)), (x0 + x1) / 2, y1 - 28)

    x0, y0, x1, y1 = RIGHT_PANEL
    rounded_panel(img, RIGHT_PANEL, (255, 60, 200))
    centred(img, pixel_text("MISSION", 11, HEADING), (x0 + x1) / 2, y0 + 14)
    brief = [("JUMP INTO", "THE JUNGLE"), ("FIND THE", "PRISON CAMP"), ("FREE THE", "PRISONERS"),
             ("ESCAPE BY", "HELICOPTER")]
    for i, (first, second) in enumerate(brief):
        y = y0 + 54 + i * 58
        paste_rgba(img, pixel_text(">", 8, (255, 200, 60), shadow=(60, 0, 70)), (x0 + 10, y))
        paste_rgba(img, pixel_text(first, 8, (235, 235, 255), shadow=(60, 0, 70)), (x0 + 26, y))
        paste_rgba(img, pixel_text(second, 8, (235, 235, 255), shadow=(60, 0, 70)), (x0 + 26, y + 22))


def draw_nebula(img, rng):
    """Soft coloured clouds in the sky: colour without edges, so the cube's path stays calm."""
    small = Image.new("RGB", (WIDTH // 8, HEIGHT // 8), (0, 0, 0))
    mask = Image.new("L", small.size, 0)
    d, md = ImageDraw.Draw(small), ImageDraw.Draw(mask)
    for _ in range(26):
        cx, cy = rng.uniform(0, small.width), rng.uniform(0, 44)
        rx, ry = rng.uniform(6, 18), rng.uniform(3, 8)
        colour = rng.choice([(120, 40, 200), (200, 40, 160), (40, 90, 220), (90, 30, 150)])
        d.ellipse((cx - rx, cy - ry, cx + rx, cy + ry), fill=colour)
        md.ellipse((cx - rx, cy - ry, cx + rx, cy + ry), fill=int(rng.uniform(60, 110)))
    small = small.filter(ImageFilter.GaussianBlur(4))
    mask = mask.filter(ImageFilter.GaussianBlur(4))
    img.paste(small.resize(img.size, Image.Resampling.BICUBIC), (0, 0),
              mask.resize(img.size, Image.Resampling.BICUBIC))


def draw_stage_glow(img):
    """A soft, even glow behind the turning cube: no detail, just light."""
    cx, cy = (CUBE_BOX[0] + CUBE_BOX[2]) / 2, (CUBE_BOX[1] + CUBE_BOX[3]) / 2
    mask = Image.new("L", (WIDTH // 4, HEIGHT // 4), 0)
    px = mask.load()
    for y in range(mask.height):
        for x in range(mask.width):
            dx, dy = (x * 4 - cx) / 340.0, (y * 4 - cy) / 180.0
            px[x, y] = int(90 * max(0.0, 1.0 - (dx * dx + dy * dy)) ** 2)
    mask = mask.resize((WIDTH, HEIGHT), Image.Resampling.BICUBIC)
    paste_colour(img, (60, 40, 160), mask, (0, 0))


def make_background():
    rng = random.Random(0x0DA71)
    img = Image.new("RGB", (WIDTH, HEIGHT))
    draw_sky(img)
    draw_nebula(img, rng)
    draw_stars(img, rng)
    draw_copper(img)
    draw_stage_glow(img)
    draw_jungle(img, rng)
    draw_ground_grid(img)
    draw_title(img)
    draw_instructions(img)
    return img


def encode_jpeg(img):
    out = io.BytesIO()
    img.save(out, "JPEG", quality=90, subsampling=0, optimize=True, progressive=False)
    return out.getvalue()


def check_jpeg(data):
    if data[:2] != b"\xff\xd8":
        fail("background.jpg: no JPEG start marker")
    pos = 2
    frame = None
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            fail("background.jpg: marker expected at byte %d" % pos)
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            if marker != 0xC0:
                fail("background.jpg: frame marker 0xFF%02X, baseline (0xFFC0) required" % marker)
            precision, h, w, components = struct.unpack(">BHHB", data[pos + 4:pos + 10])
            frame = (precision, w, h, components)
        if marker == 0xDA:
            break
        pos += 2 + length
    if frame != (8, WIDTH, HEIGHT, 3):
        fail("background.jpg: frame %r, want 8-bit 1000 x 504 with 3 components" % (frame,))
    img = Image.open(io.BytesIO(data))
    if img.mode != "RGB" or img.size != (WIDTH, HEIGHT) or img.info.get("progressive"):
        fail("background.jpg: decodes as %s %r" % (img.mode, img.size))
    for name, box, limit in (("cube path", CUBE_BOX, 0.01), ("scroller band", SCROLL_BAND, 0.005)):
        share = busy_share(img, box)
        if share > limit:
            fail("background.jpg: the %s is too busy (%.2f%% sharp pixels)" % (name, share * 100))


BUSY_STEP = 24


def busy_share(img, box):
    """Share of pixels in box whose luma step to the right and down neighbours exceeds BUSY_STEP."""
    x0, y0, x1, y1 = box
    px = img.convert("L").load()
    busy = total = 0
    for y in range(y0, y1 - 1):
        for x in range(x0, x1 - 1):
            step = abs(px[x + 1, y] - px[x, y]) + abs(px[x, y + 1] - px[x, y])
            busy += step > BUSY_STEP
            total += 1
    return busy / total


# ---- overlay ----------------------------------------------------------------------


def make_overlay():
    img = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    line = Image.new("RGBA", (WIDTH, 1), (0, 0, 0, 72))
    for y in range(0, HEIGHT, 2):
        img.paste(line, (0, y))
    return img


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def encode_overlay_png(img):
    """RGBA PNG with the smallest of a few filter choices; rows repeat, so zlib does the rest."""
    raw = img.tobytes()
    stride = WIDTH * 4
    best = None
    for up in (False, True):
        rows = bytearray()
        prev = bytes(stride)
        for y in range(HEIGHT):
            row = raw[y * stride:(y + 1) * stride]
            if up and y > 0:
                rows.append(2)
                rows.extend((row[i] - prev[i]) & 0xFF for i in range(stride))
            else:
                rows.append(0)
                rows.extend(row)
            prev = row
        packed = zlib.compress(bytes(rows), 9)
        if best is None or len(packed) < len(best):
            best = packed
    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", best) + png_chunk(b"IEND", b"")


def check_overlay(data):
    img = Image.open(io.BytesIO(data))
    img.load()
    if img.mode != "RGBA" or img.size != (WIDTH, HEIGHT):
        fail("overlay.png: %s %r, want RGBA 1000 x 504" % (img.mode, img.size))
    raw = img.tobytes()
    even = bytes((0, 0, 0, 72)) * WIDTH
    odd = bytes(4 * WIDTH)
    for y in range(HEIGHT):
        if raw[y * WIDTH * 4:(y + 1) * WIDTH * 4] != (even if y % 2 == 0 else odd):
            fail("overlay.png: row %d is wrong" % y)


# ---- font -------------------------------------------------------------------------

CELL = 16
PER_ROW = 20
FIRST_CODE, LAST_CODE = 32, 91
FONT_W, FONT_H = 320, 48
MIN_COVERAGE = 70       # anti-aliased edge pixels below this are dropped to background
MIN_LEVEL = 48          # every glyph pixel keeps at least this much of its colour
GLYPH_COLOURS = [
    (0.00, (255, 255, 190)),
    (0.30, (255, 230, 40)),
    (0.65, (255, 130, 0)),
    (1.00, (235, 30, 20)),
]
SHADOW = (70, 0, 40)


GLYPH_FONT = "DejaVuSans-Bold.ttf"
GLYPH_CAP = 12          # cap height in pixels: capitals fill rows 1..12
GLYPH_MAX_W = 14        # wider glyphs (M, W, @) are narrowed to this
OVERSAMPLE = 8


def render_glyph(fnt, ch, cap_top_big, cap_h_big):
    """Coverage mask of one glyph, CELL x CELL, capitals on rows 1..GLYPH_CAP."""
    box = fnt.getbbox(ch)
    big = Image.new("L", (box[2] + 8, box[3] + 8), 0)
    ImageDraw.Draw(big).text((4, 4), ch, font=fnt, fill=255)
    ink = big.getbbox()
    scale = GLYPH_CAP / cap_h_big
    w = max(1, int(round((ink[2] - ink[0]) * scale)))
    h = max(1, int(round((ink[3] - ink[1]) * scale)))
    w = min(w, GLYPH_MAX_W)
    top = 1 + int(round((ink[1] - 4 - cap_top_big) * scale))
    top = min(max(top, 0), CELL - 1 - h)
    small = big.crop(ink).resize((w, h), Image.Resampling.LANCZOS)
    cell = Image.new("L", (CELL, CELL), 0)
    cell.paste(small, ((CELL - 1 - w) // 2, top))
    return cell


def make_font():
    fnt = font(GLYPH_FONT, CELL * OVERSAMPLE)
    img = Image.new("RGB", (FONT_W, FONT_H), (0, 0, 0))
    cap = fnt.getbbox("H")
    colours = [gradient_stops(GLYPH_COLOURS, min(max((y - 1) / (GLYPH_CAP - 1.0), 0.0), 1.0)) for y in range(CELL)]
    px = img.load()
    for code in range(FIRST_CODE + 1, LAST_CODE + 1):
        n = code - FIRST_CODE
        cx, cy = (n % PER_ROW) * CELL, (n // PER_ROW) * CELL
        cov = render_glyph(fnt, chr(code), cap[1], cap[3] - cap[1]).load()
        # a one-pixel shadow down-right, then the glyph over it
        for y in range(1, CELL):
            for x in range(1, CELL):
                if cov[x - 1, y - 1] >= MIN_COVERAGE and cov[x, y] < MIN_COVERAGE:
                    px[cx + x, cy + y] = SHADOW
        for y in range(CELL):
            for x in range(CELL):
                a = cov[x, y]
                if a >= MIN_COVERAGE:
                    px[cx + x, cy + y] = lerp_rgb(SHADOW, colours[y], max(a, MIN_LEVEL) / 255.0)
    return img


def encode_png(img):
    out = io.BytesIO()
    img.save(out, "PNG", optimize=True)
    return out.getvalue()


def check_font(data):
    img = Image.open(io.BytesIO(data))
    img.load()
    if img.mode != "RGB" or img.size != (FONT_W, FONT_H) or img.info.get("transparency") is not None:
        fail("font.png: %s %r, want 8-bit RGB 320 x 48" % (img.mode, img.size))
    px = img.load()
    for code in range(FIRST_CODE, LAST_CODE + 1):
        n = code - FIRST_CODE
        cx, cy = (n % PER_ROW) * CELL, (n // PER_ROW) * CELL
        lit = [(x, y) for y in range(CELL) for x in range(CELL) if px[cx + x, cy + y] != (0, 0, 0)]
        if code == 32 and lit:
            fail("font.png: the space cell is not empty")
        if code != 32 and not lit:
            fail("font.png: glyph %r is empty" % chr(code))
        # the last column of a cell stays empty, so a glyph never runs into
        # the one to its right
        if any(x == CELL - 1 for x, _ in lit):
            fail("font.png: glyph %r reaches the right edge of its cell" % chr(code))
        for x, y in lit:
            if px[cx + x, cy + y] == (0, 0, 0):
                fail("font.png: glyph %r has a black pixel" % chr(code))


# ---- scroll text --------------------------------------------------------------------


def check_scroll_text(text):
    if len(text) != SCROLL_TEXT_LENGTH:
        fail("scroll text has %d characters, want %d" % (len(text), SCROLL_TEXT_LENGTH))
    bad = sorted(set(text) - SCROLL_CHARSET)
    if bad:
        fail("scroll text uses characters outside its set: %r" % "".join(bad))
    if text != text.strip():
        fail("scroll text starts or ends with white space")


# ---- icon ---------------------------------------------------------------------------

ICON_MASTER = 512
ICON_SIZES = (48, 64, 128, 256)   # hicolor sizes; the window carries the 64 one
ICON_RIM = (0, 200, 255)          # the instruction panel's border colour


def make_icon_master():
    """The title artwork on a rounded tile: the logo's R in its fire gradient
    before a night sky, palms and the tree line, with the panels' cyan rim."""
    s = ICON_MASTER
    rng = random.Random(0x1C0)
    horizon = int(s * 0.74)
    img = Image.new("RGB", (s, s))
    img.paste(vertical_gradient((s, horizon), SKY, height=int(horizon / 0.805)), (0, 0))
    img.paste(vertical_gradient((s, s - horizon), GROUND), (0, horizon))
    d = ImageDraw.Draw(img)
    for _ in range(70):
        x, y = rng.randrange(0, s), int(rng.random() ** 1.4 * (horizon - 80))
        c = lerp_rgb(img.getpixel((x, y)), (255, 255, 255), 0.3 + 0.6 * rng.random())
        d.ellipse((x - 1.5, y - 1.5, x + 1.5, y + 1.5), fill=c)
    scale = 2
    near = Image.new("L", (s * scale, s * scale), 0)
    nd = ImageDraw.Draw(near)
    nd.rectangle((0, (horizon - 6) * scale, s * scale, (horizon + 4) * scale), fill=255)
    x = -10.0
    while x < s + 10:
        r = rng.uniform(8, 18)
        cy = horizon - 4 - rng.uniform(0, 9)
        nd.ellipse(((x - r) * scale, (cy - r) * scale, (x + r) * scale, (cy + r) * scale), fill=255)
        x += r * rng.uniform(0.8, 1.3)
    for px, h, lean in ((40, 190, 0.2), (470, 160, -0.22)):
        draw_palm(nd, px, horizon - 4, h, lean, scale)
    paste_colour(img, (10, 1, 18), near.resize((s, s), Image.Resampling.LANCZOS), (0, 0))
    mask = logo_mask("R", 250, 1.3, 0.16, 0)
    box = mask.getbbox()
    w, h = box[2] - box[0], box[3] - box[1]
    at = ((s - w) // 2 - box[0] + 6, int(s * 0.52) - h // 2 - box[1])
    draw_logo_part(img, mask, at, FIRE, (255, 80, 0), (255, 240, 200), (40, 0, 10), (20, 0, 30), 8)
    shape = Image.new("L", (s * 2, s * 2), 0)
    ImageDraw.Draw(shape).rounded_rectangle((8, 8, s * 2 - 9, s * 2 - 9), int(s * 0.36), fill=255)
    shape = shape.resize((s, s), Image.Resampling.LANCZOS)
    ring = ImageChops.subtract(shape, shape.filter(ImageFilter.MinFilter(9)))
    paste_colour(img, ICON_RIM, ring, (0, 0))
    out = img.convert("RGBA")
    out.putalpha(shape)
    return out


def check_icon(name, data, size):
    img = Image.open(io.BytesIO(data))
    img.load()
    if img.mode != "RGBA" or img.size != (size, size):
        fail("%s: %s %r, want RGBA %d x %d" % (name, img.mode, img.size, size, size))
    alpha = img.getchannel("A")
    corners = [alpha.getpixel(p) for p in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1))]
    if any(corners):
        fail("%s: the corners are not transparent" % name)
    inner = alpha.crop((size // 8, size // 8, size - size // 8, size - size // 8))
    if inner.getextrema()[0] != 255:
        fail("%s: the tile is not opaque inside" % name)
    colours = img.convert("RGB").crop((size // 4, size // 4, 3 * size // 4, 3 * size // 4)).getcolors(size * size)
    if colours is None or len(colours) < 20:
        fail("%s: the middle of the icon is plain" % name)


# ---- main ---------------------------------------------------------------------------


def build():
    check_scroll_text(SCROLL_TEXT)
    background = encode_jpeg(make_background())
    check_jpeg(background)
    overlay = encode_overlay_png(make_overlay())
    check_overlay(overlay)
    font_png = encode_png(make_font())
    check_font(font_png)
    files = {
        "background.jpg": background,
        "overlay.png": overlay,
        "font.png": font_png,
        "scroll_text.txt": SCROLL_TEXT.encode("ascii"),
    }
    master = make_icon_master()
    for size in ICON_SIZES:
        name = "icon-%d.png" % size
        files[name] = encode_png(master.resize((size, size), Image.Resampling.LANCZOS))
        check_icon(name, files[name], size)
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with assets/ instead of writing")
    parser.add_argument("--preview", metavar="DIR", help="also write PNG copies of the pictures here")
    args = parser.parse_args()
    files = build()
    if args.preview:
        out = Path(args.preview)
        out.mkdir(parents=True, exist_ok=True)
        Image.open(io.BytesIO(files["background.jpg"])).save(out / "background.png")
        Image.open(io.BytesIO(files["font.png"])).resize((FONT_W * 3, FONT_H * 3), Image.Resampling.NEAREST).save(
            out / "font-x3.png")
    if args.check:
        stale = [name for name, data in files.items() if (ASSETS / name).read_bytes() != data]
        if stale:
            fail("differs from assets/: " + ", ".join(stale))
        print("assets/ is up to date")
        return
    for name, data in files.items():
        (ASSETS / name).write_bytes(data)
        print("wrote assets/%s (%d bytes)" % (name, len(data)))


if __name__ == "__main__":
    main()
