// Throughput of every kernel built so far, each next to baselines measured in the same run:
// memcpy of the same number of bytes (sources read plus picture written), libswscale's
// fastest bilinear scale of sources of the same size and kind to the same picture and, for
// 'v210', the path an FFmpeg user takes (libavcodec's v210 decoder, a yuv422p10 scale, the
// v210 encoder). A field kernel's unit is a field pair: two source frames, two calls, one
// picture; the baselines scale each frame into the lines of its field. An upsampler's unit is
// a 1920x1080 picture stretched from the source width its ratio gives (the caller picks the
// width; these are the whole-frame stretches to HD). Prints pictures and bytes per second and
// the ratios to the baselines.
// The pixel-format conversions convert a 1920x1080 frame; BGRA to '2vuy' is set beside
// libswscale's bgra to uyvy422, 'v210' to '2vuy' beside libavcodec's v210 decoder followed by
// libswscale's yuv422p10 to uyvy422.
#include <benchmark/benchmark.h>

#include "bench/FastestReporter.h"
#include "bench/Run.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernels/KernelTable.h"

namespace {

using qmh::kernels::KernelEntry;
using qmh::kernels::KernelForm;
using qmh::kernels::KernelInfo;
using qmh::kernels::registry;

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer allocate(size_t bytes, uint32_t seed) {
    Buffer b(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes; i += 4) {
        const uint32_t v = random() & 0x3FFFFFFF;  // valid 'v210' words, any bytes otherwise
        std::memcpy(b.get() + i, &v, std::min<size_t>(4, bytes - i));
    }
    return b;
}

size_t sourceRowBytes(const KernelInfo& k) {
    return rowBytesForFormat(k.sourceFormat, uint32_t(k.sourceWidth));
}
size_t sourceBytes(const KernelInfo& k) {
    return sourceRowBytes(k) * size_t(k.sourceHeight);
}
bool isField(const KernelInfo& k) {
    return k.form == qmh::kernels::KernelForm::kField;
}
// Source frames one picture takes: a field pair, or one frame.
int frames(const KernelInfo& k) {
    return isField(k) ? 2 : 1;
}
size_t pictureBytes(const KernelInfo& k) {
    return size_t(qmh::kernels::packedLineBytes(k)) * size_t(k.destinationHeight);
}
size_t trafficBytes(const KernelInfo& k) {
    return size_t(frames(k)) * sourceBytes(k) + pictureBytes(k);
}

void setCounters(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// What one benchmark converts: a kernel's own picture, or for an upsampler the picture of
// the rows it stretches (its sizes in `info`).
struct Case {
    std::string name;
    KernelInfo info;
    const KernelEntry* impl;
    int32_t srcRowBytes;
    // The function run: the exported one, or one vector form by itself.
    qmh::kernels::KernelFunction run;
};

void kernel(benchmark::State& state, const Case* c) {
    const KernelInfo& k = c->info;
    const qmh::kernels::KernelFunction& run = c->run;
    Buffer first = allocate(size_t(c->srcRowBytes) * size_t(k.sourceHeight), 1);
    Buffer second = allocate(size_t(c->srcRowBytes) * size_t(k.sourceHeight), 7);
    Buffer destination = allocate(k.destinationBytes, 2);
    const int32_t rowBytes = c->srcRowBytes;
    for (auto _ : state) {
        if (k.form == KernelForm::kUpsample) {
            run.upsample(first.get(), destination.get(), k.sourceWidth, rowBytes, k.sourceHeight);
        } else if (isField(k)) {
            run.field(first.get(), destination.get(), rowBytes, 0);
            run.field(second.get(), destination.get(), rowBytes, 1);
        } else {
            run.frame(first.get(), destination.get(), rowBytes);
        }
        benchmark::ClobberMemory();
    }
    setCounters(state, trafficBytes(k));
}

// The upsamplers stretch whole 1920x1080 frames: source widths by ratio.
struct UpsampleSize {
    std::string_view kernel;
    int32_t sourceWidth;
};
constexpr UpsampleSize kUpsampleSizes[] = {
    {"Horizontal_Upsample_2vuy_1_to_2_Vector", 960},
    {"Horizontal_Upsample_2vuy_1_to_3_Vector", 640},
    {"Horizontal_Upsample_2vuy_2_to_3_Vector", 1280},
    {"Horizontal_Upsample_2vuy_3_to_4_Vector", 1440},
    {"Horizontal_Upsample_2vuy_3_to_8_Vector", 720},
    {"Horizontal_Upsample_v210_1_to_2_Vector", 960},
    {"Horizontal_Upsample_v210_3_to_4_Vector", 1440},
    {"Horizontal_Upsample_RGB32_2_to_3_Vector", 1280},
    {"Horizontal_Upsample_RGB32_3_to_4_Vector", 1440},
    {"Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector", 1280},
    {"Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector", 1440},
};

Case upsampleCase(const KernelEntry& impl, int32_t sourceWidth) {
    KernelInfo k = impl.info;
    k.sourceWidth = sourceWidth;
    k.sourceHeight = 1080;
    k.destinationWidth = 1920;
    k.destinationHeight = 1080;
    // The converting kernels take one more row as scratch.
    k.destinationBytes = uint32_t(qmh::kernels::packedLineBytes(k) * 1081);
    // The 'v210' 3:4 kernel reads the pixel after each row: rows hold one more group.
    const auto rowBytes =
        int32_t(sourceRowBytes(k) + (k.sourceFormat == qmhFormat10BitYUV ? 128 : 0));
    return {std::string(impl.info.name) + "/" + std::to_string(sourceWidth) + "x1080", k, &impl,
            rowBytes, impl.exported};
}

void copyBytes(benchmark::State& state, size_t bytes) {
    Buffer from = allocate(bytes, 3);
    Buffer to = allocate(bytes, 4);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), bytes);
        benchmark::ClobberMemory();
    }
    setCounters(state, bytes);
}

