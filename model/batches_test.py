"""Tests that batches made ahead in another process are the ones that their seeds give, across a
resume, and that the graded target's window mean is the square's.

    python3 model/batches_test.py
"""

import os
import sys
import tempfile
import unittest

import numpy as np
import torch
import torch.nn.functional as F
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batches  # noqa: E402
import photos  # noqa: E402

SETTINGS = dict(seed=5, size=6, synthetic=2, paste=0.5)


def write_photos(folder, count):
    os.makedirs(os.path.join(folder, "images"))
    os.makedirs(os.path.join(folder, "masks"))
    generator = np.random.default_rng(3)
    for i in range(count):
        rgb = generator.integers(0, 256, (90, 120, 3), dtype=np.uint8)
        mask = np.zeros((90, 120), np.uint8)
        mask[20 + i:60, 30:90 - i] = 255
        Image.fromarray(rgb).save(os.path.join(folder, "images", f"p{i}.jpg"))
        Image.fromarray(mask).save(os.path.join(folder, "masks", f"p{i}.png"))
    return [f"p{i}" for i in range(count)]


class BatchesTest(unittest.TestCase):
    def test_prefetched_batches_are_the_seeded_ones_and_a_resume_goes_on_from_them(self):
        with tempfile.TemporaryDirectory() as folder:
            names = write_photos(folder, 4)
            maker = batches.BatchMaker(*photos.load_all(folder, names), **SETTINGS)
            strengths = [0.5, 0.5, 0.2, 0.2]
            expected = [maker.make(s) for s in strengths]
            with batches.Prefetcher(folder, names, SETTINGS, ahead=1) as prefetcher:
                first = [prefetcher.take(s) for s in strengths[:2]]
            with batches.Prefetcher(folder, names, SETTINGS, first[-1][4], ahead=1) as prefetcher:
                resumed = [prefetcher.take(s) for s in strengths[2:]]
        for want, got in zip(expected, first + resumed):
            self.assertEqual(len(want), 4)
            for a, b in zip(want, got[:4]):
                self.assertTrue(torch.equal(a, b))

    def test_the_window_mean_is_the_squares_mean_inside_the_frame(self):
        x = torch.rand(2, 1, 30, 41)
        square = F.avg_pool2d(x, 7, stride=1, padding=3, count_include_pad=False)
        self.assertLess((photos.box_mean(x, 3) - square).abs().max().item(), 1e-5)


if __name__ == "__main__":
    unittest.main()
