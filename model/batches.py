"""Training batches, made in a process of their own while the network trains on the one before.

Making a batch (crops, colour, light, blur, noise, generated scenes, pasted parts and the graded
target) takes about as long as a training step, and the step's threads would sit idle through it.
Batches come out in the order and with the contents that their seeds give, whatever the timing:
each carries the generators' state after it, which a checkpoint keeps so that a resumed run makes
the batches that would have come next.
"""

import os
import queue
import sys

import torch
import torch.multiprocessing as multiprocessing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import photos  # noqa: E402


class BatchMaker:
    """Batches of `size` frames, `synthetic` of them generated scenes and a `paste` share with a
    part of another frame pasted in. Seeded; `state` and `restore` carry it across processes."""

    def __init__(self, images, masks, seed, size, synthetic, paste):
        self.augmenter = photos.Augmenter(images, masks, seed)
        self.scenes = torch.Generator().manual_seed(seed + 1)
        self.pastes = torch.Generator().manual_seed(seed + 2)
        self.size, self.synthetic, self.paste = size, synthetic, paste

    def make(self, strength):
        """(yuv, mask, graded target, which frames are in video range) with harsh conditions at
        `strength` of their full rates. A pasted part keeps the range of the frame that it came
        from; the frame is marked by its own."""
        self.augmenter.strength = strength
        yuv, mask, video = self.augmenter.batch(self.size - self.synthetic)
        if self.synthetic:
            scene_yuv, scene_mask = photos.synthetic_scenes(self.synthetic, self.scenes)
            yuv, mask = torch.cat([yuv, scene_yuv]), torch.cat([mask, scene_mask])
            video = torch.cat([video, torch.zeros(self.synthetic, dtype=torch.bool)])
        if self.paste:
            photos.paste_parts(yuv, mask, self.paste, self.pastes)
        return yuv, mask, photos.graded_target(mask), video

    def state(self):
        return {"augmenter": self.augmenter.generator.get_state(),
                "scenes": self.scenes.get_state(), "pastes": self.pastes.get_state()}

    def restore(self, state):
        self.augmenter.generator.set_state(state["augmenter"])
        self.scenes.set_state(state["scenes"])
        if "pastes" in state:
            self.pastes.set_state(state["pastes"])


def _serve(folder, names, settings, state, threads, requests, results):
    torch.set_num_threads(threads)
    images, masks = photos.load_all(folder, names)
    maker = BatchMaker(images, masks, **settings)
    if state is not None:
        maker.restore(state)
    while (strength := requests.get()) is not None:
        results.put((*maker.make(strength), maker.state()))


class Prefetcher:
    """A process that loads the photographs `names` of `folder` and makes batches `ahead` of the
    one taken. `settings` are BatchMaker's arguments, `state` a BatchMaker state to go on from.
    The batch taken was asked for `ahead` batches earlier, at the strength given then. Not
    thread-safe; `close` (or leaving a `with` block) ends the process."""

    def __init__(self, folder, names, settings, state=None, threads=2, ahead=2):
        context = multiprocessing.get_context("spawn")
        self.requests, self.results = context.Queue(), context.Queue()
        self.process = context.Process(
            target=_serve, args=(folder, names, settings, state, threads, self.requests,
                                 self.results), daemon=True)
        self.process.start()
        self.ahead, self.asked = ahead, 0

    def take(self, strength):
        """The next batch: (yuv, mask, graded target, which frames are in video range, the
        makers' state after it)."""
        while self.asked <= self.ahead:
            self.requests.put(strength)
            self.asked += 1
        self.asked -= 1
        while True:
            try:
                return self.results.get(timeout=60)
            except queue.Empty:
                if not self.process.is_alive():
                    raise RuntimeError(
                        f"the batch process ended with code {self.process.exitcode}") from None

    def close(self):
        if self.process.is_alive():
            self.requests.put(None)
            self.process.join(timeout=10)
        if self.process.is_alive():
            self.process.terminate()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
