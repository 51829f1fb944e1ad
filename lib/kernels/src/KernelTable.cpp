#include "kernels/KernelTable.h"

#include <vector>

namespace qmh::kernels {

// The families built so far, each listing its kernels with their references.
std::span<const KernelImplementation> Downconvert1920x1080Kernels();

const KernelInfo* FindKernel(std::string_view name) {
    for (const KernelInfo& k : kKernels) {
        if (k.name == name) {
            return &k;
        }
    }
    return nullptr;
}

std::span<const KernelImplementation> ImplementedKernels() {
    static const std::vector<KernelImplementation> all = [] {
        std::vector<KernelImplementation> v;
        for (auto family : {Downconvert1920x1080Kernels}) {
            const auto kernels = family();
            v.insert(v.end(), kernels.begin(), kernels.end());
        }
        return v;
    }();
    return all;
}

}  // namespace qmh::kernels
