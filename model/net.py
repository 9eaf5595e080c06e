"""The saliency network: a small encoder-decoder over a Y, U, V frame of 256 x 192.

Every layer is one that the exported graph can express with the operators the accelerator takes
(convolutions and depthwise convolutions with a fused ReLU, addition, bilinear resizing and
concatenation), and each module knows how to write itself into that graph (see `export`), so the
definition used for training is the one that is exported.
"""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F

HEIGHT, WIDTH = 192, 256

# How the network's output logit z becomes the map: (z - low) / (high - low), which the runner
# clamps to [0, 1]. It is folded into the last convolution, since the graph has no logistic
# function. The top lies well above the logits that the network gives over objects (up to 17 over
# large drawn discs, 14 on photographs), so that the map stays graded there rather than flat at 1:
# the box search keeps the first of equally good boxes. The ground below the bottom is 0.
SQUASH = (-8.0, 24.0)


def same_padding(size, kernel, stride):
    """Padding (before, after) of one axis, as a graph with SAME padding applies it."""
    out = math.ceil(size / stride)
    total = max((out - 1) * stride + kernel - size, 0)
    return total // 2, total - total // 2


class ConvUnit(nn.Module):
    """A convolution (depthwise when `depthwise`), batch normalisation and optionally a ReLU, which
    the graph carries as the convolution's fused activation rather than as a pass of its own."""

    def __init__(self, cin, cout, kernel=1, stride=1, depthwise=False, act=True):
        super().__init__()
        assert not depthwise or cin == cout
        self.kernel, self.stride, self.depthwise = kernel, stride, depthwise
        self.conv = nn.Conv2d(cin, cout, kernel, stride, 0, groups=cin if depthwise else 1,
                              bias=False)
        self.bn = nn.BatchNorm2d(cout)
        self.act = act

    def forward(self, x):
        top, bottom = same_padding(x.shape[2], self.kernel, self.stride)
        left, right = same_padding(x.shape[3], self.kernel, self.stride)
        if top or bottom or left or right:
            x = F.pad(x, (left, right, top, bottom))
        x = self.bn(self.conv(x))
        return F.relu(x) if self.act else x

    def folded(self):
        """The convolution's weights and bias with the normalisation folded in (eval statistics)."""
        bn = self.bn
        scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
        weight = self.conv.weight * scale.reshape(-1, 1, 1, 1)
        bias = bn.bias - bn.running_mean * scale
        return weight.detach(), bias.detach()

    def export(self, g, x):
        weight, bias = self.folded()
        if self.depthwise:
            return g.depthwise_conv(x, weight, bias, self.stride, relu=self.act)
        return g.conv(x, weight, bias, self.stride, relu=self.act)


class Block(nn.Module):
    """Inverted residual: expand, depthwise, project, with a shortcut when the shape is kept."""

    def __init__(self, cin, cout, kernel, stride, expand):
        super().__init__()
        mid = cin * expand
        self.expand = ConvUnit(cin, mid) if expand > 1 else None
        self.depthwise = ConvUnit(mid, mid, kernel, stride, depthwise=True)
        self.project = ConvUnit(mid, cout, act=False)
        self.shortcut = stride == 1 and cin == cout

    def forward(self, x):
        y = self.expand(x) if self.expand is not None else x
        y = self.project(self.depthwise(y))
        return x + y if self.shortcut else y

    def export(self, g, x):
        y = self.expand.export(g, x) if self.expand is not None else x
        y = self.project.export(g, self.depthwise.export(g, y))
        return g.add(x, y) if self.shortcut else y


class Separable(nn.Module):
    """A depthwise 3 x 3 then a pointwise convolution, each with its activation."""

    def __init__(self, cin, cout):
        super().__init__()
        self.depthwise = ConvUnit(cin, cin, 3, depthwise=True)
        self.pointwise = ConvUnit(cin, cout)

    def forward(self, x):
        return self.pointwise(self.depthwise(x))

    def export(self, g, x):
        return self.pointwise.export(g, self.depthwise.export(g, x))


class Sequence(nn.Sequential):
    def export(self, g, x):
        for layer in self:
            x = layer.export(g, x)
        return x


def upsample(x, size):
    # align_corners=False is the half-pixel-centre sampling of the graph's bilinear resize.
    return F.interpolate(x, size=size, mode="bilinear", align_corners=False)


