// Where the lines below the picture of a completed input frame lie.
#pragma once

#include <cstdint>

struct MulticamLineLayoutRec {
    void* firstLineBelowPicture;  // frame buffer + picture lines x row bytes
    uint32_t rowBytes;
    uint32_t segment1FirstWord;
    uint32_t segment1LineCount;
    uint32_t segment2FirstWord;
    uint32_t segment2LineCount;
    uint32_t segment3FirstWord;
    uint32_t segment3LineCount;
};
