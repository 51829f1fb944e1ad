// The integer-weight down-converters of 1440- and 1280-wide interlaced frames.
#include "IntegerDownconvertKernel.h"

QMH_INTEGER_DOWNCONVERT_PART(QMH_INTEGER_DOWNCONVERT_1080_KERNELS, kernels1080)
