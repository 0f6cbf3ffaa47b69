#include "AudioFile.h"

#include "JuceCompat.h"

#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane::exporter
{
std::string AudioFormat::name() const
{
    switch (container)
    {
        case Container::wav:
            return floating() ? "32-bit float WAV" : std::to_string (bits) + "-bit WAV";
        case Container::flac:
            return std::to_string (bits) + "-bit FLAC";
        case Container::ogg:
            return "Ogg Vorbis";
    }
    return {};
}

std::int32_t quantise (float sample, int bits, double dither) noexcept
{
    const auto scale = std::ldexp (1.0, bits - 1);
    const auto step = std::floor (static_cast<double> (sample) * scale + dither + 0.5);
    return static_cast<std::int32_t> (std::clamp (step, -scale, scale - 1.0));
}

namespace
{
/** Triangular dither of one step, peak to peak two: the difference of two uniform draws,
    from a xorshift generator of its own (the engine's noise is not touched). */
class Dither
{
public:
    explicit Dither (bool enabled)
        : on (enabled)
    {}

    double next() noexcept { return on ? uniform() - uniform() : 0.0; }

private:
    double uniform() noexcept
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double> (state >> 11) * 0x1.0p-53;
    }

    bool on;
    std::uint64_t state = 0x9e3779b97f4a7c15u;
};

/** The block's samples rounded to the depth, channel after channel. */
void quantiseBlock (const juce::AudioBuffer<float>& block, int bits, Dither& dither, std::vector<std::vector<std::int32_t>>& out)
{
    out.resize (static_cast<std::size_t> (block.getNumChannels()));

    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        auto& channel = out[static_cast<std::size_t> (c)];
        channel.resize (static_cast<std::size_t> (block.getNumSamples()));
        const auto* in = block.getReadPointer (c);

        for (int i = 0; i < block.getNumSamples(); ++i)
            channel[static_cast<std::size_t> (i)] = quantise (in[i], bits, dither.next());
    }
}

class WavWriter final : public AudioWriter
{
public:
    WavWriter (std::unique_ptr<juce::AudioFormatWriter> w, int depth, bool dithered)
        : writer (std::move (w)),
          bits (depth),
          dither (dithered)
    {}

    bool write (const juce::AudioBuffer<float>& block) override
    {
        if (bits == 32)
            return writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());

        // The framework's writer takes full-scale 32-bit integers and keeps their top bits,
        // which truncates; steps rounded here and placed in the top bits come through whole.
        quantiseBlock (block, bits, dither, steps);
        pointers.clear();
        for (auto& channel : steps)
        {
            for (auto& s : channel)
                s = static_cast<std::int32_t> (static_cast<std::uint32_t> (s) << (32 - bits));
            pointers.push_back (channel.data());
        }
        pointers.push_back (nullptr);
        return writer->write (pointers.data(), block.getNumSamples());
    }

    bool finish() override
    {
        writer.reset(); // writes the header with the final length
        return true;
    }

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int bits;
    Dither dither;
    std::vector<std::vector<std::int32_t>> steps;
    std::vector<const int*> pointers;
};

class FlacWriter final : public AudioWriter
{
public:
    FlacWriter (std::unique_ptr<juce::OutputStream> s, int depth, bool dithered)
        : stream (std::move (s)),
          bits (depth),
          dither (dithered)
    {}

    ~FlacWriter() override
    {
        if (encoder != nullptr)
            FLAC__stream_encoder_delete (encoder);
    }

