"""Tests the training losses, the frames that the network sees darker, and the averaging of
checkpoints.

    python3 model/losses_test.py
"""

import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import average  # noqa: E402
import photos  # noqa: E402
import train  # noqa: E402
from net import SaliencyNet  # noqa: E402


class FMeasureLossTest(unittest.TestCase):
    def test_matches_the_f_measure_that_is_scored(self):
        mask = torch.zeros(1, 1, 4, 4)
        mask[..., :2, :] = 1  # 8 pixels of object
        probability = torch.zeros(1, 1, 4, 4)
        probability[..., :1, :] = 1  # 4 of them found, nothing else marked
        precision, recall = 1.0, 0.5
        f = 1.3 * precision * recall / (0.3 * precision + recall)
        # The +1 that keeps an empty mask finite moves the value a little from the exact one.
        self.assertAlmostEqual(train.f_measure_loss(probability, mask).item(), 1 - f, delta=0.03)
        self.assertAlmostEqual(train.f_measure_loss(mask, mask).item(), 0.0, places=6)
        self.assertGreater(train.f_measure_loss(1 - mask, mask).item(), 0.9)

    def test_precision_weighs_more_than_recall(self):
        mask = torch.zeros(1, 1, 10, 10)
        mask[..., :5, :] = 1
        half_found = mask.clone()
        half_found[..., :2, :] = 0  # precision 1, recall 0.6
        twice_marked = torch.ones_like(mask)  # precision 0.5, recall 1
        self.assertLess(train.f_measure_loss(half_found, mask),
                        train.f_measure_loss(twice_marked, mask))


class DarkeningTest(unittest.TestCase):
    def test_a_darker_frame_is_the_frame_of_the_darker_scene(self):
        rgb = torch.rand(4, 3, 32, 32, generator=torch.Generator().manual_seed(1))
        light = torch.tensor([0.15, 0.25, 0.4, 0.5])
        darker = photos.darker(photos.frames(rgb), light)
        expected = photos.frames(rgb * light.reshape(4, 1, 1, 1))
        # Both are quantised, the darker frame twice, so single steps differ; but chroma darkened
        # about anything but its own middle would drift to one side.
        torch.testing.assert_close(darker, expected, rtol=0, atol=1.01 / 255)
        self.assertLess(abs((darker - expected)[:, 1:].mean().item()) * 255, 0.2)

    def test_a_video_range_frame_stays_in_video_range(self):
        rgb = torch.rand(4, 3, 32, 32, generator=torch.Generator().manual_seed(3))
        light = torch.tensor([0.15, 0.25, 0.4, 0.5])
        video = torch.tensor([True, False, True, False])
        full = photos.frames(rgb)
        frames = torch.where(video.reshape(4, 1, 1, 1), photos.to_video_range(full), full)
        darker = photos.darker(frames, light, video)
        scene = photos.frames(rgb * light.reshape(4, 1, 1, 1))
        expected = torch.where(video.reshape(4, 1, 1, 1), photos.to_video_range(scene), scene)
        torch.testing.assert_close(darker, expected, rtol=0, atol=1.51 / 255)
        self.assertGreaterEqual(darker[video, 0].min().item() * 255, 16 - 1e-3)
        seen = train.Darkening(1.0, seed=17)(frames, video)
        self.assertGreaterEqual(seen[video, 0].min().item() * 255, 16 - 1e-3)
        self.assertLess(seen[~video, 0].min().item() * 255, 16)

    def test_darkens_its_share_of_frames_the_same_after_a_resume(self):
        yuv = photos.frames(torch.rand(400, 3, 4, 4, generator=torch.Generator().manual_seed(2)))
        torch.testing.assert_close(train.Darkening(0.0, seed=17)(yuv), yuv)
        darkening = train.Darkening(0.5, seed=17)
        darkening(yuv)
        state = darkening.state()
        seen = darkening(yuv)
        changed = (seen != yuv).flatten(1).any(1)
        self.assertTrue(150 < changed.sum().item() < 250)
        light = seen[changed, 0].sum() / yuv[changed, 0].sum()
        self.assertTrue(0.25 < light.item() < 0.4)
        resumed = train.Darkening(0.5, seed=17)
        resumed.restore(state)
        torch.testing.assert_close(resumed(yuv), seen)


class AverageTest(unittest.TestCase):
    def test_averages_floating_weights_and_keeps_counters(self):
        states = []
        for seed in (1, 2):
            torch.manual_seed(seed)
            net = SaliencyNet()
            for module in net.modules():
                if isinstance(module, torch.nn.BatchNorm2d):
                    module.num_batches_tracked.fill_(seed * 10)
            states.append({"average": net.state_dict()})
        mean = average.averaged(states)
        name = "stem.0.conv.weight"
        torch.testing.assert_close(
            mean[name], (states[0]["average"][name] + states[1]["average"][name]) / 2)
        self.assertEqual(mean["stem.0.bn.num_batches_tracked"].item(), 10)
        SaliencyNet().load_state_dict(mean)

    def test_keeps_a_leave_out_that_every_run_shares_and_refuses_others(self):
        def run(leave_out):
            return {"arguments": {"leave_out": leave_out}}
        self.assertEqual(average.common_leave_out([run("pascal-s-"), run("pascal-s-")]),
                         "pascal-s-")
        self.assertIsNone(average.common_leave_out([run(None), {}]))
        for states in ([run("pascal-s-"), run("ecssd-")], [run("pascal-s-"), run(None)],
                       [run("pascal-s-"), {}]):
            with self.subTest(states), self.assertRaises(ValueError):
                average.common_leave_out(states)

    def test_refuses_checkpoints_of_different_networks(self):
        state = {"average": SaliencyNet().state_dict()}
        other = {"average": dict(list(state["average"].items())[1:])}
        with self.assertRaises(ValueError):
            average.averaged([state, other])


if __name__ == "__main__":
    unittest.main()
