#include "xpc-service/SmartArray.h"

#include <cstdlib>
#include <limits>

#include "diag/Diagnostics.h"

SmartArray<void>::SmartArray(std::size_t byteCount) {
    if (byteCount == 0) {
        QMH_DIAG("NULL byte size");
        mData = mInline;
    } else if (byteCount <= kInlineBytes) {
        mData = mInline;
    } else {
        mHeap = std::malloc(byteCount);
        if (mHeap == nullptr) {
            QMH_DIAG("Error allocating element array on the heap");
        }
        mData = mHeap;
    }
}

SmartArray<void>::~SmartArray() {
    std::free(mHeap);
}

SmartArray<unsigned long long>::SmartArray(std::size_t count) {
    if (count == 0) {
        QMH_DIAG("NULL element count");
    } else if (count <= kInlineCount) {
        mData = mInline;
    } else {
        if (count <= std::numeric_limits<std::size_t>::max() / sizeof(unsigned long long)) {
            mHeap =
                static_cast<unsigned long long*>(std::malloc(count * sizeof(unsigned long long)));
        }
        if (mHeap == nullptr) {
            QMH_DIAG("Error allocating element array on the heap");
        }
        mData = mHeap;
    }
}

SmartArray<unsigned long long>::~SmartArray() {
    std::free(mHeap);
}