class SaliencyNet(nn.Module):
    """Input: [N, 3, 192, 256] Y, U, V in 0..1. Output: logits [N, 1, 192, 256] (and, while
    training, coarser side logits for deep supervision)."""

    def __init__(self):
        super().__init__()
        # Each pixel at a quarter of the frame and above costs the most, so the layers there are
        # few and narrow: every stage goes down with a depthwise convolution before it widens.
        self.stem = Sequence(ConvUnit(3, 16, 3, 2), ConvUnit(16, 16, 3, 2, depthwise=True),
                             ConvUnit(16, 24))
        self.stage8 = Sequence(Block(24, 48, 3, 2, 1), Block(48, 48, 3, 1, 2))
        # The deep stages hold most of the parameters: at 1/16 and 1/32 of the frame a parameter
        # costs few multiply-adds, and they see the whole scene.
        self.stage16 = Sequence(Block(48, 80, 5, 2, 1), Block(80, 80, 5, 1, 2),
                                Block(80, 80, 5, 1, 2), Block(80, 80, 5, 1, 1))
        self.stage32 = Sequence(Block(80, 112, 5, 2, 1), Block(112, 112, 5, 1, 2),
                                Block(112, 112, 5, 1, 1))
        self.reduce32 = ConvUnit(112, 64)
        self.up16 = Separable(64 + 80, 64)
        self.up8 = Separable(64 + 48, 32)
        self.up4 = ConvUnit(32 + 24, 16)
        self.head = nn.Conv2d(16, 1, 3, padding=1)
        self.side16 = nn.Conv2d(64, 1, 1)
        self.side8 = nn.Conv2d(32, 1, 1)

    def forward(self, x, sides=False):
        f4 = self.stem(x)
        f8 = self.stage8(f4)
        f16 = self.stage16(f8)
        f32 = self.stage32(f16)
        d16 = self.up16(torch.cat([upsample(self.reduce32(f32), f16.shape[2:]), f16], 1))
        d8 = self.up8(torch.cat([upsample(d16, f8.shape[2:]), f8], 1))
        d4 = self.up4(torch.cat([upsample(d8, f4.shape[2:]), f4], 1))
        out = upsample(self.head(d4), x.shape[2:])
        if not sides:
            return out
        return out, upsample(self.side16(d16), x.shape[2:]), upsample(self.side8(d8), x.shape[2:])

    def export(self, g, x):
        """Writes the graph from input tensor `x`; returns the map tensor (squash included)."""
        f4 = self.stem.export(g, x)
        f8 = self.stage8.export(g, f4)
        f16 = self.stage16.export(g, f8)
        f32 = self.stage32.export(g, f16)
        r32 = self.reduce32.export(g, f32)
        d16 = self.up16.export(g, g.concat([g.resize(r32, g.size(f16)), f16]))
        d8 = self.up8.export(g, g.concat([g.resize(d16, g.size(f8)), f8]))
        d4 = resized_and_joined(g, self.up4, d8, f4)
        return g.resize(separable_head(g, self.head, d4), (HEIGHT, WIDTH))


def resized_and_joined(g, unit, coarse, fine):
    """Writes pointwise `unit` of [`coarse` resized to `fine`'s size, `fine`] without the
    concatenation. A pointwise convolution commutes with the bilinear resize, so the part of it that
    takes `coarse` runs before the resize, at `coarse`'s size; an addition that carries the unit's
    activation joins the two parts."""
    assert unit.kernel == 1 and unit.stride == 1 and not unit.depthwise
    weight, bias = unit.folded()
    split = g.shapes[coarse][3]
    resized = g.resize(g.conv(coarse, weight[:, :split], torch.zeros_like(bias), 1), g.size(fine))
    return g.add(resized, g.conv(fine, weight[:, split:], bias, 1), relu=unit.act)


def separable_head(g, head, x):
    """Writes the head, squash included, as a depthwise convolution and a pointwise sum of its
    channels: the same map, but where the CPU's kernels spend a whole tile of output channels on a
    convolution to one channel, the depthwise one keeps every lane busy."""
    weight, bias = squashed_head(head, SQUASH)
    channels = weight.shape[1]
    y = g.depthwise_conv(x, weight[0].unsqueeze(1), torch.zeros(channels), 1)
    return g.conv(y, torch.ones(1, channels, 1, 1), bias, 1)


def squashed_head(head, squash):
    """The last convolution with the map's linear squash folded in."""
    low, high = squash
    return (head.weight.detach() / (high - low), (head.bias.detach() - low) / (high - low))


def exported_map(net, x, squash=SQUASH):
    """What the exported graph computes, in PyTorch: the squashed, clamped map."""
    low, high = squash
    return torch.clamp((net(x) - low) / (high - low), 0.0, 1.0)


def count_parameters(net):
    """Parameters that the exported graph keeps (deep-supervision heads and BN statistics drop)."""
    skip = ("side16", "side8")
    total = 0
    for name, module in net.named_modules():
        if name.startswith(skip):
            continue
        if isinstance(module, nn.Conv2d):
            total += module.weight.numel() + module.out_channels  # a bias once BN is folded
    return total


def count_multiply_adds(net):
    """Multiply-adds of one frame through the exported graph (convolutions only)."""
    total = 0
    hooks = []

    def count(module, _, output):
        nonlocal total
        per_output = module.weight[0].numel()
        total += output.numel() * per_output

    for name, module in net.named_modules():
        if isinstance(module, nn.Conv2d) and not name.startswith(("side16", "side8")):
            hooks.append(module.register_forward_hook(count))
    with torch.no_grad():
        was_training = net.training
        net.eval()
        net(torch.zeros(1, 3, HEIGHT, WIDTH))
        net.train(was_training)
    for hook in hooks:
        hook.remove()
    return total
