"""Feature hints: a network learns, beside its maps, the features that a model file's network
computes at the same points of the encoder and decoder (see train.py --hint).

A map says little about why a pixel stands out; the file's features at 1/8, 1/16 and 1/32 of the
frame carry what its network saw in the frame, and a new network that learns them from the first
step generalises sooner than one that has only the masks. Each point's features pass through a
1 x 1 convolution of their own (trained, never exported) before they are compared, so the new
network need not hold them in the same channels.
"""

import torch
import torch.nn as nn

from net import HEIGHT, WIDTH

# The network's modules whose outputs learn the file's features.
POINTS = ("stage8", "stage16", "stage32", "up16", "up8")


class Hints(nn.Module):
    """Hooks the network's POINTS and compares what they computed in the last forward pass with
    the file's tensors of the same shapes. Raises ValueError when the file computes no tensor of
    one point's shape."""

    def __init__(self, net, teacher):
        super().__init__()
        self._seen = {}
        shapes = self._shapes(net)
        self.tensors = [teacher.last_tensor_shaped(*shape) for shape in shapes]
        self.adapters = nn.ModuleList(nn.Conv2d(c, c, 1) for c, _, _ in shapes)
        for name in POINTS:
            getattr(net, name).register_forward_hook(self._keep(name))

    def _keep(self, name):
        def hook(_module, _inputs, output):
            self._seen[name] = output
        return hook

    @staticmethod
    def _shapes(net):
        shapes, hooks = {}, []
        for name in POINTS:
            hooks.append(getattr(net, name).register_forward_hook(
                lambda _m, _i, out, name=name: shapes.__setitem__(name, tuple(out.shape[1:]))))
        was_training = net.training
        net.eval()
        with torch.no_grad():
            net(torch.zeros(1, 3, HEIGHT, WIDTH))
        net.train(was_training)
        for hook in hooks:
            hook.remove()
        return [shapes[name] for name in POINTS]

    def loss(self, wanted):
        """The mean over the points of the squared error relative to the file's features' own
        mean square, so that every point weighs alike whatever its scale."""
        errors = [((adapter(self._seen[name]) - w).square().mean() / (w.square().mean() + 1e-6))
                  for adapter, name, w in zip(self.adapters, POINTS, wanted)]
        return sum(errors) / len(errors)
