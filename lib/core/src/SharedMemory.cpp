/*
 * Wraps one named POSIX shared memory segment: creating and sizing it, mapping it into the
 * process, and removing its name. Create and Map are separate steps, each opening the segment by
 * mKey and closing the descriptor again, so a process that did not create a segment can still map
 * it. Methods return 0 or an error number. mAddress and mSize describe the live mapping, while
 * mCreated and mExists decide whether Unlink is allowed and whether the destructor calls it.
 */
#include "core/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag/Diagnostics.h"

namespace QMH::Core {

namespace {

// The platform's text for an error number, without the shared buffer of strerror.
class ErrorText {
public:
    // This strerror_r returns the text, which may lie outside buffer_, so only the returned
    // pointer is used.
    explicit ErrorText(int error) : text_(strerror_r(error, buffer_, sizeof buffer_)) {}
    const char* c_str() const { return text_; }

private:
    char buffer_[128];
    const char* text_;
};

}  // namespace

SharedMemory::SharedMemory(const char* key)
    : mKey{}, mAddress(nullptr), mSize(0), mCreated(false), mExists(false) {
    // A null key leaves mKey empty, which Create, Map, Unmap and Unlink each answer with EINVAL.
    if (key == nullptr) {
        return;
    }
    size_t length = std::strlen(key);
    if (length > kMaxKeyLength) {
        QMH_DIAG_NO_EOL("Truncating key string to %u characters", kMaxKeyLength);
        length = kMaxKeyLength;
    }
    std::memcpy(mKey, key, length);
    mKey[length] = '\0';
}

SharedMemory::~SharedMemory() {
    if (mAddress != nullptr) {
        long result = Unmap();
        if (result != 0) {
            QMH_DIAG("Unmap() returned %ld", result);
        }
    }
    // Only the creator removes the name here; an object that merely mapped the segment leaves it
    // for others.
    if (mCreated) {
        long result = Unlink();
        if (result != 0) {
            QMH_DIAG("Unlink() returned %ld", result);
        }
    }
}

long SharedMemory::Create(unsigned long long size) {
    if (mKey[0] == '\0') {
        QMH_DIAG("Invalid key");
        return EINVAL;
    }
    if (mCreated) {
        QMH_DIAG("Shared memory already created");
        return EINVAL;
    }
    // O_EXCL makes an existing name fail with EEXIST instead of being adopted. mExists then
    // records it, which lets the caller Unlink the old segment and call Create again.
    int fd = shm_open(mKey, O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        long error = errno;
        mExists = error == EEXIST;
        QMH_DIAG("shm_open(%s) failed with errno %ld (%s)", mKey, error, ErrorText(error).c_str());
        return error;
    }
    mExists = true;
    long result = 0;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        result = errno;
        QMH_DIAG("ftruncate(%d, %llu) failed with errno %ld (%s)", fd, size, result,
                 ErrorText(result).c_str());
    } else {
        mCreated = true;
    }
    if (close(fd) != 0) {
        long error = errno;
        QMH_DIAG("close(%d) failed with errno %ld (%s)", fd, error, ErrorText(error).c_str());
    }
    return result;
}

long SharedMemory::Map(void*& address, bool readOnly) {
    if (mKey[0] == '\0') {
        QMH_DIAG("Invalid key");
        return EINVAL;
    }
    if (mAddress != nullptr) {
        QMH_DIAG("Shared memory already mapped at %p", mAddress);
        return EINVAL;
    }
    int fd = shm_open(mKey, readOnly ? O_RDONLY : O_RDWR, 0);
    if (fd < 0) {
        long error = errno;
        QMH_DIAG("shm_open(%s) failed with errno %ld (%s)", mKey, error, ErrorText(error).c_str());
        return error;
    }
    long result = 0;
    struct stat status;
    // Owner and mode are read from the open descriptor, so they describe the very segment that
    // mmap will map, even if the name is replaced meanwhile. Only write bits for group and others
    // matter: 0600, as Create sets it, and 0644 pass, while 0620 is refused.
    if (fstat(fd, &status) != 0) {
        result = errno;
        QMH_DIAG("fstat(%d) failed with errno %ld (%s)", fd, result, ErrorText(result).c_str());
    } else if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // The segment names are fixed and guessable: a segment that another user could have
        // planted or can still write is not read.
        result = EACCES;
        QMH_DIAG("Refusing segment %s of uid %ld with mode 0%lo", mKey,
                 static_cast<long>(status.st_uid),
                 static_cast<unsigned long>(status.st_mode & 07777));
    } else {
        unsigned long long size = static_cast<unsigned long long>(status.st_size);
        void* mapping =
            mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) {
            result = errno;
            QMH_DIAG("mmap(%llu, %d) failed with errno %ld (%s)", size, fd, result,
                     ErrorText(result).c_str());
            address = nullptr;
        } else {
            address = mapping;
            mAddress = mapping;
            mSize = size;
        }
    }
    // A mapping outlives its descriptor, so this closes it on success too. A failed close is
    // logged without turning a successful Map into an error.
    if (close(fd) != 0) {
        long error = errno;
        QMH_DIAG("close(%d) failed with errno %ld (%s)", fd, error, ErrorText(error).c_str());
    }
    return result;
}

long SharedMemory::Unmap() {
    if (mKey[0] == '\0') {
        QMH_DIAG("Invalid key");
        return EINVAL;
    }
    if (mAddress == nullptr) {
        QMH_DIAG("Shared memory not mapped");
        return EINVAL;
    }
    // On failure mAddress and mSize stay set, so the mapping still counts as live and Unmap can be
    // tried again.
    if (munmap(mAddress, mSize) != 0) {
        long error = errno;
        QMH_DIAG("munmap(%p, %llu) failed with %ld (%s)", mAddress,
                 static_cast<unsigned long long>(mSize), error, ErrorText(error).c_str());
        return error;
    }
    mAddress = nullptr;
    mSize = 0;
    return 0;
}

long SharedMemory::Unlink() {
    if (mKey[0] == '\0') {
        QMH_DIAG("Invalid key");
        return EINVAL;
    }
    if (!mCreated && !mExists) {
        QMH_DIAG("Shared memory not created and not pre-existing");
        return EINVAL;
    }
    if (shm_unlink(mKey) != 0) {
        long error = errno;
        QMH_DIAG("shm_unlink(%s) failed with %ld (%s)", mKey, error, ErrorText(error).c_str());
        return error;
    }
    // With both flags cleared, the destructor does not unlink a name that someone else may have
    // created anew. Existing mappings stay valid.
    mCreated = false;
    mExists = false;
    return 0;
}

}  // namespace QMH::Core
