# The types of the module zarn, for type checkers and editors.
from typing import Literal, Tuple

import numpy
import numpy.typing
from PIL import Image

_Palette = Literal["2", "5-grainy", "5-smooth", "8", "27", "64", "bw"]

__version__: str
PALETTES: Tuple[_Palette, ...]

def reduce(samples: numpy.typing.NDArray[numpy.uint8], palette: _Palette,
           indices: bool = ...) -> numpy.typing.NDArray[numpy.uint8]: ...
def palette(name: _Palette) -> numpy.typing.NDArray[numpy.uint8]: ...
def reduce_image(image: Image.Image, palette_name: _Palette) -> Image.Image: ...
