from . import cluster as cluster
from . import decomposition as decomposition
from . import ensemble as ensemble
from . import linear_model as linear_model
from . import svm as svm
from . import tree as tree
from . import utils as utils

__version__: str
