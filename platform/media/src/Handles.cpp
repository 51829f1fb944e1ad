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
static_assert(offsetof(Block, data) == 0);

thread_local OSErr gMemError = noErr;

Block* BlockOf(Handle h) {
    return reinterpret_cast<Block*>(h);
}

Handle Make(Size size, bool clear) {
    if (size < 0) {
        gMemError = paramErr;
        return nullptr;
    }
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    // One byte at least, so that an empty block still has an address.
    char* data = static_cast<char*>(clear ? std::calloc(static_cast<std::size_t>(size) + 1, 1)
                                          : std::malloc(static_cast<std::size_t>(size) + 1));
    if (block == nullptr || data == nullptr) {
        std::free(block);
        std::free(data);
        gMemError = memFullErr;
        return nullptr;
    }
    block->data = data;
    block->size = size;
    gMemError = noErr;
    return &block->data;
}

}  // namespace

Handle NewHandle(Size size) {
    return Make(size, false);
}
Handle NewHandleClear(Size size) {
    return Make(size, true);
}

void DisposeHandle(Handle h) {
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return;
    }
    Block* block = BlockOf(h);
    std::free(block->data);
    std::free(block);
    gMemError = noErr;
}

Size GetHandleSize(Handle h) {
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return 0;
    }
    gMemError = noErr;
    return BlockOf(h)->size;
}

void SetHandleSize(Handle h, Size size) {
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return;
    }
    if (size < 0) {
        gMemError = paramErr;
        return;
    }
    Block* block = BlockOf(h);
    auto* data = static_cast<char*>(std::realloc(block->data, static_cast<std::size_t>(size) + 1));
    if (data == nullptr) {
        gMemError = memFullErr;
        return;
    }
    if (size > block->size) {
        std::memset(data + block->size, 0, static_cast<std::size_t>(size - block->size));
    }
    block->data = data;
    block->size = size;
    gMemError = noErr;
}

OSErr MemError() {
    return gMemError;
}