// The bytes a picture reads and writes.
void memcpyBaseline(benchmark::State& state, const KernelInfo* k) {
    copyBytes(state, trafficBytes(*k));
}

// The source frame alone: the baseline the 1920x1080 down-converters are judged by.
void memcpySource(benchmark::State& state, const KernelInfo* k) {
    copyBytes(state, sourceBytes(*k));
}

// Which lines of `lines` each source frame of a picture fills: all of them, or one field.
struct FieldLines {
    int first;  // first line
    int step;   // 1, or 2 for a field
    int count;
};
FieldLines linesOfFrame(const KernelInfo& k, int frame) {
    if (!isField(k)) {
        return {0, 1, k.destinationHeight};
    }
    const bool oddFirst = k.lines == qmh::kernels::LineRule::kFieldOddLinesFirst;
    const int first = oddFirst ? 1 - frame : frame;
    return {first, 2, (k.destinationHeight - first + 1) / 2};
}

bool isRgb(uint32_t format) {
    return format == qmhFormat8BitARGB || format == qmhFormat8BitBGRA;
}

// '2vuy' and 'v210' against uyvy422, RGB32 against bgra: the same picture sizes.
void swscale(benchmark::State& state, const KernelInfo* k) {
    const AVPixelFormat from = isRgb(k->sourceFormat) ? AV_PIX_FMT_BGRA : AV_PIX_FMT_UYVY422;
    const AVPixelFormat to = isRgb(k->destinationFormat) ? AV_PIX_FMT_BGRA : AV_PIX_FMT_UYVY422;
    SwsContext* contexts[2] = {};
    for (int f = 0; f < frames(*k); ++f) {
        contexts[f] = sws_getContext(k->sourceWidth, k->sourceHeight, from, k->destinationWidth,
                                     linesOfFrame(*k, f).count, to, SWS_FAST_BILINEAR, nullptr,
                                     nullptr, nullptr);
        if (contexts[f] == nullptr) {
            state.SkipWithError("sws_getContext failed");
            return;
        }
    }
    const int srcStride = k->sourceWidth * (isRgb(k->sourceFormat) ? 4 : 2);
    const int dstStride = k->destinationWidth * (isRgb(k->destinationFormat) ? 4 : 2);
    Buffer sources[2] = {allocate(size_t(srcStride) * size_t(k->sourceHeight), 5),
                         allocate(size_t(srcStride) * size_t(k->sourceHeight), 8)};
    Buffer destination = allocate(size_t(dstStride) * size_t(k->destinationHeight), 6);
    for (auto _ : state) {
        for (int f = 0; f < frames(*k); ++f) {
            const FieldLines lines = linesOfFrame(*k, f);
            const uint8_t* src[4] = {sources[f].get(), nullptr, nullptr, nullptr};
            uint8_t* dst[4] = {destination.get() + size_t(lines.first) * size_t(dstStride), nullptr,
                               nullptr, nullptr};
            const int srcStrides[4] = {srcStride, 0, 0, 0};
            const int dstStrides[4] = {dstStride * lines.step, 0, 0, 0};
            sws_scale(contexts[f], src, srcStrides, 0, k->sourceHeight, dst, dstStrides);
        }
        benchmark::ClobberMemory();
    }
    for (SwsContext* c : contexts) {
        sws_freeContext(c);
    }
    setCounters(state, size_t(frames(*k)) * size_t(srcStride) * size_t(k->sourceHeight) +
                           size_t(dstStride) * size_t(k->destinationHeight));
}

