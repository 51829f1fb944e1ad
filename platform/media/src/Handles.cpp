// Relocatable blocks: a Handle points at the block's first field, the data pointer, and the
// block also knows its size.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "media/Movies.h"

namespace {

struct Block {
    char* data;
    Size size;
};
// A Handle is the address of the data field, and blockOf casts it straight back to the Block,
// which holds only while data comes first.
static_assert(offsetof(Block, data) == 0);

// One per thread. Successful calls reset it too, so memError must be read before the next handle
// call.
thread_local OSErr gMemError = kNoErr;

Block* blockOf(Handle h) {
    return reinterpret_cast<Block*>(h);
}

Handle make(Size size, bool clear) {
    if (size < 0) {
        gMemError = kParamErr;
        return nullptr;
    }
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    // One byte at least, so that an empty block still has an address.
    char* data = static_cast<char*>(clear ? std::calloc(static_cast<std::size_t>(size) + 1, 1)
                                          : std::malloc(static_cast<std::size_t>(size) + 1));
    // Either allocation may have failed alone; free ignores null, so both are released.
    if (block == nullptr || data == nullptr) {
        std::free(block);
        std::free(data);
        gMemError = kMemFullErr;
        return nullptr;
    }
    block->data = data;
    block->size = size;
    gMemError = kNoErr;
    return &block->data;
}

}  // namespace

Handle NewHandle(Size size) {
    return make(size, false);
}
Handle NewHandleClear(Size size) {
    return make(size, true);
}

void DisposeHandle(Handle h) {
    if (h == nullptr) {
        gMemError = kNilHandleErr;
        return;
    }
    Block* block = blockOf(h);
    std::free(block->data);
    std::free(block);
    gMemError = kNoErr;
}

// An empty block also gives 0; memError tells it from a null handle.
Size GetHandleSize(Handle h) {
    if (h == nullptr) {
        gMemError = kNilHandleErr;
        return 0;
    }
    gMemError = kNoErr;
    return blockOf(h)->size;
}

// The handle stays valid, but the data may move, so pointers taken from it earlier must be read
// again.
void setHandleSize(Handle h, Size size) {
    if (h == nullptr) {
        gMemError = kNilHandleErr;
        return;
    }
    if (size < 0) {
        gMemError = kParamErr;
        return;
    }
    Block* block = blockOf(h);
    auto* data = static_cast<char*>(std::realloc(block->data, static_cast<std::size_t>(size) + 1));
    // A failed realloc leaves the old data in place, so the block keeps its contents and size.
    if (data == nullptr) {
        gMemError = kMemFullErr;
        return;
    }
    // Growing from 4 to 10 clears bytes 4 to 9, even for a block from NewHandle.
    if (size > block->size) {
        std::memset(data + block->size, 0, static_cast<std::size_t>(size - block->size));
    }
    block->data = data;
    block->size = size;
    gMemError = kNoErr;
}

OSErr memError() {
    return gMemError;
}
