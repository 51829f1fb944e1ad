// The integer-weight down-converters of 540-line pictures.
#include "IntegerDownconvertKernel.h"

QMH_INTEGER_DOWNCONVERT_PART(QMH_INTEGER_DOWNCONVERT_540_KERNELS, kernels540)
