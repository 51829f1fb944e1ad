// A file opened for reading pictures and movies, and its video stream.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

namespace qmh::media::read {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// Only a regular file, through the file protocol, with sequence patterns off (a name such as
// "a%d.png" or "http:x" is the file of that name), and only in a container format of pictures
// and movies: text, playlists, scripts and the like are no picture. Null when it is not one.
Input openInput(const std::string& path);

// The video stream that is read, with its decoder; -1 when there is none.
int videoStream(AVFormatContext* input, const AVCodec** decoder);

}  // namespace qmh::media::read
