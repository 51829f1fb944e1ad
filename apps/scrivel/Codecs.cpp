#include "scrivel/Scrivel.h"

namespace QMH {

// No compressor is installed yet, so no codec has a manufacturer: the answer is 0.
long Scrivel::GetCodecManufacturer(int) {
    return 0;
}

}  // namespace QMH
