"""Tests of averaging checkpoints, and of restarting a run from the average.

    python3 model/average_test.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

import torch

AVERAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "average.py")


def checkpoint(value, step, leave_out=None):
    """A checkpoint of train.py's form, its weights and running average apart."""
    return {"net": {"w": torch.full((2,), 9.0), "n": torch.tensor(step)},
            "average": {"w": torch.full((2,), value), "n": torch.tensor(step)},
            "optimizer": {"state": {0: {"step": torch.tensor(float(step))}}},
            "augmenter": torch.tensor([step]), "step": step, "seconds": 60.0 * step,
            "arguments": {"leave_out": leave_out, "lr": 3e-4}}


class AverageTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.paths = []
        for value, step in ((1.0, 1000), (3.0, 2000)):
            self.paths.append(os.path.join(self.folder.name, f"{step}.pt"))
            torch.save(checkpoint(value, step), self.paths[-1])
        self.out = os.path.join(self.folder.name, "out.pt")

    def tearDown(self):
        self.folder.cleanup()

    def average(self, *options, paths=None):
        return subprocess.run([sys.executable, AVERAGE, "--out", self.out, *options,
                               *(paths or self.paths)], capture_output=True, text=True)

    def saved(self, name, state):
        path = os.path.join(self.folder.name, name)
        torch.save(state, path)
        return path

    def test_the_average_of_the_running_averages_is_what_is_read(self):
        self.assertEqual(self.average().returncode, 0)
        state = torch.load(self.out)
        self.assertEqual(state["average"]["w"].tolist(), [2.0, 2.0])
        self.assertEqual(state["net"]["w"].tolist(), [2.0, 2.0])
        self.assertEqual(state["average"]["n"].item(), 1000)  # integers come from the first
        self.assertEqual((state["step"], state["seconds"]), (2000, 120000.0))
        self.assertNotIn("optimizer", state)

    def test_into_a_checkpoint_keeps_its_optimiser_and_starts_the_schedule_at_the_step(self):
        self.assertEqual(self.average("--into", self.paths[0], "--step", "300").returncode, 0)
        state = torch.load(self.out)
        self.assertEqual(state["net"]["w"].tolist(), [2.0, 2.0])
        self.assertEqual(state["average"]["w"].tolist(), [2.0, 2.0])
        self.assertEqual(state["optimizer"]["state"][0]["step"].item(), 1000.0)
        self.assertEqual(state["augmenter"].tolist(), [1000])
        self.assertEqual((state["step"], state["seconds"]), (300, 0.0))
        self.assertEqual(state["arguments"]["lr"], 3e-4)

    def test_into_an_average_is_refused(self):
        self.assertEqual(self.average().returncode, 0)
        os.replace(self.out, self.paths[0] + ".average")
        result = self.average("--into", self.paths[0] + ".average")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("not a checkpoint that train.py resumes from", result.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_the_left_out_photographs_are_kept(self):
        paths = [self.saved(f"left_out_{step}.pt", checkpoint(1.0, step, "pascal-s-"))
                 for step in (1000, 2000)]
        for options in ((), ("--into", paths[0])):
            with self.subTest(options):
                self.assertEqual(self.average(*options, paths=paths).returncode, 0)
                self.assertEqual(torch.load(self.out)["arguments"]["leave_out"], "pascal-s-")

    def test_checkpoints_that_left_out_other_photographs_are_refused(self):
        left_out = [self.saved(f"left_out_{step}.pt", checkpoint(1.0, step, "pascal-s-"))
                    for step in (1000, 2000)]
        cases = [("a mean of both", (), [left_out[0], self.paths[1]]),
                 ("into one of both", ("--into", self.paths[0]), [left_out[0], self.paths[1]]),
                 ("into one that left some out", ("--into", left_out[0]), self.paths),
                 ("into one that saw all", ("--into", self.paths[0]), left_out)]
        for label, options, paths in cases:
            with self.subTest(label):
                result = self.average(*options, paths=paths)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("left out", result.stderr)
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
