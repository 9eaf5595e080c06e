"""Photographs with salient-object masks, turned into the frames the network sees.

A folder holds images/NAME.jpg and masks/NAME.png (white on the salient object). Every photograph
is stretched to the network's 4:3 shape whatever its own, as the library stretches every frame, and
converted to Y, U, V in 0..1 the way the library's pre-processing delivers them.
"""

import math
import os
import zlib

import numpy as np
import torch
import torch.nn.functional as F
from PIL import Image

from net import HEIGHT, WIDTH

# Photographs are kept a little larger than the input, so that crops stay sharp.
STORED = (int(HEIGHT * 1.25), int(WIDTH * 1.25))


def list_photos(folder):
    names = sorted(os.path.splitext(f)[0] for f in os.listdir(os.path.join(folder, "images"))
                   if f.endswith(".jpg"))
    return [n for n in names if os.path.exists(os.path.join(folder, "masks", n + ".png"))]


def is_validation(name):
    """About one photograph in nine is held out, chosen by a hash of its name: stable across runs
    and independent of which other files the folder holds."""
    return zlib.crc32(name.encode()) % 9 == 0


def split(folder):
    names = list_photos(folder)
    return ([n for n in names if not is_validation(n)], [n for n in names if is_validation(n)])


def load_pair(folder, name, size=STORED):
    """(rgb uint8 [h, w, 3], mask float [h, w] in 0..1), stretched to `size` (h, w); `size`
    None keeps the photograph's own."""
    image = Image.open(os.path.join(folder, "images", name + ".jpg")).convert("RGB")
    mask = Image.open(os.path.join(folder, "masks", name + ".png")).convert("L")
    if mask.size != image.size:
        mask = mask.resize(image.size, Image.BILINEAR)
    if size is not None:
        image = image.resize((size[1], size[0]), Image.BILINEAR)
        mask = mask.resize((size[1], size[0]), Image.BILINEAR)
    return np.asarray(image), np.asarray(mask, dtype=np.float32) / 255.0


def load_all(folder, names, size=STORED):
    images = np.empty((len(names), size[0], size[1], 3), np.uint8)
    masks = np.empty((len(names), size[0], size[1]), np.float32)
    for i, name in enumerate(names):
        images[i], masks[i] = load_pair(folder, name, size)
    return images, masks


# Full-range BT.601, as camera pipelines code JPEG-like frames; U and V are centred on 128/255.
_RGB_TO_YUV = torch.tensor([[0.299, 0.587, 0.114],
                            [-0.168736, -0.331264, 0.5],
                            [0.5, -0.418688, -0.081312]])
_YUV_OFFSET = torch.tensor([0.0, 128.0 / 255.0, 128.0 / 255.0])


def rgb_to_yuv(rgb):
    """[N, 3, H, W] RGB in 0..1 to full-range Y, U, V in 0..1."""
    yuv = torch.einsum("ij,njhw->nihw", _RGB_TO_YUV, rgb)
    return (yuv + _YUV_OFFSET.reshape(1, 3, 1, 1)).clamp(0.0, 1.0)


_VIDEO_OFFSET = torch.tensor([16.0, 16.0, 16.0]).reshape(1, 3, 1, 1) / 255.0
_VIDEO_SCALE = torch.tensor([219.0, 224.0, 224.0]).reshape(1, 3, 1, 1) / 255.0


def to_video_range(yuv):
    """Full range to video range (Y in 16..235, U and V in 16..240)."""
    return yuv * _VIDEO_SCALE + _VIDEO_OFFSET


def to_full_range(yuv):
    """Video range back to full range."""
    return (yuv - _VIDEO_OFFSET) / _VIDEO_SCALE


def quantise(x):
    return torch.round(x * 255.0) / 255.0


def darker(yuv, light, video=None):
    """Frames [N, 3, H, W] as the same scenes would make them in `light` [N] times their light:
    Y, and U and V about their middle, scale with it, quantised to 8 bits again. The frames that
    `video` [N] marks are in video range and stay in it, their black at 16/255; the others are in
    full range."""
    video = torch.zeros(yuv.shape[0], dtype=torch.bool) if video is None else video
    video = video.reshape(-1, 1, 1, 1)
    full = torch.where(video, to_full_range(yuv), yuv)
    middle = _YUV_OFFSET.reshape(1, 3, 1, 1)
    dark = middle + (full - middle) * light.reshape(-1, 1, 1, 1)
    return quantise(torch.where(video, to_video_range(dark), dark))


