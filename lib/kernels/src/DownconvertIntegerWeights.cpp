// The integer-weight down-converters' registry entries, their parts in the order of the list.
#include <vector>

#include "IntegerDownconvert.h"

namespace qmh::kernels {
namespace integer {
std::span<const KernelEntry> kernels1080();
std::span<const KernelEntry> kernels540();
std::span<const KernelEntry> fieldKernels();
}  // namespace integer

std::span<const KernelEntry> integerDownconvertKernels() {
    static const std::vector<KernelEntry> kEntries = [] {
        std::vector<KernelEntry> all;
        for (auto part : {integer::kernels1080, integer::kernels540, integer::fieldKernels}) {
            const std::span<const KernelEntry> entries = part();
            all.insert(all.end(), entries.begin(), entries.end());
        }
        return all;
    }();
    return kEntries;
}

}  // namespace qmh::kernels
