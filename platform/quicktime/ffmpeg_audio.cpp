#include "platform/quicktime/ffmpeg_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qt {

struct FfmpegAudioDecoder::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int outChannels = 0;
    int outRate = 0;
    // What the resampler was set up for. A stream may change its channels,
    // sample format or rate part-way (MP3 files joined together, AAC with a
    // new channel set): each frame is checked against this first.
    AVChannelLayout inLayout{};
    AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
    int inRate = 0;
    bool inputEnded = false;  // no more packets sent to the decoder
    bool decoderDrained = false;
    // Converted samples; [pendingStart, pendingEnd) are not handed out yet.
    // The buffer only grows, so decoding allocates nothing per frame.
    std::vector<int16_t> pending;
    size_t pendingStart = 0;
    size_t pendingEnd = 0;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

namespace {

constexpr size_t kMaxBlockBytes = 120u * 1024 * 1024;

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The containers read (FFmpeg's demuxer names), and local files only: a
// playlist or a network address inside a file opens nothing else.
constexpr const char* kContainers = "mp3,mov,flac,ogg,wav,aiff,aac";

// Room for `samples` converted samples after the pending ones are gone.
int16_t* makeRoom(std::vector<int16_t>& pending, size_t samples) {
    if (pending.size() < samples) pending.resize(samples);
    return pending.data();
}

// Sets the resampler up for input in `layout`/`format`/`rate`, converting to
// the decoder's fixed output (outChannels of 16-bit samples at outRate).
bool configureResampler(FfmpegAudioDecoder::State& s, const AVChannelLayout& layout,
                        int format, int rate) {
    if (rate <= 0 || layout.nb_channels <= 0 || format < 0) return false;
    AVChannelLayout in{};
    // Some files name no channel order: take the usual one for the count.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, layout.nb_channels);
    else if (av_channel_layout_copy(&in, &layout) < 0)
        return false;
    AVChannelLayout out;
    av_channel_layout_default(&out, s.outChannels);
    swr_free(&s.resampler);
    int rc = swr_alloc_set_opts2(&s.resampler, &out, AV_SAMPLE_FMT_S16, s.outRate, &in,
                                 AVSampleFormat(format), rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (rc < 0 || swr_init(s.resampler) < 0) {
        swr_free(&s.resampler);
        av_channel_layout_uninit(&in);
        return false;
    }
    av_channel_layout_uninit(&s.inLayout);
    s.inLayout = in;
    s.inFormat = AVSampleFormat(format);
    s.inRate = rate;
    return true;
}

// Whether `frame` can go through the resampler as it is set up.
bool matchesResampler(const FfmpegAudioDecoder::State& s, const AVFrame& frame) {
    if (s.resampler == nullptr || frame.format != s.inFormat || frame.sample_rate != s.inRate)
        return false;
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        return frame.ch_layout.nb_channels == s.inLayout.nb_channels;
    return av_channel_layout_compare(&frame.ch_layout, &s.inLayout) == 0;
}

}  // namespace

std::unique_ptr<FfmpegAudioDecoder> FfmpegAudioDecoder::open(const std::string& path,
                                                             std::string* error) {
    // FFmpeg warns on stderr about ordinary quirks of real files (MP3
    // padding, odd timestamps); only errors are worth printing. A damaged
    // file can claim tables of any size, which the demuxer would allocate
    // before it finds the file too short: no block may pass the bound, which
    // still holds the index of an AAC file of more than a day.
    static std::once_flag setUp;
    std::call_once(setUp, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_max_alloc(kMaxBlockBytes);
    });
    auto state = std::make_unique<State>();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kContainers, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&state->format, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        *error = "cannot open: " + errorText(rc);
        return nullptr;
    }
    rc = avformat_find_stream_info(state->format, nullptr);
    if (rc < 0) {
        *error = "cannot read the streams: " + errorText(rc);
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    state->stream = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (state->stream < 0 || decoder == nullptr) {
        *error = "no audio stream that can be decoded";
        return nullptr;
    }
    state->codec = avcodec_alloc_context3(decoder);
    if (state->codec == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    AVStream* stream = state->format->streams[state->stream];
    rc = avcodec_parameters_to_context(state->codec, stream->codecpar);
    if (rc >= 0) rc = avcodec_open2(state->codec, decoder, nullptr);
    if (rc < 0) {
        *error = "cannot open the decoder: " + errorText(rc);
        return nullptr;
    }
    if (state->codec->sample_rate <= 0 || state->codec->ch_layout.nb_channels <= 0) {
        *error = "the stream has no sample rate or channels";
        return nullptr;
    }
    state->outChannels = std::min(state->codec->ch_layout.nb_channels, 2);
    state->outRate = state->codec->sample_rate;
    if (!configureResampler(*state, state->codec->ch_layout, state->codec->sample_fmt,
                            state->codec->sample_rate)) {
        *error = "cannot convert the stream's samples";
        return nullptr;
    }
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (state->packet == nullptr || state->frame == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    return std::unique_ptr<FfmpegAudioDecoder>(new FfmpegAudioDecoder(std::move(state)));
}

FfmpegAudioDecoder::FfmpegAudioDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
FfmpegAudioDecoder::~FfmpegAudioDecoder() = default;

int FfmpegAudioDecoder::sampleRate() const {
    return state_->outRate;
}

int FfmpegAudioDecoder::channels() const {
    return state_->outChannels;
}

std::string FfmpegAudioDecoder::codecName() const {
    return state_->codec->codec != nullptr ? state_->codec->codec->name : "";
}

// Decodes until some converted samples are pending; false at the end of the
// stream or when it breaks (state_->decoderDrained tells which).
bool FfmpegAudioDecoder::refill() {
    State& s = *state_;
    while (!s.decoderDrained) {
        int rc = avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0) {
            // A frame the resampler cannot take as it stands: set it up anew
            // (what it still held of the old input is a few samples at most).
            // A frame no resampler can take is skipped like a damaged one.
            if (!matchesResampler(s, *s.frame) &&
                !configureResampler(s, s.frame->ch_layout, s.frame->format,
                                    s.frame->sample_rate)) {
                av_frame_unref(s.frame);
                continue;
            }
            const int capacity = swr_get_out_samples(s.resampler, s.frame->nb_samples);
            if (capacity < 0) return false;
            auto* out = reinterpret_cast<uint8_t*>(
                makeRoom(s.pending, size_t(capacity) * size_t(s.outChannels)));
            const int converted = swr_convert(s.resampler, &out, capacity,
                                              const_cast<const uint8_t**>(s.frame->extended_data),
                                              s.frame->nb_samples);
            av_frame_unref(s.frame);
            if (converted < 0) return false;
            s.pendingStart = 0;
            s.pendingEnd = size_t(converted) * size_t(s.outChannels);
            if (s.pendingEnd > 0) return true;
            continue;
        }
        if (rc == AVERROR_EOF) {
            s.decoderDrained = true;
            break;
        }
        if (rc != AVERROR(EAGAIN)) {
            // A damaged packet: skip it, as a player would.
            if (rc == AVERROR_INVALIDDATA) continue;
            return false;
        }
        if (s.inputEnded) {
            s.decoderDrained = true;
            break;
        }
        rc = av_read_frame(s.format, s.packet);
        if (rc < 0) {
            s.inputEnded = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (s.packet->stream_index == s.stream) {
            rc = avcodec_send_packet(s.codec, s.packet);
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                av_packet_unref(s.packet);
                return false;
            }
        }
        av_packet_unref(s.packet);
    }
    // Whatever the resampler still holds.
    if (s.resampler == nullptr) return false;
    const int capacity = swr_get_out_samples(s.resampler, 0);
    if (capacity <= 0) return false;
    auto* out =
        reinterpret_cast<uint8_t*>(makeRoom(s.pending, size_t(capacity) * size_t(s.outChannels)));
    const int converted = swr_convert(s.resampler, &out, capacity, nullptr, 0);
    s.pendingStart = 0;
    s.pendingEnd = size_t(std::max(converted, 0)) * size_t(s.outChannels);
    return s.pendingEnd > 0;
}

long FfmpegAudioDecoder::read(int16_t* out, long maxFrames) {
    State& s = *state_;
    const size_t channels = size_t(s.outChannels);
    long written = 0;
    while (written < maxFrames) {
        if (s.pendingStart >= s.pendingEnd) {
            if (!refill()) {
                if (!s.decoderDrained) return written > 0 ? written : -1;
                break;
            }
        }
        const size_t available = (s.pendingEnd - s.pendingStart) / channels;
        const size_t frames = std::min(available, size_t(maxFrames - written));
        std::memcpy(out + size_t(written) * channels, s.pending.data() + s.pendingStart,
                    frames * channels * sizeof(int16_t));
        s.pendingStart += frames * channels;
        written += long(frames);
    }
    return written;
}

}  // namespace qt