def frames(rgb):
    """The network's input for RGB photographs already at its size, as pre-processing gives it:
    full-range Y, U, V quantised to 8 bits, with chroma from a half-resolution plane."""
    yuv = rgb_to_yuv(rgb)
    chroma = F.avg_pool2d(yuv[:, 1:], 2)
    chroma = F.interpolate(chroma, size=yuv.shape[2:], mode="bilinear", align_corners=False)
    return quantise(torch.cat([yuv[:, :1], chroma], 1))


def box_mean(x, radius):
    """The mean of each pixel's (2 radius + 1)-square window, over the part inside the frame. A row
    pass and a column pass compute the square's mean (the window's count is the product of theirs)
    several times faster than the square at once."""
    x = F.avg_pool2d(x, (1, 2 * radius + 1), stride=1, padding=(0, radius), count_include_pad=False)
    return F.avg_pool2d(x, (2 * radius + 1, 1), stride=1, padding=(radius, 0),
                        count_include_pad=False)


def graded_target(mask):
    """The mask, graded from 0.55 at an object's edge towards 1 in its middle: the box search picks
    the first of equal boxes, so a map that is flat over an object drags the box to its corner."""
    blurred = mask
    for _ in range(3):
        blurred = box_mean(blurred, 10)
    peak = blurred.amax(dim=(2, 3), keepdim=True).clamp(min=1e-3)
    inside = (blurred / peak).clamp(0.0, 1.0)
    return mask * (0.55 + 0.45 * inside)


