/*
 * Gives the handlers short-lived buffers, using storage inside the object for small sizes and
 * malloc for larger ones. A failed allocation leaves data_ null, which callers must test, and the
 * contents are not cleared here.
 */
#include "xpc-service/SmartArray.h"

#include <cstdlib>
#include <limits>

#include "diag/Diagnostics.h"

SmartArray<void>::SmartArray(std::size_t byteCount) {
    if (byteCount == 0) {
        QMH_DIAG("NULL byte size");
        data_ = inline_;
    } else if (byteCount <= kInlineBytes) {
        data_ = inline_;
    } else {
        heap_ = std::malloc(byteCount);
        if (heap_ == nullptr) {
            QMH_DIAG("Error allocating element array on the heap");
        }
        data_ = heap_;
    }
}

SmartArray<void>::~SmartArray() {
    std::free(heap_);
}

SmartArray<unsigned long long>::SmartArray(std::size_t count) {
    if (count == 0) {
        QMH_DIAG("NULL element count");
    } else if (count <= kInlineCount) {
        data_ = inline_;
    } else {
        // Without this test the product could wrap to a small number and yield a buffer shorter
        // than count.
        if (count <= std::numeric_limits<std::size_t>::max() / sizeof(unsigned long long)) {
            heap_ =
                static_cast<unsigned long long*>(std::malloc(count * sizeof(unsigned long long)));
        }
        if (heap_ == nullptr) {
            QMH_DIAG("Error allocating element array on the heap");
        }
        data_ = heap_;
    }
}

SmartArray<unsigned long long>::~SmartArray() {
    std::free(heap_);
}
