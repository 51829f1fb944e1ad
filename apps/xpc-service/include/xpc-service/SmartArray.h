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

    void* data() const { return data_; }
    bool onHeap() const { return heap_ != nullptr; }

private:
    void* data_ = nullptr;
    void* heap_ = nullptr;
    alignas(16) unsigned char inline_[kInlineBytes];
};

template <>
class SmartArray<unsigned long long> {
public:
    static constexpr std::size_t kInlineCount = 5;
    explicit SmartArray(std::size_t count);
    ~SmartArray();
    SmartArray(const SmartArray&) = delete;
    SmartArray& operator=(const SmartArray&) = delete;

    unsigned long long* data() const { return data_; }
    bool onHeap() const { return heap_ != nullptr; }

private:
    unsigned long long* data_ = nullptr;
    unsigned long long* heap_ = nullptr;
    unsigned long long inline_[kInlineCount];
};