class Augmenter:
    """Random frames from stored photographs: crops, zooms, flips, slight rotations and shears of
    the picture's shape, colour, dim and uneven light, defocus, video range, chroma blur and sensor
    noise. Seeded."""

    def __init__(self, images, masks, seed):
        self.images = torch.from_numpy(images).permute(0, 3, 1, 2)  # uint8 [N, 3, h, w]
        self.masks = torch.from_numpy(masks).unsqueeze(1)
        self.generator = torch.Generator().manual_seed(seed)
        self.strength = 1.0

    def uniform(self, n, low, high):
        return low + (high - low) * torch.rand(n, generator=self.generator)

    def chance(self, n, p):
        return torch.rand(n, generator=self.generator) < p

    def harsh(self, n, p):
        """The chance of a harsh condition (grey, dim or uneven light, blur, noise), which
        `strength` makes rarer: the end of a run eases towards the frames it is scored on."""
        return self.chance(n, p * self.strength)

    def batch(self, n):
        """(yuv, mask, which frames are in video range) of `n` frames."""
        index = torch.randint(len(self.images), (n,), generator=self.generator)
        rgb = self.images[index].float() / 255.0
        mask = self.masks[index]
        rgb, mask = self.geometry(rgb, mask)
        rgb = self.blur(self.light(self.colour(rgb)))
        yuv, video = self.sensor(rgb)
        return yuv, (mask > 0.5).float(), video

    def geometry(self, rgb, mask):
        n = rgb.shape[0]
        # The window of the photograph that becomes the frame, in the photograph's [-1, 1] units.
        # Frames of other shapes than the photograph's reach the network stretched, and objects
        # come much smaller or larger than the photographer framed them.
        zoom = torch.exp(self.uniform(n, math.log(0.5), math.log(1.15)))
        aspect = torch.exp(self.uniform(n, -0.3, 0.3))
        sx, sy = zoom * aspect.sqrt(), zoom / aspect.sqrt()
        angle = self.uniform(n, -0.25, 0.25) * self.chance(n, 0.5)
        flip = torch.where(self.chance(n, 0.5), -1.0, 1.0)
        tx = self.uniform(n, -1, 1) * (1 - sx).abs().clamp(min=0.1)
        ty = self.uniform(n, -1, 1) * (1 - sy).abs().clamp(min=0.1)
        cos, sin = torch.cos(angle), torch.sin(angle)
        theta = torch.stack([torch.stack([flip * sx * cos, -sy * sin, tx], 1),
                             torch.stack([flip * sx * sin, sy * cos, ty], 1)], 1)
        grid = F.affine_grid(theta, (n, 3, HEIGHT, WIDTH), align_corners=False)
        rgb = F.grid_sample(rgb, grid, mode="bilinear", padding_mode="reflection",
                            align_corners=False)
        mask = F.grid_sample(mask, grid, mode="bilinear", padding_mode="reflection",
                             align_corners=False)
        return rgb, mask

    def colour(self, rgb):
        n = rgb.shape[0]
        shape = (n, 1, 1, 1)
        grey = rgb.mean(1, keepdim=True)
        saturation = torch.where(self.harsh(n, 0.1), self.uniform(n, 0.0, 0.3),
                                 self.uniform(n, 0.4, 1.5)).reshape(shape)
        rgb = grey + (rgb - grey) * saturation
        contrast = self.uniform(n, 0.6, 1.4).reshape(shape)
        mean = rgb.mean((1, 2, 3), keepdim=True)
        rgb = mean + (rgb - mean) * contrast
        rgb = rgb * self.uniform(n, 0.75, 1.25).reshape(shape)
        # Colour casts of white balance.
        rgb = rgb * (1 + 0.1 * torch.randn(n, 3, 1, 1, generator=self.generator))
        # Dim light: a darker exposure, sometimes much darker.
        dim = torch.where(self.harsh(n, 0.25), self.uniform(n, 0.12, 0.6), torch.ones(n))
        rgb = rgb.clamp(0.0, 1.0) * dim.reshape(shape)
        gamma = torch.exp(self.uniform(n, -0.3, 0.3)).reshape(shape)
        return rgb.clamp(1e-6, 1.0) ** gamma

    def light(self, rgb):
        """Uneven light: a lens's fall-off towards the corners, or light from one side."""
        n = rgb.shape[0]
        y = torch.linspace(-1, 1, HEIGHT).reshape(1, 1, HEIGHT, 1)
        x = torch.linspace(-1, 1, WIDTH).reshape(1, 1, 1, WIDTH)
        fall_off = self.uniform(n, 0.0, 0.6).reshape(n, 1, 1, 1) * self.harsh(n, 0.3).reshape(
            n, 1, 1, 1)
        angle = self.uniform(n, 0, 2 * math.pi).reshape(n, 1, 1, 1)
        slope = self.uniform(n, 0.0, 0.5).reshape(n, 1, 1, 1) * self.harsh(n, 0.2).reshape(
            n, 1, 1, 1)
        field = (1 - fall_off * (x ** 2 + y ** 2) / 2) \
            * (1 + slope * (torch.cos(angle) * x + torch.sin(angle) * y))
        return (rgb * field.clamp(min=0.05)).clamp(0.0, 1.0)

    def blur(self, rgb):
        """Defocus and shake: a Gaussian blur of a random width on a third of the frames."""
        n = rgb.shape[0]
        sigma = self.uniform(n, 0.4, 2.2) * self.harsh(n, 0.35)
        taps = torch.arange(-4, 5).float().reshape(1, -1)
        kernel = torch.exp(-taps ** 2 / (2 * sigma.clamp(min=1e-3).reshape(-1, 1) ** 2))
        kernel = (kernel / kernel.sum(1, keepdim=True)).repeat_interleave(3, 0)  # [n * 3, 9]
        planes = rgb.reshape(1, n * 3, HEIGHT, WIDTH)
        planes = F.conv2d(F.pad(planes, (4, 4, 0, 0), mode="reflect"),
                          kernel.reshape(n * 3, 1, 1, 9), groups=n * 3)
        planes = F.conv2d(F.pad(planes, (0, 0, 4, 4), mode="reflect"),
                          kernel.reshape(n * 3, 1, 9, 1), groups=n * 3)
        return planes.reshape(n, 3, HEIGHT, WIDTH)

    def sensor(self, rgb):
        n = rgb.shape[0]
        shape = (n, 1, 1, 1)
        yuv = frames(rgb)
        # Read noise, and shot noise that grows with the light.
        noisy = self.harsh(n, 0.5).reshape(shape)
        read = self.uniform(n, 0.0, 0.04).reshape(shape) * noisy
        shot = self.uniform(n, 0.0, 0.05).reshape(shape) * noisy
        sigma = read + shot * yuv[:, :1].clamp(min=0.0).sqrt()
        yuv = yuv + sigma * torch.randn(yuv.shape, generator=self.generator) \
            * torch.tensor([1.0, 0.6, 0.6]).reshape(1, 3, 1, 1)
        video = self.chance(n, 0.3)
        yuv = torch.where(video.reshape(shape), to_video_range(yuv.clamp(0.0, 1.0)), yuv)
        return quantise(yuv.clamp(0.0, 1.0)), video


