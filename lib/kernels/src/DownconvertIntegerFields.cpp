// The integer-weight down-converters of field converters of small progressive pictures.
#include "IntegerDownconvertKernel.h"

QMH_INTEGER_DOWNCONVERT_PART(QMH_INTEGER_DOWNCONVERT_FIELD_KERNELS, fieldKernels)