// libavcodec's 'v210' decoder, a yuv422p10 scale into the picture's lines, the 'v210'
// encoder: what an FFmpeg user runs for the same conversion.
struct CodecPath {
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* scale[2] = {};
    AVPacket* source[2] = {};
    AVPacket* encoded = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* picture = nullptr;

    ~CodecPath() {
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        for (int f = 0; f < 2; ++f) {
            sws_freeContext(scale[f]);
            av_packet_free(&source[f]);
        }
        av_packet_free(&encoded);
        av_frame_free(&decoded);
        av_frame_free(&picture);
    }

    bool open(const KernelInfo& k) {
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_V210);
        const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_V210);
        if (dec == nullptr || enc == nullptr) {
            return false;
        }
        decoder = avcodec_alloc_context3(dec);
        encoder = avcodec_alloc_context3(enc);
        if (decoder == nullptr || encoder == nullptr) {
            return false;
        }
        decoder->width = k.sourceWidth;
        decoder->height = k.sourceHeight;
        decoder->thread_count = 1;
        encoder->width = k.destinationWidth;
        encoder->height = k.destinationHeight;
        encoder->pix_fmt = AV_PIX_FMT_YUV422P10;
        encoder->time_base = {1, 25};
        encoder->thread_count = 1;
        if (avcodec_open2(decoder, dec, nullptr) < 0 || avcodec_open2(encoder, enc, nullptr) < 0) {
            return false;
        }
        // The decoder's row: 128 bytes for every 48 pixels.
        const int rowBytes = (k.sourceWidth + 47) / 48 * 128;
        for (int f = 0; f < frames(k); ++f) {
            source[f] = av_packet_alloc();
            if (source[f] == nullptr || av_new_packet(source[f], rowBytes * k.sourceHeight) < 0) {
                return false;
            }
            const Buffer bytes = allocate(size_t(source[f]->size), uint32_t(9 + f));
            std::memcpy(source[f]->data, bytes.get(), size_t(source[f]->size));
            scale[f] =
                sws_getContext(k.sourceWidth, k.sourceHeight, AV_PIX_FMT_YUV422P10,
                               k.destinationWidth, linesOfFrame(k, f).count, AV_PIX_FMT_YUV422P10,
                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            if (scale[f] == nullptr) {
                return false;
            }
        }
        encoded = av_packet_alloc();
        decoded = av_frame_alloc();
        picture = av_frame_alloc();
        if (encoded == nullptr || decoded == nullptr || picture == nullptr) {
            return false;
        }
        picture->format = AV_PIX_FMT_YUV422P10;
        picture->width = k.destinationWidth;
        picture->height = k.destinationHeight;
        return av_frame_get_buffer(picture, 0) >= 0;
    }

    bool run(const KernelInfo& k) {
        for (int f = 0; f < frames(k); ++f) {
            if (avcodec_send_packet(decoder, source[f]) < 0 ||
                avcodec_receive_frame(decoder, decoded) < 0) {
                return false;
            }
            const FieldLines lines = linesOfFrame(k, f);
            uint8_t* dst[4] = {};
            int dstStrides[4] = {};
            for (int p = 0; p < 3; ++p) {
                dst[p] = picture->data[p] + size_t(lines.first) * size_t(picture->linesize[p]);
                dstStrides[p] = picture->linesize[p] * lines.step;
            }
            sws_scale(scale[f], decoded->data, decoded->linesize, 0, k.sourceHeight, dst,
                      dstStrides);
            av_frame_unref(decoded);
        }
        if (avcodec_send_frame(encoder, picture) < 0 ||
            avcodec_receive_packet(encoder, encoded) < 0) {
            return false;
        }
        av_packet_unref(encoded);
        return true;
    }
};