def paste_parts(yuv, mask, share, generator):
    """Pastes a part of another frame of the batch (a quarter to three quarters of its height and
    width, from anywhere in it to anywhere) into the first `share` of the frames, mask and all, in
    place. The frames it makes look like no photograph: a teacher's maps of them show the network
    scenes that its training photographs never do."""
    n = yuv.shape[0]
    donors = torch.roll(torch.arange(n), 1)
    source_yuv, source_mask = yuv.clone(), mask.clone()
    for i in range(round(share * n)):
        h = int(HEIGHT * (0.25 + 0.5 * torch.rand((), generator=generator)))
        w = int(WIDTH * (0.25 + 0.5 * torch.rand((), generator=generator)))
        sy, dy = torch.randint(HEIGHT - h + 1, (2,), generator=generator).tolist()
        sx, dx = torch.randint(WIDTH - w + 1, (2,), generator=generator).tolist()
        j = donors[i]
        yuv[i, :, dy:dy + h, dx:dx + w] = source_yuv[j, :, sy:sy + h, sx:sx + w]
        mask[i, :, dy:dy + h, dx:dx + w] = source_mask[j, :, sy:sy + h, sx:sx + w]

def synthetic_scenes(n, generator):
    """Simple scenes in Y, U, V: one ellipse on a smooth, textured background, differing from it
    in brightness and colour, or in colour alone. They teach that an object may stand anywhere in
    the frame and that chroma counts as much as luma."""

    def uniform(low, high, shape=(n,)):
        return low + (high - low) * torch.rand(shape, generator=generator)

    coarse = torch.rand(n, 3, 6, 8, generator=generator)
    background = F.interpolate(coarse, size=(HEIGHT, WIDTH), mode="bicubic", align_corners=False)
    spread = uniform(0.05, 0.4).reshape(n, 1, 1, 1)
    base = torch.stack([uniform(0.15, 0.85), uniform(0.35, 0.65), uniform(0.35, 0.65)], 1)
    background = base.reshape(n, 3, 1, 1) + spread * (background - 0.5)
    background = background + 0.03 * torch.randn(n, 3, HEIGHT, WIDTH, generator=generator)

    ys = (torch.arange(HEIGHT).float() + 0.5).reshape(1, HEIGHT, 1)
    xs = (torch.arange(WIDTH).float() + 0.5).reshape(1, 1, WIDTH)
    cx, cy = uniform(0.1, 0.9).reshape(n, 1, 1) * WIDTH, uniform(0.1, 0.9).reshape(n, 1, 1) * HEIGHT
    rx, ry = uniform(10, 60).reshape(n, 1, 1), uniform(10, 50).reshape(n, 1, 1)
    inside = (((xs - cx) / rx) ** 2 + ((ys - cy) / ry) ** 2 <= 1.0).float().unsqueeze(1)

    # The object's colour: away from the background's in U and V, and in Y unless chroma-only.
    angle = uniform(0, 2 * math.pi)
    strength = uniform(0.12, 0.3)
    chroma_only = torch.rand(n, generator=generator) < 0.5
    dy = torch.where(chroma_only, torch.zeros(n), uniform(-0.4, 0.4))
    delta = torch.stack([dy, strength * torch.cos(angle), strength * torch.sin(angle)], 1)
    texture = 0.03 * torch.randn(n, 3, HEIGHT, WIDTH, generator=generator)
    obj = base.reshape(n, 3, 1, 1) + delta.reshape(n, 3, 1, 1) + texture
    yuv = quantise((background * (1 - inside) + obj * inside).clamp(0.0, 1.0))
    return yuv, inside
