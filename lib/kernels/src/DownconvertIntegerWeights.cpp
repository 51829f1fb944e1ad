// The integer-weight down-converters' registry entries, their parts in the order of the list.
#include <vector>

#include "IntegerDownconvert.h"

namespace qmh::kernels {
namespace integer {
std::span<const KernelEntry> Kernels1080();
std::span<const KernelEntry> Kernels540();
std::span<const KernelEntry> FieldKernels();
}  // namespace integer

std::span<const KernelEntry> IntegerDownconvertKernels() {
    static const std::vector<KernelEntry> kEntries = [] {
        std::vector<KernelEntry> all;
        for (auto part : {integer::Kernels1080, integer::Kernels540, integer::FieldKernels}) {
            const std::span<const KernelEntry> entries = part();
            all.insert(all.end(), entries.begin(), entries.end());
        }
        return all;
    }();
    return kEntries;
}

}  // namespace qmh::kernels
