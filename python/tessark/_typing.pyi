from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt

ArrayLike = npt.ArrayLike
Float64Array = npt.NDArray[np.float64]
RandomState = Optional[Union[int, np.random.RandomState]]
Labels = npt.NDArray[Any]
