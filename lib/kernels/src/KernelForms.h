// Registry glue shared by the kernel families whose routines take the field form: a frame
// kernel is the routine run on field 0.
#pragma once

#include "kernels/KernelTable.h"

namespace qmh::kernels {

// One function of the kernel's form from a routine of the field form.
template <void (*Run)(const void*, void*, int32_t, int32_t)>
constexpr KernelFunction asForm(KernelForm form) {
    KernelFunction f;
    if (form == KernelForm::kFrame) {
        f.frame = [](const void* source, void* destination, int32_t srcRowBytes) {
            Run(source, destination, srcRowBytes, 0);
        };
    } else {
        f.field = Run;
    }
    return f;
}

constexpr KernelFunction exported(FrameConversionKernel f) {
    return {.frame = f};
}
constexpr KernelFunction exported(FieldConversionKernel f) {
    return {.field = f};
}

}  // namespace qmh::kernels
