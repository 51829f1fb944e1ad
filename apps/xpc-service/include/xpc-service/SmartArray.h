// Scratch arrays of the call handlers: small ones live inline, larger ones on the heap. A
// null data pointer means the array could not be had.
#pragma once

#include <cstddef>

template <class T>
class SmartArray;

template <>
class SmartArray<void> {
public:
    static constexpr std::size_t kInlineBytes = 256;
    explicit SmartArray(std::size_t byteCount);
    ~SmartArray();
    SmartArray(const SmartArray&) = delete;
    SmartArray& operator=(const SmartArray&) = delete;

    void* data() const { return mData; }
    bool onHeap() const { return mHeap != nullptr; }

private:
    void* mData = nullptr;
    void* mHeap = nullptr;
    alignas(16) unsigned char mInline[kInlineBytes];
};

template <>
class SmartArray<unsigned long long> {
public:
    static constexpr std::size_t kInlineCount = 5;
    explicit SmartArray(std::size_t count);
    ~SmartArray();
    SmartArray(const SmartArray&) = delete;
    SmartArray& operator=(const SmartArray&) = delete;

    unsigned long long* data() const { return mData; }
    bool onHeap() const { return mHeap != nullptr; }

private:
    unsigned long long* mData = nullptr;
    unsigned long long* mHeap = nullptr;
    unsigned long long mInline[kInlineCount];
};
