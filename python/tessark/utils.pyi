from typing import List, Optional, Sequence, Tuple, Union

ESTIMATOR_MODULES: Tuple[str, ...]
DASK_MODULE: str

def estimator_kinds(estimator: object) -> Tuple[str, ...]: ...
def all_estimators(
    type_filter: Optional[Union[str, Sequence[str]]] = None, *, dask: bool = False
) -> List[Tuple[str, type]]: ...