void ffmpegV210(benchmark::State& state, const KernelInfo* k) {
    CodecPath path;
    if (!path.open(*k)) {
        state.SkipWithError("the FFmpeg v210 path could not be set up");
        return;
    }
    for (auto _ : state) {
        if (!path.run(*k)) {
            state.SkipWithError("the FFmpeg v210 path failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    setCounters(state, trafficBytes(*k));
}

// ---- Row conversions -------------------------------------------------------------------

constexpr int32_t kRowWidth = 1920, kRowHeight = 1080;

size_t rowSourceBytes(const KernelInfo& k) {
    return size_t(qmh::pixelformats::packedRowBytes(k.sourceFormat, kRowWidth)) * kRowHeight;
}
size_t rowDestinationBytes(const KernelInfo& k) {
    return size_t(qmh::pixelformats::packedRowBytes(k.destinationFormat, kRowWidth)) * kRowHeight;
}
size_t rowTrafficBytes(const KernelInfo& k) {
    return rowSourceBytes(k) + rowDestinationBytes(k);
}
bool isRowForm(const KernelInfo& k) {
    return k.form == qmh::kernels::KernelForm::kRow || k.form == qmh::kernels::KernelForm::kGamma;
}

void rowKernel(benchmark::State& state, const KernelEntry* impl) {
    const KernelInfo& k = impl->info;
    Buffer source = allocate(rowSourceBytes(k), 1);
    Buffer destination = allocate(rowDestinationBytes(k), 2);
    const int32_t srcRow = int32_t(rowSourceBytes(k) / kRowHeight);
    const int32_t dstRow = int32_t(rowDestinationBytes(k) / kRowHeight);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = uint8_t(255 - i);
    }
    for (auto _ : state) {
        if (impl->exported.row != nullptr) {
            impl->exported.row(source.get(), destination.get(), kRowWidth, srcRow, dstRow,
                               kRowHeight);
        } else {
            impl->exported.gamma(source.get(), destination.get(), kRowWidth, srcRow, dstRow,
                                 kRowHeight, table);
        }
        benchmark::ClobberMemory();
    }
    setCounters(state, rowTrafficBytes(k));
}

void rowMemcpy(benchmark::State& state, const KernelInfo* k) {
    copyBytes(state, rowTrafficBytes(*k));
}

// libswscale's bgra to uyvy422 of a frame of the same size.
void swscaleBgraToUyvy(benchmark::State& state, const KernelInfo* k) {
    SwsContext* context =
        sws_getContext(kRowWidth, kRowHeight, AV_PIX_FMT_BGRA, kRowWidth, kRowHeight,
                       AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    Buffer source = allocate(rowSourceBytes(*k), 5);
    Buffer destination = allocate(rowDestinationBytes(*k), 6);
    const uint8_t* src[4] = {source.get(), nullptr, nullptr, nullptr};
    uint8_t* dst[4] = {destination.get(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {4 * kRowWidth, 0, 0, 0};
    const int dstStrides[4] = {2 * kRowWidth, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, src, srcStrides, 0, kRowHeight, dst, dstStrides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    setCounters(state, rowTrafficBytes(*k));
}

// libavcodec's v210 decoder into yuv422p10, then libswscale to uyvy422: the same frame.
void ffmpegV210ToUyvy(benchmark::State& state, const KernelInfo* k) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
    AVCodecContext* decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* context =
        sws_getContext(kRowWidth, kRowHeight, AV_PIX_FMT_YUV422P10LE, kRowWidth, kRowHeight,
                       AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    auto release = [&] {
        sws_freeContext(context);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    };
    if (decoder == nullptr || packet == nullptr || frame == nullptr || context == nullptr) {
        release();
        state.SkipWithError("no v210 decoder or scaler");
        return;
    }
    decoder->width = kRowWidth;
    decoder->height = kRowHeight;
    if (avcodec_open2(decoder, codec, nullptr) < 0 ||
        av_new_packet(packet, int(rowSourceBytes(*k))) < 0) {
        release();
        state.SkipWithError("avcodec_open2 failed");
        return;
    }
    Buffer source = allocate(rowSourceBytes(*k), 7);
    std::memcpy(packet->data, source.get(), rowSourceBytes(*k));
    Buffer destination = allocate(rowDestinationBytes(*k), 8);
    uint8_t* dst[4] = {destination.get(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {2 * kRowWidth, 0, 0, 0};
    for (auto _ : state) {
        if (avcodec_send_packet(decoder, packet) < 0 || avcodec_receive_frame(decoder, frame) < 0) {
            state.SkipWithError("v210 decoding failed");
            break;
        }
        sws_scale(context, frame->data, frame->linesize, 0, kRowHeight, dst, dstStrides);
        av_frame_unref(frame);
        benchmark::ClobberMemory();
    }
    release();
    setCounters(state, rowTrafficBytes(*k));
}

using Reporter = qmh::bench::FastestReporter;

// A kernel's fastest time and its ratios to the memcpy and libswscale baselines of the same
// name; kernel is 0 where it did not run, overCopy 0 where the memcpy did not.
struct Ratios {
    double kernel;
    double overCopy;
    double sws;
    double swsOver;
};

Ratios ratiosOf(const Reporter& reporter, const std::string& name) {
    Ratios r{};
    r.kernel = reporter.seconds(name + "/kernel");
    const double copy = reporter.seconds(name + "/memcpy");
    r.sws = reporter.seconds(name + "/swscale");
    if (r.kernel > 0.0) {
        r.overCopy = copy > 0 ? r.kernel / copy : 0.0;
        r.swsOver = r.sws / r.kernel;
    }
    return r;
}

bool isHdDownconverter(const KernelInfo& k) {
    return k.name.starts_with("Downconvert_1920x1080_");
}

// The path the exported kernels take on this processor.
const char* exportedPath() {
    using namespace qmh::kernels;
    const uint32_t f = cpuFeatures();
    return (f & kCpuAvx512) != 0 ? "AVX-512" : (f & kCpuAvx2) != 0 ? "AVX2" : "SSE2";
}

// The vector forms of the 1920x1080 down-converters measured by themselves beside the exported
// kernel (the SSE2 form, the AVX2 form where the processor has AVX2, the AVX-512 one where it
// has AVX-512).
struct Form {
    const char* suffix;
    qmh::kernels::VectorPath path;
};
constexpr Form kHdForms[] = {{"/avx512", qmh::kernels::VectorPath::kAvx512},
                             {"/avx2", qmh::kernels::VectorPath::kAvx2},
                             {"/sse2", qmh::kernels::VectorPath::kSse2}};

// The 1920x1080 down-converters by themselves: the exported kernel and each vector form against
// the memcpy of the source frame (the ratio judged) and libswscale's scale of the same frame to
// the same picture; the memcpy of the bytes a picture reads and writes beside it.
void printHdDownconverters(const Reporter& reporter, const std::vector<Case>& cases) {
    std::printf(
        "\n1920x1080 down-converters on a processor with %s (fastest repetition; ratios of one "
        "run; /src: over a memcpy of the source frame, /io: of source and picture, sws/: "
        "libswscale's time over the form's)\n%-50s %7s %8s %7s %8s",
        exportedPath(), "kernel", "ms", "kern/src", "kern/io", "sws/kern");
    for (const Form& f : kHdForms) {
        std::printf(" %7s/src %7s/sws", f.suffix + 1, f.suffix + 1);
    }
    std::printf("  targets (/src <= 2, sws/ >= 2; exported and AVX2)\n");
    for (const Case& c : cases) {
        if (!isHdDownconverter(c.info)) {
            continue;
        }
        const double kernel = reporter.seconds(c.name + "/kernel");
        const double source = reporter.seconds(c.name + "/memcpy-source");
        const double copy = reporter.seconds(c.name + "/memcpy");
        const double sws = reporter.seconds(c.name + "/swscale");
        if (kernel <= 0.0 || source <= 0.0 || copy <= 0.0 || sws <= 0.0) {
            continue;
        }
        const auto met = [&](double seconds) {
            return seconds / source <= 2.0 && sws / seconds >= 2.0;
        };
        bool allMet = met(kernel);
        std::printf("%-50s %7.3f %8.2f %7.2f %8.2f", c.name.c_str(), 1e3 * kernel, kernel / source,
                    kernel / copy, sws / kernel);
        for (const Form& f : kHdForms) {
            const double seconds = reporter.seconds(c.name + f.suffix);
            if (seconds > 0.0) {
                std::printf(" %11.2f %11.2f", seconds / source, sws / seconds);
                if (f.path == qmh::kernels::VectorPath::kAvx2) {
                    allMet = allMet && met(seconds);
                }
            } else {
                std::printf(" %11s %11s", "-", "-");
            }
        }
        std::printf("  %s\n", allMet ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto add = [](const std::string& name, auto function, auto argument) {
        qmh::bench::registerFastest(name, function, argument);
    };
    static std::vector<Case> cases;
    for (const KernelEntry& impl : registry()) {
        const std::string name(impl.info.name);
        if (isRowForm(impl.info)) {
            add(name + "/kernel", rowKernel, &impl);
            add(name + "/memcpy", rowMemcpy, &impl.info);
            if (impl.info.sourceFormat == qmhFormat8BitBGRA &&
                impl.info.destinationFormat == qmhFormat8BitYUV) {
                add(name + "/swscale", swscaleBgraToUyvy, &impl.info);
            } else if (name == "Format_Conversion_v210_to_2vuy_Vector") {
                add(name + "/swscale", ffmpegV210ToUyvy, &impl.info);
            }
        } else if (impl.info.form != KernelForm::kUpsample) {
            cases.push_back(
                {name, impl.info, &impl, int32_t(sourceRowBytes(impl.info)), impl.exported});
        }
    }
    for (const UpsampleSize& u : kUpsampleSizes) {
        if (const KernelEntry* impl = qmh::kernels::findEntry(u.kernel)) {
            cases.push_back(upsampleCase(*impl, u.sourceWidth));
        }
    }
    for (const Case& c : cases) {
        add(c.name + "/kernel", kernel, &c);
        add(c.name + "/memcpy", memcpyBaseline, &c.info);
        add(c.name + "/swscale", swscale, &c.info);
        if (isHdDownconverter(c.info)) {
            add(c.name + "/memcpy-source", memcpySource, &c.info);
        }
        if (c.info.sourceFormat == qmhFormat10BitYUV) {
            add(c.name + "/ffmpeg-v210", ffmpegV210, &c.info);
        }
    }
    // The 1920x1080 down-converters' vector forms too, for their own table.
    static std::vector<std::pair<std::string, Case>> hdForms;
    for (const Case& c : cases) {
        for (const Form& f : kHdForms) {
            const qmh::kernels::KernelFunction& run = c.impl->vector[size_t(f.path)];
            if (isHdDownconverter(c.info) && run &&
                (qmh::kernels::cpuFeatures() & qmh::kernels::featureOf(f.path)) != 0) {
                hdForms.emplace_back(c.name + f.suffix, c);
                hdForms.back().second.run = run;
            }
        }
    }
    for (const auto& [name, c] : hdForms) {
        add(name, kernel, &c);
    }
    // Kernel and baselines alternate, each run several times; the ratios use the fastest.
    Reporter reporter;
    if (!qmh::bench::runRepeated(argc, argv, "0.1", reporter)) {
        return 1;
    }

    std::printf("\n%-62s %10s %10s %9s %9s %9s  %s\n", "kernel", "pictures/s", "MB/s", "kern/mcpy",
                "sws/kern", "ffv/kern", "targets (sws/kern >= 2, kern/mcpy <= 3)");
    for (const Case& c : cases) {
        const std::string& name = c.name;
        const auto [kernel, overCopy, sws, swsOver] = ratiosOf(reporter, name);
        const double ffmpeg = reporter.seconds(name + "/ffmpeg-v210");
        if (kernel <= 0.0) {
            continue;
        }
        char ffmpegOver[16] = "-";
        if (ffmpeg > 0) {
            std::snprintf(ffmpegOver, sizeof ffmpegOver, "%.2f", ffmpeg / kernel);
        }
        std::printf("%-62s %10.1f %10.1f %9.2f %9.2f %9s  %s\n", name.c_str(), 1.0 / kernel,
                    double(trafficBytes(c.info)) / kernel / 1e6, overCopy, swsOver, ffmpegOver,
                    swsOver >= 2.0 && overCopy <= 3.0 ? "met" : "NOT met");
    }
    printHdDownconverters(reporter, cases);
    std::printf("\n1920x1080 rows\n%-55s %9s %10s %9s %9s  %s\n", "kernel", "frames/s", "MB/s",
                "kern/mcpy", "sws/kern", "targets (kern/mcpy <= 2, sws/kern >= 2)");
    for (const KernelEntry& impl : registry()) {
        if (!isRowForm(impl.info)) {
            continue;
        }
        const std::string name(impl.info.name);
        const auto [kernel, overCopy, sws, swsOver] = ratiosOf(reporter, name);
        if (kernel <= 0.0) {
            continue;
        }
        const bool met = overCopy <= 2.0 && (sws <= 0.0 || swsOver >= 2.0);
        std::printf("%-55s %9.1f %10.1f %9.2f %9s  %s\n", name.c_str(), 1.0 / kernel,
                    double(rowTrafficBytes(impl.info)) / kernel / 1e6, overCopy,
                    sws > 0.0 ? std::to_string(swsOver).substr(0, 5).c_str() : "-",
                    met ? "met" : "NOT met");
    }
    return 0;
}
