"""A typed program using quor, checked with mypy --strict against the
installed package's stubs."""

import copy
import os
import pathlib

import numpy as np
import numpy.typing as npt

import quor


def blended_sums(path: "os.PathLike[str]", plugins: list[str], seed: int) -> list[float]:
    host = quor.Host(plugin_path=plugins)
    noise: quor.Patch = host.patch("_Quor_PerlinNoise", seed=seed, iterations=10)
    noise.set(octaves=2, Frequency=0.5)
    noise["Seed"] = seed + 1
    output = noise(time=0.5)  # an array for rows, a float or an int for a number or index output
    assert isinstance(output, np.ndarray)
    points: npt.NDArray[np.float64] = output
    stacked: npt.NDArray[np.float64] = copy.copy(noise).frames([0.0, 0.5])
    png: bytes = noise.render(0.5, width=64, height=64)
    pixels: npt.NDArray[np.uint8] = noise.render(format="rgba", width=64, height=48)
    mix = quor.Patch("_Quor_MATH_3DStructure", host=host, operand="lerp", lerp_position=0.25)
    mix.set(structure_a=points, Structure_B=[[0.0, 1.0, 2.0]] * 10)
    comp = quor.Composition(path, host=host)
    comp.set("noise.Seed", seed)
    frames: quor.Frames = comp.frames(duration=0.25, fps=8)
    sums = [float(np.sum(outputs["mix.Result"])) for _, outputs in frames]
    one = {"patches": {"n": {"class": "_Quor_PerlinNoise"}}, "outputs": ["n.Perlin Structure"]}
    empty = quor.Composition.from_dict(one, host=host)
    mixed = mix(time=0.0)
    rows = mixed.shape[0] if isinstance(mixed, np.ndarray) else 1
    return sums + [float(len(empty.outputs)), float(rows), float(stacked.shape[0]), float(len(png) > 8),
                   float(pixels.shape[0])]


def message(value: object) -> str:
    try:
        quor.Patch("_Quor_PerlinNoise", seed=value)  # type: ignore[arg-type]
    except (quor.UsageError, quor.EvaluationError, TypeError) as error:
        return str(error)
    return ""


if __name__ == "__main__":
    folders = os.environ.get("QUOR_PLUGIN_PATH", "").split(":")
    print(blended_sums(pathlib.Path(os.environ["QUOR_EXAMPLE_COMPOSITION"]), folders, 7), message(object()))
