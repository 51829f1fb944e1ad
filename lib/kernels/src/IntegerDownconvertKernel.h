// The integer-weight down-converters' definitions from lines of KernelList.h: each kernel's
// description, the exported function (AVX2, SSSE3 or SSE2 where the processor has it, else the
// reference), and the registry entry. Each part of the list is compiled by a source of its
// own.
#pragma once

#include <span>

#include "IntegerDownconvert.h"
#include "IntegerDownconvertAvx2.h"
#include "IntegerDownconvertSse2.h"
#include "KernelForms.h"

namespace qmh::kernels::integer {

// Whatever is neither kPicture nor kFieldOddFirst falls through to even lines first, so a value
// added to Lines would take that rule silently unless a case is added here.
constexpr LineRule lineRuleOf(Lines order) {
    return order == Lines::kPicture         ? LineRule::kPicture
           : order == Lines::kFieldOddFirst ? LineRule::kFieldOddLinesFirst
                                            : LineRule::kFieldEvenLinesFirst;
}

// The description is a template argument, so its sizes, weights and taps are compile-time
// constants and each kernel gets loops of its own. The struct holds no state.
template <const Spec& S>
struct Kernel {
    static void reference(const void* source, void* destination, int32_t srcRowBytes,
                          int32_t field) {
        integer::reference(S, source, destination, srcRowBytes, field);
    }

    // The paths are tried from the widest down and the first one the processor has is run. The
    // choice is made on each call, while the entry's vector table lets a caller reach one path
    // directly.
    static void runField(const void* source, void* destination, int32_t srcRowBytes,
                         int32_t field) {
        const uint32_t features = cpuFeatures();
        // Both bits are required: with the AVX-512 bit but not the AVX2 one, the call goes on to
        // the SSSE3 test.
        if ((features & kCpuAvx512) != 0 && (features & kCpuAvx2) != 0) {
            avx2::Downconvert<S>::runAvx512(source, destination, srcRowBytes, field);
        } else if ((features & kCpuAvx2) != 0) {
            avx2::Downconvert<S>::run(source, destination, srcRowBytes, field);
        } else if ((features & kCpuSsse3) != 0) {
            // Downconvert<S, true> is a separate instantiation from the SSE2 one below. It has to
            // be entered through runSsse3, which carries the target attribute its byte shuffles
            // need.
            sse2::Downconvert<S, true>::runSsse3(source, destination, srcRowBytes, field);
        } else if ((features & kCpuSse2) != 0) {
            sse2::Downconvert<S>::run(source, destination, srcRowBytes, field);
        } else {
            reference(source, destination, srcRowBytes, field);
        }
    }

    static void runFrame(const void* source, void* destination, int32_t srcRowBytes) {
        runField(source, destination, srcRowBytes, 0);
    }

    // `form` must agree with the type of `exported`: the form decides whether asForm fills the
    // frame or the field member, and the function's type decides it for `exported`.
    // QMH_INTEGER_ENTRY derives both from one row.
    static KernelEntry Entry(std::string_view name, KernelForm form, KernelFunction exported) {
        KernelEntry e{};
        e.info = {name,
                  form,
                  qmhFormat8BitYUV,
                  S.sourceWidth,
                  S.sourceHeight,
                  qmhFormat8BitYUV,
                  kOutputWidth,
                  S.lines,
                  destinationBytes(S),
                  lineRuleOf(S.order)};
        e.exported = exported;
        e.reference = asForm<reference>(form);
        // The paths are entered whatever the processor has. Nothing here consults cpuFeatures(),
        // so whoever calls one of them directly must check for it first.
        e.vector[size_t(VectorPath::kSse2)] = asForm<sse2::Downconvert<S>::run>(form);
        e.vector[size_t(VectorPath::kSsse3)] = asForm<sse2::Downconvert<S, true>::runSsse3>(form);
        e.vector[size_t(VectorPath::kAvx2)] = asForm<avx2::Downconvert<S>::run>(form);
        e.vector[size_t(VectorPath::kAvx512)] = asForm<avx2::Downconvert<S>::runAvx512>(form);
        // The address stays valid because S is a constexpr object at namespace scope.
        e.description = &S;
        return e;
    }
};

}  // namespace qmh::kernels::integer

// The kernel `name`: its description, the check of the bytes its documentation states, and
// its exported function.
#define QMH_INTEGER_KERNEL(form, name, width, height, lines, order, vertical, colour, bytes)    \
    namespace qmh::kernels::integer::descriptions {                                             \
    constexpr Spec name = {                                                                     \
        width, height, lines, Lines::k##order, &k##vertical, &k##colour, &resamplerFor(width)}; \
    static_assert(destinationBytes(name) == (bytes), #name ": not the bytes stated");           \
    }                                                                                           \
    extern "C" void name(QMH_KERNEL_PARAMETERS_##form) {                                        \
        qmh::kernels::integer::Kernel<qmh::kernels::integer::descriptions::name>::run##form(    \
            QMH_INTEGER_ARGUMENTS_##form);                                                      \
    }
// These names must match the parameters that QMH_KERNEL_PARAMETERS_ declares for the same form,
// since they are pasted into the exported function's body.
#define QMH_INTEGER_ARGUMENTS_Frame source, destination, srcRowBytes
#define QMH_INTEGER_ARGUMENTS_Field source, destination, srcRowBytes, field
// The row's remaining columns are swallowed by the dots, and the closing comma lets consecutive
// rows form one array initialiser.
#define QMH_INTEGER_ENTRY(form, name, ...)                                          \
    integer::Kernel<integer::descriptions::name>::Entry(#name, KernelForm::k##form, \
                                                        exported(::name)),

// The kernels of the part `list` and `function`, its registry entries.
#define QMH_INTEGER_DOWNCONVERT_PART(list, function)                         \
    list(QMH_INTEGER_KERNEL) namespace qmh::kernels::integer {               \
        std::span<const KernelEntry> function() {                            \
            static const KernelEntry kEntries[] = {list(QMH_INTEGER_ENTRY)}; \
            return kEntries;                                                 \
        }                                                                    \
    }