    bool open (double rate, int channels, std::string& error)
    {
        const auto hz = static_cast<unsigned> (rate);
        encoder = FLAC__stream_encoder_new();
        if (encoder == nullptr)
        {
            error = "the FLAC encoder cannot start";
            return false;
        }

        FLAC__stream_encoder_set_channels (encoder, static_cast<unsigned> (channels));
        FLAC__stream_encoder_set_bits_per_sample (encoder, static_cast<unsigned> (bits));
        FLAC__stream_encoder_set_sample_rate (encoder, hz);
        FLAC__stream_encoder_set_compression_level (encoder, 5);
        // A frame header names a rate in hertz up to 65535, or in tens of hertz; any other
        // rate (96001 Hz) is in the stream's header only, outside the streamable subset.
        FLAC__stream_encoder_set_streamable_subset (encoder, hz <= 65535 || hz % 10 == 0);

        const auto status = FLAC__stream_encoder_init_stream (encoder, onWrite, onSeek, onTell, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        {
            error = std::string ("the FLAC encoder refuses ") + std::to_string (hz) + " Hz at " + std::to_string (bits) + " bits ("
                    + FLAC__StreamEncoderInitStatusString[status] + ")";
            return false;
        }
        return true;
    }

    bool write (const juce::AudioBuffer<float>& block) override
    {
        quantiseBlock (block, bits, dither, steps);
        pointers.clear();
        for (const auto& channel : steps)
            pointers.push_back (channel.data());
        return FLAC__stream_encoder_process (encoder, pointers.data(), static_cast<unsigned> (block.getNumSamples())) != 0 && ! failed;
    }

    // The encoder goes back to the stream's header for the length and the checksum.
    bool finish() override
    {
        const auto done = FLAC__stream_encoder_finish (encoder) != 0;
        stream->flush();
        return done && ! failed;
    }

private:
    static FLAC__StreamEncoderWriteStatus onWrite (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* me)
    {
        auto& self = *static_cast<FlacWriter*> (me);
        self.failed = self.failed || ! self.stream->write (buffer, bytes);
        return self.failed ? FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR : FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus onSeek (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* me)
    {
        auto& self = *static_cast<FlacWriter*> (me);
        return self.stream->setPosition (static_cast<juce::int64> (offset)) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamEncoderTellStatus onTell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* me)
    {
        *offset = static_cast<FLAC__uint64> (static_cast<FlacWriter*> (me)->stream->getPosition());
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    std::unique_ptr<juce::OutputStream> stream;
    int bits;
    Dither dither;
    FLAC__StreamEncoder* encoder = nullptr;
    bool failed = false;
    std::vector<std::vector<std::int32_t>> steps;
    std::vector<const FLAC__int32*> pointers;
};

class OggWriter final : public AudioWriter
{
public:
    explicit OggWriter (std::unique_ptr<juce::OutputStream> s)
        : stream (std::move (s))
    {
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }

    ~OggWriter() override
    {
        if (started)
        {
            ogg_stream_clear (&pages);
            vorbis_block_clear (&block);
            vorbis_dsp_clear (&dsp);
        }
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
    }

    bool open (double rate, int channels, std::string& error)
    {
        // Quality 0.6 of the encoder's -0.1 to 1: about 190 kbit/s for stereo at 48 kHz.
        if (vorbis_encode_init_vbr (&info, channels, static_cast<long> (rate), 0.6f) != 0)
        {
            error = "the Ogg Vorbis encoder refuses " + std::to_string (static_cast<long> (rate)) + " Hz";
            return false;
        }

        vorbis_comment_add_tag (&comment, "ENCODER", "corvane-export");
        vorbis_analysis_init (&dsp, &info);
        vorbis_block_init (&dsp, &block);
        ogg_stream_init (&pages, 0x436f7276); // a fixed serial number: the same render, the same file
        started = true;

        ogg_packet header, commentHeader, codebooks;
        vorbis_analysis_headerout (&dsp, &comment, &header, &commentHeader, &codebooks);
        ogg_stream_packetin (&pages, &header);
        ogg_stream_packetin (&pages, &commentHeader);
        ogg_stream_packetin (&pages, &codebooks);

        // The headers on pages of their own, before any audio, as the format asks.
        for (ogg_page page; ogg_stream_flush (&pages, &page) != 0;)
            writePage (page);
        return ! failed;
    }

    bool write (const juce::AudioBuffer<float>& samples) override
    {
        const auto n = samples.getNumSamples();
        auto** buffer = vorbis_analysis_buffer (&dsp, n);
        for (int c = 0; c < samples.getNumChannels(); ++c)
            std::copy (samples.getReadPointer (c), samples.getReadPointer (c) + n, buffer[c]);
        vorbis_analysis_wrote (&dsp, n);
        encode();
        return ! failed;
    }

    // The end of the stream: the last granule position is the length, to the sample.
    bool finish() override
    {
        vorbis_analysis_wrote (&dsp, 0);
        encode();
        for (ogg_page page; ogg_stream_flush (&pages, &page) != 0;)
            writePage (page);
        stream->flush();
        return ! failed;
    }

private:
    void encode()
    {
        while (vorbis_analysis_blockout (&dsp, &block) == 1)
        {
            vorbis_analysis (&block, nullptr);
            vorbis_bitrate_addblock (&block);

            for (ogg_packet packet; vorbis_bitrate_flushpacket (&dsp, &packet) == 1;)
            {
                ogg_stream_packetin (&pages, &packet);
                for (ogg_page page; ogg_stream_pageout (&pages, &page) != 0;)
                    writePage (page);
            }
        }
    }

    void writePage (const ogg_page& page)
    {
        failed =
            failed || ! stream->write (page.header, static_cast<size_t> (page.header_len)) || ! stream->write (page.body, static_cast<size_t> (page.body_len));
    }

    std::unique_ptr<juce::OutputStream> stream;
    vorbis_info info {};
    vorbis_comment comment {};
    vorbis_dsp_state dsp {};
    vorbis_block block {};
    ogg_stream_state pages {};
    bool started = false, failed = false;
};
} // namespace

std::unique_ptr<AudioWriter> createAudioWriter (const AudioFormat& format, std::unique_ptr<juce::OutputStream> stream, double rate, int channels, bool dither,
                                                std::string& error)
{
    switch (format.container)
    {
        case AudioFormat::Container::wav:
        {
            auto writer = compat::createWavWriter (std::move (stream), rate, channels, format.bits, format.floating());
            if (writer == nullptr)
            {
                error = "the WAV writer refuses " + std::to_string (static_cast<long> (rate)) + " Hz at " + std::to_string (format.bits) + " bits";
                return nullptr;
            }
            return std::make_unique<WavWriter> (std::move (writer), format.bits, dither);
        }
        case AudioFormat::Container::flac:
        {
            auto writer = std::make_unique<FlacWriter> (std::move (stream), format.bits, dither);
            return writer->open (rate, channels, error) ? std::move (writer) : nullptr;
        }
        case AudioFormat::Container::ogg:
        {
            auto writer = std::make_unique<OggWriter> (std::move (stream));
            return writer->open (rate, channels, error) ? std::move (writer) : nullptr;
        }
    }
    return nullptr;
}

std::uint64_t audioBytesAtMost (const AudioFormat& format, double rate, int channels, std::int64_t frames)
{
    const auto n = static_cast<std::uint64_t> (std::max<std::int64_t> (frames, 0));
    const auto c = static_cast<std::uint64_t> (channels);

    if (format.container == AudioFormat::Container::flac)
    {
        // The encoder keeps a frame verbatim when nothing predicts it: the samples as they
        // are, with a frame header, subframe headers and a checksum; blocks of 4096 frames
        // at level 5; the stream's header and its vendor comment.
        const auto blocks = n / 4096 + 1;
        return 8192 + n * c * static_cast<std::uint64_t> (format.bits / 8) + blocks * (32 + 2 * c);
    }

    // Vorbis at quality 0.6 is a fraction of 16-bit PCM at any rate it takes; the three
    // headers (the codebooks) are some kilobytes, and every page's header is 27 bytes and its
    // segment table.
    (void) rate;
    return 65536 + n * c * 2 + (n / 1024 + 1) * 300;
}
} // namespace corvane::exporter
